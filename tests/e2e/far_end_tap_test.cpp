// The far-end tap against private sound servers: another program's tone is
// heard, timed by the buffers it was played in; this application's own
// playback is not; a server that is missing or goes away is reported once.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse_far_end.h"
#include "support/sound_server_test.h"
#include "support/tone_player.h"
#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::pumpFor;
using testsupport::pumpUntil;
using testsupport::SoundServerKind;
using testsupport::SoundServerTest;

double epochMsNow() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
         1000.0;
}

struct Heard {
  bool active;
  double at;
  double deliveredAt;
};

class FarEndTap : public SoundServerTest {
 protected:
  void SetUp() override {
    SoundServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->useInThisProcess();
  }
  void TearDown() override {
    if (server_) server_->forgetInThisProcess();
    SoundServerTest::TearDown();
  }

  void listen(PulseSystemAudioActivity& tap) {
    tap.onChange = [this](bool active, double at) { heard.push_back({active, at, epochMsNow()}); };
    tap.onUnavailable = [this](const std::string& reason, int32_t status) {
      unavailable.push_back(reason + " " + std::to_string(status));
    };
  }

  // Starts a tone player, detached: another program, not a child of this
  // one (which the tap takes for this application's own).
  pid_t playTone(const testsupport::TonePlay& play, int* fd) {
    std::vector<std::string> argv{selfExecutable()};
    for (auto& a : play.arguments()) argv.push_back(a);
    return server_->spawn(argv, true, fd);
  }
  static bool readTone(int fd, double& startMs, double& endMs) {
    std::string text;
    if (!testsupport::detail::readUntil(fd, text, "\n", 30.0)) return false;
    std::istringstream line(text);
    std::string word;
    line >> word >> startMs >> endMs;
    return word == "tone";
  }
  // Plays `play` in another program, with `tapped` streams tapped once it
  // plays, and waits until the tap has heard it go loud and quiet, and
  // `settleSeconds` more; false (with the failure said) when it did not.
  bool playAndHear(PulseSystemAudioActivity& tap, const testsupport::TonePlay& play, std::size_t tapped,
                   double settleSeconds, double& startMs, double& endMs) {
    int fd = -1;
    if (playTone(play, &fd) <= 0) {
      ADD_FAILURE() << "the tone player did not start";
      return false;
    }
    EXPECT_TRUE(pumpUntil([&] { return tap.tappedStreams() == tapped; }, 10));
    const bool played = readTone(fd, startMs, endMs);
    ::close(fd);
    if (!played) {
      ADD_FAILURE() << "the tone player said no times";
      return false;
    }
    if (!pumpUntil([&] { return heard.size() >= 2; }, 5)) {
      ADD_FAILURE() << "heard " << heard.size() << " changes";
      return false;
    }
    pumpFor(settleSeconds);
    return true;
  }
  static std::string selfExecutable() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  }

  std::vector<Heard> heard;
  std::vector<std::string> unavailable;
};

TEST_P(FarEndTap, AnotherProgramsToneIsHeardAtTheTimesItWasPlayed) {
  PulseSystemAudioActivity tap("app.parlune.test");
  listen(tap);
  ASSERT_TRUE(tap.start());
  EXPECT_TRUE(tap.isRunning());
  // The tone starts a second into the stream: its times hold from the
  // stream's first timing on.
  double startMs = 0, endMs = 0;
  ASSERT_TRUE(playAndHear(tap, {.silenceSeconds = 1.0, .toneSeconds = 1.0}, 1, 0.5, startMs, endMs));

  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(heard[0].active);
  EXPECT_NEAR(heard[0].at, startMs, 40.0);
  EXPECT_FALSE(heard[1].active);
  EXPECT_NEAR(heard[1].at, endMs, 40.0);
  // Quiet is only decided after the hold.
  EXPECT_GE(heard[1].deliveredAt, heard[1].at + FarEnd::offMs);
  EXPECT_EQ(tap.current(), (FarEndTransition{false, heard[1].at}));
  std::printf("loud at %+.1f ms, quiet at %+.1f ms of the played times\n", heard[0].at - startMs, heard[1].at - endMs);
  RecordProperty("loudOffsetMs", std::to_string(heard[0].at - startMs));
  RecordProperty("quietOffsetMs", std::to_string(heard[1].at - endMs));
  EXPECT_TRUE(unavailable.empty());
  tap.stop();
  EXPECT_FALSE(tap.isRunning());
  EXPECT_FALSE(tap.current());
  EXPECT_EQ(tap.tappedStreams(), 0u);
}

// Silent players beside the talking one (a call app's other streams, a
// muted tab) must neither cut the tone into pieces nor move its times.
TEST_P(FarEndTap, SilentStreamsBesideTheToneLeaveItsTimesAlone) {
  PulseSystemAudioActivity tap("app.parlune.test");
  listen(tap);
  ASSERT_TRUE(tap.start());
  ASSERT_GT(server_->startPlayer({}, server_->speakers(), true), 0);
  ASSERT_GT(server_->startPlayer({}, server_->speakers(), true), 0);
  ASSERT_TRUE(pumpUntil([&] { return tap.tappedStreams() == 2; }, 10));
  double startMs = 0, endMs = 0;
  ASSERT_TRUE(playAndHear(tap, {.silenceSeconds = 1.0, .toneSeconds = 2.0}, 3, 1.0, startMs, endMs));
  for (const auto& h : heard)
    std::printf("%s at %+.1f ms of the tone's start\n", h.active ? "loud" : "quiet", h.at - startMs);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(heard[0].active);
  EXPECT_NEAR(heard[0].at, startMs, 40.0);
  EXPECT_FALSE(heard[1].active);
  EXPECT_NEAR(heard[1].at, endMs, 40.0);
  EXPECT_TRUE(unavailable.empty());
}

TEST_P(FarEndTap, OwnPlaybackIsNeverTapped) {
  int ownFD = -1, otherFD = -1;
  const pid_t own = playTone({.silenceSeconds = 0.2, .toneSeconds = 30.0}, &ownFD);
  ASSERT_GT(own, 0);
  // The application's own process, as far as the tap knows.
  PulseSystemAudioActivity tap("app.parlune.test", {}, own);
  listen(tap);
  ASSERT_TRUE(tap.start());
  const pid_t stated = playTone(
      {.silenceSeconds = 0.2, .toneSeconds = 30.0, .properties = {{"application.id", "app.parlune.test"}}}, &otherFD);
  ASSERT_GT(stated, 0);
  const pid_t other = server_->startPlayer({}, server_->speakers(), true);
  ASSERT_GT(other, 0);
  EXPECT_TRUE(pumpUntil([&] { return tap.tappedStreams() == 1; }, 10));  // only the silent player
  pumpFor(2.5);                                                          // a rescan included
  EXPECT_EQ(tap.tappedStreams(), 1u);
  EXPECT_TRUE(heard.empty());  // the tones are this application's
  ::close(ownFD);
  ::close(otherFD);
}

TEST_P(FarEndTap, ALostServerIsReportedOnce) {
  PulseSystemAudioActivity tap("app.parlune.test");
  listen(tap);
  ASSERT_TRUE(tap.start());
  ASSERT_GT(server_->startPlayer({}, server_->speakers(), true), 0);
  ASSERT_TRUE(pumpUntil([&] { return tap.tappedStreams() == 1; }, 10));
  server_->stop();
  ASSERT_TRUE(pumpUntil([&] { return !unavailable.empty(); }, 10));
  pumpFor(0.3);
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0].rfind("start ", 0), 0u) << unavailable[0];
  EXPECT_FALSE(tap.isRunning());
}

TEST(FarEndTapNoServer, StartingWithoutAServerIsReportedOnce) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/parlune-far-end", 1);
  std::vector<std::string> unavailable;
  {
    PulseSystemAudioActivity tap("app.parlune.test");
    tap.onUnavailable = [&](const std::string& reason, int32_t status) {
      unavailable.push_back(reason + " " + std::to_string(status));
    };
    tap.start();
    EXPECT_TRUE(pumpUntil([&] { return !unavailable.empty(); }, 5));
    pumpFor(0.2);
    EXPECT_FALSE(tap.isRunning());
  }
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0], "start " + std::to_string(PA_ERR_CONNECTIONREFUSED));
  if (old) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

// The mix, fed as a server delivers: blocks of 2.5 ms, each with the time
// it arrived.
struct MixFeed {
  FarEndMix mix;
  std::vector<FarEndMix::Level> out;
  std::vector<FarEndMix::Level> add(uint32_t stream, double meanSquare, double atMs, double nowMs) {
    out.clear();
    mix.add(stream, meanSquare, atMs, nowMs, out);
    return out;
  }
};

TEST(FarEndMixing, StreamsAddUpAndStaleOnesDrop) {
  MixFeed f;
  auto one = f.add(1, 0.0, 1000, 1000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(std::isinf(one[0].db));
  one = f.add(1, 1e-4, 1002.5, 1003);
  ASSERT_EQ(one.size(), 1u);  // a lone stream is never held back
  EXPECT_NEAR(one[0].db, -40.0, 1e-9);
  EXPECT_EQ(one[0].atMs, 1002.5);
  // A second stream of equal power: +3 dB once both have reached the time.
  EXPECT_TRUE(f.add(2, 1e-4, 1005, 1006).empty());  // waits for stream 1 to reach 1005
  auto both = f.add(1, 1e-4, 1005, 1006);
  ASSERT_FALSE(both.empty());
  EXPECT_NEAR(both.back().db, 10 * std::log10(2e-4), 1e-9);
  // Stream 1 stopped sending: after a while it is not waited for and no longer counts.
  double at = 1005;
  std::vector<FarEndMix::Level> later;
  while (at < 1005 + FarEndMix::waitMs + 100) {
    at += 2.5;
    for (auto& l : f.add(2, 1e-4, at, at)) later.push_back(l);
  }
  ASSERT_FALSE(later.empty());
  EXPECT_NEAR(later.back().db, -40.0, 1e-9);
  EXPECT_EQ(later.back().atMs, at);
}

// PipeWire holds one stream's buffers back and then delivers them at once,
// while a silent stream's buffers come on time: the loud stream's level must
// be decided at its own times, in one piece.
TEST(FarEndMixing, AStreamDeliveredLateIsWaitedForAndMixedAtItsOwnTimes) {
  for (const double delayMs : {0.0, 250.0, 730.0}) {
    SCOPED_TRACE(delayMs);
    MixFeed f;
    FarEndDetector detector;
    std::vector<FarEndTransition> heard;
    auto decide = [&](const std::vector<FarEndMix::Level>& levels) {
      for (const auto& l : levels) {
        if (auto t = detector.feed(l.db, l.atMs)) heard.push_back(*t);
      }
    };
    // 3 s of 10-ms buffers: the silent stream on time, the loud one (a tone
    // from 1000 to 2000 ms) `delayMs` late, in bursts of all that waited.
    std::vector<double> loudQueue;
    for (double buffer = 0; buffer < 3000; buffer += 10) {
      const double now = buffer + 10;
      for (double at = buffer; at < buffer + 10; at += 2.5) decide(f.add(1, 0.0, at, now));
      loudQueue.push_back(buffer);
      while (!loudQueue.empty() && now - loudQueue.front() >= delayMs) {
        const double b = loudQueue.front();
        loudQueue.erase(loudQueue.begin());
        for (double at = b; at < b + 10; at += 2.5) decide(f.add(2, at >= 1000 && at < 2000 ? 1e-2 : 0.0, at, now));
      }
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (FarEndTransition{true, 1000}));
    EXPECT_EQ(heard[1], (FarEndTransition{false, 2000}));
  }
}

TEST(FarEndMixing, WaitsOnlyForStreamsThatStillDeliver) {
  MixFeed f;
  f.add(1, 1e-4, 1000, 1000);
  f.add(2, 1e-4, 1000, 1000);
  // Stream 2 goes quiet on the wire: stream 1's blocks wait for it...
  EXPECT_TRUE(f.add(1, 1e-4, 1010, 1010).empty());
  EXPECT_EQ(f.mix.waiting(), 1u);
  ASSERT_TRUE(f.mix.nextFlush());
  EXPECT_EQ(*f.mix.nextFlush(), 1000 + FarEndMix::waitMs);
  std::vector<FarEndMix::Level> out;
  f.mix.flush(1500, out);
  EXPECT_TRUE(out.empty());
  // ...until it is too far behind to wait for.
  f.mix.flush(*f.mix.nextFlush() + 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].atMs, 1010);
  EXPECT_NEAR(out[0].db, 10 * std::log10(2e-4), 1e-9);  // stream 2's last block is 10 ms old at that time
  EXPECT_FALSE(f.mix.nextFlush());
  // A block that comes after its time was decided counts at the time reached.
  auto late = f.add(2, 1e-2, 1005, 2100);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].atMs, 1010);
  // A stream that ended is not waited for.
  f.add(1, 0.0, 2100, 2100);
  f.add(2, 0.0, 2100, 2100);
  EXPECT_TRUE(f.add(1, 0.0, 2110, 2110).empty());
  out.clear();
  f.mix.remove(2, 2110, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].atMs, 2110);
  EXPECT_EQ(f.mix.waiting(), 0u);
}

TEST(FarEndExclusion, OwnTreeOwnBundleAndItsHelpers) {
  std::map<int32_t, ProcessInfo> table{
      {1, {1, 0, "systemd", "/usr/lib/systemd/systemd"}},
      {50, {50, 1, "parlune-desktop", "/opt/Parlune.app/Contents/bin/parlune-desktop"}},
      {51, {51, 50, "WebKitWebProces", "/usr/lib/webkit2gtk-4.1/WebKitWebProcess"}},
      {60, {60, 1, "chromium", "/usr/lib/chromium/chromium"}},
      {61, {61, 60, "chromium", "/usr/lib/chromium/chromium"}},
      {70, {70, 1, "helper", "/usr/bin/helper"}},
  };
  const ProcessLookup lookup = [&](int32_t pid) -> std::optional<ProcessInfo> {
    auto it = table.find(pid);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  auto stream = [](std::optional<uint32_t> client, AudioProperties props) { return FarEndStreamFacts{client, props}; };
  struct Case {
    const char* what;
    FarEndStreamFacts facts;
    bool leftOut;
  };
  const std::optional<std::string> own = "app.parlune.desktop";
  const std::vector<Case> cases{
      {"this process", stream(1, {{"application.process.id", "50"}}), true},
      {"its web engine", stream(1, {{"application.process.id", "51"}}), true},
      {"a browser", stream(1, {{"application.process.id", "61"}}), false},
      {"another copy stating the bundle",
       stream(1, {{"application.process.id", "70"}, {"application.id", own.value()}}), true},
      {"a helper folding into the bundle",
       stream(1, {{"application.process.id", "70"}, {"application.id", "app.parlune.desktop.helper.x"}}), true},
      {"a module's stream", stream(std::nullopt, {{"media.name", "loopback"}}), false},
      {"no process id", stream(2, {{"application.name", "x"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(farEndLeavesOut(c.facts, 50, own, lookup), c.leftOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FarEndTap, ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         testsupport::soundServerTestName);

}  // namespace
}  // namespace parlune
