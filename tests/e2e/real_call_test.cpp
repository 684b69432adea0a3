// One real call, end to end: the application with its bundled workspace, a
// private sound server and a private X desktop. A recording client with a
// meeting app's identity takes the microphone; the start nudge appears, counts
// down and starts the page's recording; the client stops; the page hears that
// the meeting went quiet, the ending nudge counts down, and the page stops
// with the moment the call ended and stores a take of the microphone's tone.
// A dismissed nudge is not shown again for the same call.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/call_app_test.h"
#include "e2e/real_call_support.h"
#include "support/environment.h"
#include "support/private_sound_server.h"
#include "support/sound_client.h"
#include "support/tone_player.h"

namespace parlune {
namespace {

using testing::PageRecord;
using testing::waitFor;
using testing::wallClock;
using testsupport::SoundServerKind;

constexpr double toneAmplitude = 0.25;
constexpr double toneFrequency = 440;

class RealCallTest : public testing::CallAppTest<::testing::TestWithParam<SoundServerKind>> {
 protected:
  void SetUp() override {
    prepareCall(GetParam(), toneFrequency, toneAmplitude, {"xdotool", "xwininfo", "xprop", "import"});
    if (IsSkipped() || HasFatalFailure()) return;
    launchApp();
    if (HasFatalFailure()) return;
    // The application knows it keeps prerolls.
    ASSERT_TRUE(waitFor([&] { return session->preferences().find("\"pagePrerolls\"") != std::string::npos; }, 10));
  }

  pid_t startMeetingClient() {
    return server->startRecorder({{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}, server->mic());
  }

  // The far end of a call: a playback process of the meeting app (an app's
  // process of its own, with the app's identity) that plays `silence`
  // seconds of silence, then a tone of `tone` seconds, then silence on a
  // stream it keeps until it is stopped.
  struct FarEndPlay {
    pid_t pid = -1;
    int output = -1;  // the player's standard output
  };
  struct ToneTimes {
    double startMs = 0, endMs = 0;  // when the tone was heard, ms since 1970
  };
  FarEndPlay playFarEnd(const std::vector<std::pair<std::string, std::string>>& app, double silence, double tone) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::vector<std::string> argv{std::string(self, static_cast<std::size_t>(n))};
    testsupport::TonePlay play{.silenceSeconds = silence, .toneSeconds = tone};
    play.properties = app;
    for (auto& a : play.arguments()) argv.push_back(a);
    FarEndPlay started;
    started.pid = server->spawn(argv, true, &started.output);
    return started;
  }
  // Once the player's tone has been played: when it began and ended.
  static std::optional<ToneTimes> toneTimes(FarEndPlay& play) {
    if (play.output < 0) return std::nullopt;
    std::string text;
    const bool told = testsupport::detail::readUntil(play.output, text, "\n", 60.0);
    ::close(play.output);
    play.output = -1;
    std::istringstream line(text);
    std::string word;
    ToneTimes times;
    line >> word >> times.startMs >> times.endMs;
    if (!told || word != "tone") return std::nullopt;
    return times;
  }

  // The first far-end event of the page that says loud (or quiet) from `fromMs` on.
  void hearFarEnd(int silentStreams);

  std::optional<double> farEndAt(bool active, double fromMs) const {
    for (const PageRecord& r : testing::pageEventsNamed(session->data, "parlune:far-end")) {
      const Json& d = r.page["detail"];
      if (d.value("active", !active) == active && d["at"].is_number() && d["at"].get<double>() >= fromMs) {
        return d["at"].get<double>();
      }
    }
    return std::nullopt;
  }

  // The far end's last fall to quiet that the page heard, from `fromMs` on.
  std::optional<double> lastFarEndQuiet(double fromMs) const {
    std::optional<double> last;
    for (const PageRecord& r : testing::pageEventsNamed(session->data, "parlune:far-end")) {
      const Json& d = r.page["detail"];
      if (d.value("active", true) == false && d["at"].is_number() && d["at"].get<double>() >= fromMs) {
        last = std::max(last.value_or(fromMs), d["at"].get<double>());
      }
    }
    return last;
  }
};

TEST_P(RealCallTest, ACallIsNudgedRecordedAndCutWhereItEnded) {
  // The meeting app's call, in this process: the call ends while the app
  // goes on running (an app that quits ends its meeting at once instead).
  server->useInThisProcess();
  testsupport::SoundClient call;
  ASSERT_TRUE(call.open(testsupport::SoundClientOptions{
      .device = server->mic(), .properties = {{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}}));

  // One poll and one quick check later the start nudge is on screen.
  ASSERT_TRUE(waitFor([&] { return desktop.visibleWindow(testing::startNudgeTitle).has_value(); }, 3 + 1 + 4))
      << "no start nudge";

  // At the end of its countdown the page is told to record this meeting,
  // keeping the preroll it holds.
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 10 + 5));
  const Json record = firstEvent("parlune:record")->page["detail"];
  EXPECT_EQ(record.value("nudge", false), true) << record.dump();
  EXPECT_EQ(record.value("meetingApp", ""), "Zoom") << record.dump();
  EXPECT_EQ(record.value("autoStart", false), true) << record.dump();
  std::optional<std::string> heldToken;
  for (const PageRecord& r : testing::pagePosts(session->data)) {
    const Json& m = r.page["posted"];
    if (m.contains("preroll") && m["preroll"].is_object() && m["preroll"].value("held", false)) {
      heldToken = m["preroll"].value("token", "");
    }
  }
  if (heldToken) {
    EXPECT_EQ(record.value("preroll", ""), *heldToken) << record.dump();
  } else {
    EXPECT_FALSE(record.contains("preroll")) << record.dump();
  }
  EXPECT_TRUE(waitFor([&] { return !desktop.visibleWindow(testing::startNudgeTitle); }, 3));

  // The page records, through the native microphone when the application offers one.
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  const bool native = posted([](const Json& m) {
    return m.contains("nativeMic") && m["nativeMic"].is_object() && m["nativeMic"].value("action", "") == "start";
  });
  EXPECT_TRUE(native) << "the page did not open the native microphone";
  EXPECT_FALSE(firstEvent("native-microphone-failed").has_value());
  EXPECT_FALSE(firstEvent("microphone-unavailable").has_value());
  RecordProperty("microphone", native ? "native" : "getUserMedia");

  std::this_thread::sleep_for(std::chrono::seconds(3));
  call.close();
  const double stoppedAt = wallClock();

  // The page hears that the meeting went quiet, from about when the client stopped.
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:meeting-quiet").has_value(); }, 3 + 3 + 3));
  const PageRecord quiet = *firstEvent("parlune:meeting-quiet");
  ASSERT_TRUE(quiet.page["detail"].is_object() && quiet.page["detail"]["since"].is_number()) << quiet.page.dump();
  EXPECT_NEAR(quiet.page["detail"]["since"].get<double>() / 1000.0, stoppedAt, 1.0);
  // Three seconds of quiet, seen by the next poll, bring the ending nudge.
  ASSERT_TRUE(waitFor([&] { return desktop.visibleWindow(testing::endNudgeTitle).has_value(); }, 3 + 3 + 3));
  const double endNudgeAt = wallClock();
  EXPECT_GE(endNudgeAt - stoppedAt, 3.0);

  // The ending nudge counts down 10 seconds, then the page stops, cut where the call ended.
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:stop-recording").has_value(); }, 10 + 5));
  const PageRecord stop = *firstEvent("parlune:stop-recording");
  EXPECT_GE(stop.receivedAt - endNudgeAt, 9.0);
  ASSERT_TRUE(stop.page["detail"].is_object()) << stop.page.dump();
  const Json cut = stop.page["detail"]["meetingEndedAt"];
  ASSERT_TRUE(cut.is_number_integer()) << stop.page.dump();
  EXPECT_NEAR(cut.get<double>() / 1000.0, stoppedAt, 1.0);
  EXPECT_TRUE(waitFor([&] { return !desktop.visibleWindow(testing::endNudgeTitle); }, 3));

  // The take holds the microphone's tone up to the cut.
  ASSERT_TRUE(waitFor([&] { return !testing::takesIn(session->data).empty(); }, 10));
  const std::optional<testing::Take> take = testing::readTake(testing::takesIn(session->data).front());
  ASSERT_TRUE(take.has_value());
  // From the preroll (or the record event) to the cut: about 10 s of countdown and 3 s of call.
  EXPECT_GT(take->seconds(), 10.0);
  EXPECT_LT(take->seconds(), 20.0);
  // The echo canceller's noise suppression turns a steady tone down (by about
  // 20 dB here), but the take must still hold it: far above silence, at its pitch.
  std::string profile;
  for (int second = 0; second + 1 <= take->seconds(); ++second)
    profile += std::to_string(take->rms(second, second + 1)) + " ";
  const double inner = take->seconds() - 1.0;
  EXPECT_GT(take->rms(1.0, inner), 0.005) << "the take is silent; level per second: " << profile;
  EXPECT_NEAR(take->crossingsPerSecond(1.0, inner), 2 * toneFrequency, 0.1 * toneFrequency) << profile;
}

TEST_P(RealCallTest, ADismissedCallIsNotNudgedAgain) {
  const pid_t client = startMeetingClient();
  ASSERT_GT(client, 0);
  std::optional<unsigned long> panel;
  ASSERT_TRUE(waitFor([&] { return (panel = desktop.visibleWindow(testing::startNudgeTitle)).has_value(); }, 8));

  // The panel's secondary button dismisses it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the card draw
  ASSERT_TRUE(desktop.clickSecondaryButton(*panel, session->root + "/panel.png"));
  if (const char* keep = std::getenv("PARLUNE_KEEP_PANEL")) {
    std::filesystem::copy_file(session->root + "/panel.png", keep, std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(waitFor([&] { return !desktop.visibleWindow(testing::startNudgeTitle); }, 3)) << "the nudge stayed";

  // The same call goes on: no nudge comes back over several polls, and nothing was recorded.
  const bool shownAgain = waitFor([&] { return desktop.visibleWindow(testing::startNudgeTitle).has_value(); }, 12);
  EXPECT_FALSE(shownAgain);
  EXPECT_FALSE(firstEvent("parlune:record").has_value());
  EXPECT_FALSE(posted([](const Json& m) { return m.value("recording", false) == true; }));
  // Any preroll the nudge started was let go.
  for (const PageRecord& r : testing::pagePosts(session->data)) {
    const Json& m = r.page["posted"];
    if (m.contains("preroll") && m["preroll"].is_object() && m["preroll"].value("held", false)) {
      const std::string token = m["preroll"].value("token", "");
      EXPECT_TRUE(waitFor(
          [&] {
            return posted([&](const Json& p) {
              return p.contains("preroll") && p["preroll"].is_object() && p["preroll"].value("token", "") == token &&
                     p["preroll"].value("held", true) == false;
            });
          },
          5))
          << "the preroll was kept";
    }
  }
}

// A meeting app killed in the middle of a recording: its process's end is
// seen at once, the ending nudge follows and the page stops with the cut at
// the kill.
TEST_P(RealCallTest, AMeetingAppKilledMidRecordingEndsTheMeetingAtTheKill) {
  const pid_t client = startMeetingClient();
  ASSERT_GT(client, 0);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(client, SIGKILL);
  const double killedAt = wallClock();
  server->stopProcess(client);
  // No poll needed: the ending nudge is up within a second of the kill.
  ASSERT_TRUE(waitFor([&] { return desktop.visibleWindow(testing::endNudgeTitle).has_value(); }, 5));
  EXPECT_LT(wallClock() - killedAt, 2.5);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:stop-recording").has_value(); }, 10 + 5));
  const PageRecord stop = *firstEvent("parlune:stop-recording");
  const Json cut = stop.page["detail"]["meetingEndedAt"];
  ASSERT_TRUE(cut.is_number()) << stop.page.dump();
  EXPECT_NEAR(cut.get<double>() / 1000.0, killedAt, 1.0);
}

// The far end of a call: the meeting app plays a tone, then silence, while
// it holds the microphone during a recording; the page hears the far end go
// loud and quiet at the times the tone was played. `silentStreams` other
// playback streams that play only silence run beside it the whole time (the
// meeting app's second stream, a paused player in another app).
void RealCallTest::hearFarEnd(int silentStreams) {
  // The tone on the fake microphone plays into a sink of its own, which the
  // far end hears too: it stops first, so that the call's far end is the
  // meeting app's playback alone.
  server->stopProcess(tonePlayer);
  const std::vector<std::pair<std::string, std::string>> zoom{{"application.id", "us.zoom.xos"},
                                                              {"application.name", "Zoom"}};
  std::vector<pid_t> silent;
  for (int i = 0; i < silentStreams; ++i) {
    silent.push_back(server->startPlayer(
        i % 2 == 0 ? zoom : std::vector<std::pair<std::string, std::string>>{{"application.name", "Music"}},
        server->speakers(), true));
    ASSERT_GT(silent.back(), 0);
  }
  const pid_t client = startMeetingClient();
  ASSERT_GT(client, 0);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  // The far-end detector runs while the page captures: its first beat says quiet.
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:far-end").has_value(); }, 5)) << session->pageEvents();
  EXPECT_FALSE(firstEvent("parlune:far-end-unavailable").has_value());
  EXPECT_EQ(firstEvent("parlune:far-end")->page["detail"].value("active", true), false);

  // The meeting app's playback: another process of the same app.
  FarEndPlay player = playFarEnd(zoom, 1.0, 1.5);
  ASSERT_GT(player.pid, 0);
  const std::optional<ToneTimes> tone = toneTimes(player);
  ASSERT_TRUE(tone.has_value());
  const double startMs = tone->startMs, endMs = tone->endMs;

  auto farEnd = [&](bool active) { return farEndAt(active, startMs - 500); };
  ASSERT_TRUE(waitFor([&] { return farEnd(true).has_value() && farEnd(false).has_value(); }, 5))
      << session->pageEvents();
  EXPECT_NEAR(*farEnd(true), startMs, 40.0);
  EXPECT_NEAR(*farEnd(false), endMs, 40.0);
  // In one piece: the tone's loud run is cut by no quiet one, and nothing follows it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(lastFarEndQuiet(startMs - 500), farEnd(false)) << session->pageEvents();
  RecordProperty("loudOffsetMs", std::to_string(*farEnd(true) - startMs));
  RecordProperty("quietOffsetMs", std::to_string(*farEnd(false) - endMs));
  server->stopProcess(player.pid);
  for (const pid_t p : silent) server->stopProcess(p);
}

TEST_P(RealCallTest, ThePageHearsTheFarEndAtTheTimesItWasPlayed) { hearFarEnd(0); }

TEST_P(RealCallTest, SilentStreamsBesideTheFarEndLeaveItsTimesAlone) { hearFarEnd(2); }

// A call in a browser tab, whose browser frees the microphone when its user
// mutes (so a tab that only plays is no proof that the call goes on): what
// the tab plays is the far end, and the far end decides the meeting's end.
// While the user's microphone is open, the far end falling quiet ends
// nothing. Once the user has muted, the meeting does not go quiet while the
// far end talks; it goes quiet once the far end has been quiet for 3 seconds,
// and the page hears that it went quiet at the moment the far-end detector
// says the far end fell quiet. The far end talking again brings the meeting's
// audio back, and the recording stops where the far end last fell quiet.
TEST_P(RealCallTest, AMutedBrowserCallEndsWhereItsFarEndFellQuiet) {
  const std::vector<std::pair<std::string, std::string>> browser{{"application.name", "Firefox"},
                                                                 {"application.process.binary", "firefox"}};
  const auto quiets = [&] { return testing::pageEventsNamed(session->data, "parlune:meeting-quiet"); };
  const auto sinceMs = [](const PageRecord& quiet) {
    const Json& detail = quiet.page["detail"];
    return detail.is_object() && detail["since"].is_number() ? detail["since"].get<double>() : 0.0;
  };
  const auto untilAfter = [](double ms, double seconds) { return std::max(0.0, ms / 1000 + seconds - wallClock()); };
  // The quiet is placed exactly by the far end's times, which are its
  // detector's (held to the times played by the test above); here they need
  // only be the tone's: a quiet placed without them is seconds away.
  const double playedWithinMs = 500;

  // The tone on the fake microphone would be heard as far end: the tab's
  // playback is the far end alone.
  server->stopProcess(tonePlayer);

  // The tab's microphone, in this process: muting closes it while the tab plays on.
  server->useInThisProcess();
  auto microphone = std::make_unique<testsupport::SoundClient>();
  ASSERT_TRUE(microphone->open(testsupport::SoundClientOptions{.device = server->mic(), .properties = browser}));
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  EXPECT_EQ(firstEvent("parlune:record")->page["detail"].value("meetingApp", ""), "Firefox");
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:far-end").has_value(); }, 5)) << "no far end";

  // 1. The user's microphone is open: the far end talks and falls quiet, and
  // over the next inspections the meeting does not go quiet.
  FarEndPlay first = playFarEnd(browser, 1.0, 1.5);
  ASSERT_GT(first.pid, 0);
  const std::optional<ToneTimes> firstTone = toneTimes(first);
  ASSERT_TRUE(firstTone.has_value());
  EXPECT_TRUE(waitFor([&] { return farEndAt(false, firstTone->startMs).has_value(); }, 5)) << "the far end stayed loud";
  EXPECT_FALSE(waitFor([&] { return !quiets().empty(); }, untilAfter(firstTone->endMs, 3 + 3 + 1)))
      << "the meeting went quiet while the user's microphone was open";

  // 2. The user mutes while the far end talks: no quiet while it talks.
  const double secondAsked = wallClock();
  FarEndPlay second = playFarEnd(browser, 1.0, 9.0);
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(waitFor([&] { return farEndAt(true, secondAsked * 1000).has_value(); }, 10))
      << "the far end is not heard";
  microphone.reset();
  const double mutedAt = wallClock();
  const std::optional<ToneTimes> secondTone = toneTimes(second);
  ASSERT_TRUE(secondTone.has_value());
  // Long enough for two inspections after the 3 seconds a muted tab needs.
  ASSERT_GT(secondTone->endMs / 1000 - mutedAt, 3 + 3 + 0.5);
  EXPECT_TRUE(quiets().empty()) << "the meeting went quiet while the far end talked";

  // 3. The far end fell quiet: 3 seconds later the meeting is quiet from then on.
  ASSERT_TRUE(waitFor([&] { return !quiets().empty(); }, untilAfter(secondTone->endMs, 3 + 3 + 3)))
      << "the meeting did not go quiet after the far end did";
  const std::optional<double> fellQuiet = lastFarEndQuiet(secondTone->startMs);
  ASSERT_TRUE(fellQuiet.has_value());
  EXPECT_NEAR(*fellQuiet, secondTone->endMs, playedWithinMs);
  const PageRecord firstQuiet = quiets().front();
  EXPECT_NEAR(sinceMs(firstQuiet), *fellQuiet, 1.0) << firstQuiet.page.dump();
  EXPECT_GE(firstQuiet.receivedAt * 1000 - *fellQuiet, 3000 - 10.0);
  RecordProperty("firstQuietAfterToneMs", std::to_string(sinceMs(firstQuiet) - secondTone->endMs));
  ASSERT_TRUE(waitFor([&] { return desktop.visibleWindow(testing::endNudgeTitle).has_value(); }, 5))
      << "no ending nudge";

  // 4. The far end talks again before the ending nudge has counted down: the
  // meeting's audio is back and the recording goes on.
  FarEndPlay third = playFarEnd(browser, 1.0, 4.0);
  ASSERT_GT(third.pid, 0);
  const std::optional<ToneTimes> thirdTone = toneTimes(third);
  ASSERT_TRUE(thirdTone.has_value());
  ASSERT_TRUE(
      waitFor([&] { return firstEvent("parlune:meeting-audio").has_value(); }, untilAfter(thirdTone->endMs, 3 + 3)))
      << "the meeting's audio did not come back with the far end";
  const PageRecord audioBack = *firstEvent("parlune:meeting-audio");
  EXPECT_GE(audioBack.receivedAt * 1000, thirdTone->startMs);
  EXPECT_FALSE(firstEvent("parlune:stop-recording").has_value()) << "the recording stopped while the far end talked";

  // 5. The far end fell quiet again: the meeting is quiet from then, and the
  // recording stops there once the ending nudge has counted down.
  ASSERT_TRUE(waitFor([&] { return quiets().size() >= 2; }, untilAfter(thirdTone->endMs, 3 + 3 + 3)))
      << "the meeting did not go quiet again";
  const std::optional<double> fellQuietAgain = lastFarEndQuiet(thirdTone->startMs);
  ASSERT_TRUE(fellQuietAgain.has_value());
  EXPECT_NEAR(*fellQuietAgain, thirdTone->endMs, playedWithinMs);
  const PageRecord secondQuiet = quiets()[1];
  EXPECT_NEAR(sinceMs(secondQuiet), *fellQuietAgain, 1.0) << secondQuiet.page.dump();
  EXPECT_GE(secondQuiet.receivedAt, audioBack.receivedAt);
  RecordProperty("secondQuietAfterToneMs", std::to_string(sinceMs(secondQuiet) - thirdTone->endMs));
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:stop-recording").has_value(); }, 3 + 10 + 5))
      << "the recording did not stop";
  const PageRecord stop = *firstEvent("parlune:stop-recording");
  EXPECT_GE(stop.receivedAt - secondQuiet.receivedAt, 9.0);
  const Json cut = stop.page["detail"].is_object() ? stop.page["detail"]["meetingEndedAt"] : Json();
  ASSERT_TRUE(cut.is_number()) << stop.page.dump();
  EXPECT_EQ(cut.get<double>(), sinceMs(secondQuiet));
  EXPECT_EQ(testing::pageEventsNamed(session->data, "parlune:stop-recording").size(), 1u);
  for (FarEndPlay* play : {&first, &second, &third}) server->stopProcess(play->pid);
}

// The bundled page reports its recorder every second while it records, as
// the service's workspace does: the recording clock in the tray's title moves.
TEST_P(RealCallTest, TheRecordingClockMovesInTheTrayTitle) {
  const pid_t client = startMeetingClient();
  ASSERT_GT(client, 0);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));

  // The application's windows that show a clock: the tray's stand-in icon
  // (its title is the tray's title) and the main window when it is open.
  const auto title = [&]() -> std::string {
    const std::string ids = desktop.run({"xdotool", "search", "--class", "^app\\.parlune\\.desktop$"});
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      std::string name = desktop.run({"xdotool", "getwindowname", id});
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (name.find("Recording") != std::string::npos) return name;
    }
    return "";
  };
  // The clock is the last "m:ss" in the title.
  const auto clockOf = [](const std::string& text) -> std::optional<int> {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 3 > text.size()) return std::nullopt;
    auto start = colon;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == colon || !std::isdigit(static_cast<unsigned char>(text[colon + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[colon + 2]))) {
      return std::nullopt;
    }
    return std::stoi(text.substr(start, colon - start)) * 60 + std::stoi(text.substr(colon + 1, 2));
  };
  std::set<int> seen;
  std::string last;
  const bool moving = waitFor(
      [&] {
        last = title();
        if (const std::optional<int> clock = clockOf(last)) seen.insert(*clock);
        return seen.size() >= 4;
      },
      12);
  EXPECT_TRUE(moving) << "clock values seen: " << seen.size() << "; last title: " << last;
  server->stopProcess(client);
}

// A termination signal during a recording (the session ending) is the quit
// the question offers: no question waits for an answer, the page is closed
// while it records (its pagehide runs, where a workspace keeps its take),
// and the application ends within a bounded wait.
TEST_P(RealCallTest, ATerminationSignalDuringARecordingClosesThePageAndEnds) {
  const pid_t client = startMeetingClient();
  ASSERT_GT(client, 0);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  kill(session->app, SIGTERM);
  int status = -1;
  const bool ended = waitFor([&] { return waitpid(session->app, &status, WNOHANG) == session->app; }, 15);
  ASSERT_TRUE(ended) << "the application did not end";
  session->app = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(waitFor([&] { return firstEvent("pagehide").has_value(); }, 5)) << "the page was not closed";
  EXPECT_EQ(firstEvent("pagehide")->page["detail"].value("state", ""), "recording");
  server->stopProcess(client);
}

INSTANTIATE_TEST_SUITE_P(SoundServers, RealCallTest,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const ::testing::TestParamInfo<SoundServerKind>& param) {
                           return std::string(testsupport::soundServerName(param.param));
                         });

}  // namespace
}  // namespace parlune
