/*
 * Runs a NativeMic engine against a simulated platform and compares the scripts it sends to the
 * page with the expected text. Requests go in through handle(), the loop is drained or the clock
 * advanced, and the collected scripts, the count of capture opens and the engine's fields show the
 * outcome. The tests follow a stream from permission and device choice through audio chunks, rate
 * changes and rebuilds to its end by stop, replacement, failure or a silent page. Time limits are
 * reached on the simulated clock, so the order of advance() and requests matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "page/native_mic.h"
#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

using Action = NativeMicRequest::Action;

// A simulated platform with one engine whose scripts are collected.
struct MicHarness {
  // send keeps a pointer to this harness, so a harness must stay where it was built.
  MicHarness() {
    mic.send = [this](const std::string& script) { scripts.push_back(script); };
  }

  // handle() leaves work on the loop; draining it lets the permission answer and the opened
  // capture arrive before the test looks.
  void request(Action action, const std::string& id, std::optional<std::string> device = std::nullopt) {
    mic.handle(NativeMicRequest{action, id, std::move(device)});
    sim.loop.drain();
  }
  void start(const std::string& id, std::optional<std::string> device = std::nullopt) {
    request(Action::start, id, std::move(device));
  }
  // Feeds one buffer and lets its chunk reach the main thread.
  void deliver(const std::vector<float>& samples, std::optional<double> rate = std::nullopt) {
    // A failed ASSERT in a helper leaves only the helper, so the calling test would run on.
    ASSERT_TRUE(capture.deliver(samples, rate));
    sim.loop.drain();
  }
  void changeConfiguration() {
    ASSERT_TRUE(capture.changeConfiguration());
    sim.loop.drain();
  }
  // Looks at the engine's own state and at the platform, so a leftover watchdog or an open capture
  // counts as not closed.
  bool closed() const { return !mic.id && !mic.engine && !mic.watchdog && !capture.stream(); }

  static std::string started(const std::string& id, int rate, const std::string& device) {
    return "window.parluneNativeMic?.started('" + id + "'," + std::to_string(rate) + ",\"" + device + "\")";
  }
  static std::string data(const std::string& id, const std::string& base64) {
    return "window.parluneNativeMic?.data('" + id + "','" + base64 + "')";
  }
  static std::string ended(const std::string& id, const std::string& reason) {
    return "window.parluneNativeMic?.ended('" + id + "','" + reason + "')";
  }
  static std::string failed(const std::string& id, const std::string& reason) {
    return "window.parluneNativeMic?.failed('" + id + "','" + reason + "')";
  }

  // sim comes first because capture refers into it and mic is built from its parts. Members are
  // destroyed in reverse, so sim outlives mic.
  SimPlatform sim;
  SimMicrophoneCapture& capture = sim.microphoneCapture;
  // Both loop arguments are the same loop, so one drain runs the work queued on either.
  NativeMic mic{sim.loop, sim.loop, sim.microphone, sim.microphoneCapture};
  std::vector<std::string> scripts;
};

// Gives each test a fresh harness as its own members; tests that walk a table build another one
// per case.
class NativeMicEngineTest : public ::testing::Test, public MicHarness {};

TEST_F(NativeMicEngineTest, AStartAnnouncesTheStreamAndEveryBufferBecomesOneChunk) {
  start("s-1");
  EXPECT_EQ(scripts, std::vector<std::string>{started("s-1", 48000, "Built-in Microphone")});
  ASSERT_EQ(sim.trace.ofKind("microphoneOpen").size(), 1u);
  EXPECT_EQ(sim.trace.ofKind("microphoneOpen")[0].fields["frames"], 4096);
  ASSERT_NE(mic.watchdog, nullptr);

  // 0.5 rounds away from zero to 16384, -1.5 clamps to -32767, NaN is 0.
  deliver({0.5f, -1.5f, std::numeric_limits<float>::quiet_NaN()});
  deliver({});  // an empty buffer sends nothing
  deliver({1.0f});
  // The first three samples give the bytes 00 40, 01 80 and 00 00, in Base64 AEABgAAA. The 1.0
  // gives 32767, bytes FF 7F, or /38=.
  EXPECT_EQ(scripts, (std::vector<std::string>{started("s-1", 48000, "Built-in Microphone"), data("s-1", "AEABgAAA"),
                                               data("s-1", "/38=")}));
}

TEST_F(NativeMicEngineTest, AStartForAnotherIdEndsTheOldStreamFirstAndTheSameIdReopensQuietly) {
  start("s-1");
  start("s-2");
  EXPECT_EQ(scripts, (std::vector<std::string>{started("s-1", 48000, "Built-in Microphone"), ended("s-1", "replaced"),
                                               started("s-2", 48000, "Built-in Microphone")}));
  EXPECT_EQ(capture.opens, 2);

  scripts.clear();
  // Reopening under the same id raises the open count, but the page gets no ended script, just a
  // second started.
  start("s-2");
  EXPECT_EQ(scripts, std::vector<std::string>{started("s-2", 48000, "Built-in Microphone")});
  EXPECT_EQ(capture.opens, 3);
  EXPECT_EQ(mic.id, "s-2");
}

TEST_F(NativeMicEngineTest, StopAndAliveForAnotherIdChangeNothing) {
  start("s-1");
  // If the foreign alive counted, the limit would move to 25 seconds and the stream would still be
  // open at 16.
  sim.advance(10);
  request(Action::stop, "s-9");
  request(Action::alive, "s-9");
  EXPECT_EQ(mic.id, "s-1");
  ASSERT_NE(capture.stream(), nullptr);
  // The foreign alive did not count: the page is gone 15 seconds after the start.
  sim.advance(6);
  EXPECT_EQ(scripts.back(), ended("s-1", "page_gone"));
  EXPECT_TRUE(closed());
}

TEST_F(NativeMicEngineTest, AStopClosesWithoutTellingThePageAndDropsWhatWasInFlight) {
  start("s-1");
  // Delivered without the helper, whose drain would bring the chunk to the page before the stop.
  ASSERT_TRUE(capture.deliver({0.25f}));  // converted, not yet on the main thread
  request(Action::stop, "s-1");
  EXPECT_TRUE(closed());
  EXPECT_EQ(scripts, std::vector<std::string>{started("s-1", 48000, "Built-in Microphone")});

  // Stopped while the capture was still opening: its late answer is dropped too.
  capture.openSeconds = 0.5;
  // Called without draining, so that stop() comes while the half-second opening is still pending.
  // The one-second advance then goes past the moment of its answer.
  mic.handle(NativeMicRequest{Action::start, "s-2", std::nullopt});
  mic.stop();
  sim.advance(1);
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(closed());
}

TEST_F(NativeMicEngineTest, KeepAliveHoldsTheStreamOpen) {
  start("s-1");
  for (int i = 0; i < 6; ++i) {
    sim.advance(10);
    request(Action::alive, "s-1");
  }
  EXPECT_EQ(mic.id, "s-1");
  sim.advance(15);  // exactly 15 seconds of silence is still alive
  EXPECT_EQ(mic.id, "s-1");
  sim.advance(2);
  EXPECT_EQ(scripts.back(), ended("s-1", "page_gone"));
}

// Every way a stream ends reaches the page once, with the stream's own id.
TEST_F(NativeMicEngineTest, EveryEndingNamesItsReasonForTheStream) {
  struct Case {
    std::string name;
    std::function<void(MicHarness&)> arrange;  // before the start
    std::function<void(MicHarness&)> act;      // after the start
    // The whole last script: failed when the stream was never announced, ended when it was.
    std::string last;
  };
  auto changes = [](int n) {
    return [n](MicHarness& t) {
      for (int i = 0; i < n; ++i) {
        // Two seconds clears the first second, in which a change from a running capture is
        // ignored. Six changes end at 12 seconds, within the minute and before the 15-second
        // limit, so the reason is device and not page_gone.
        t.sim.advance(2);
        t.changeConfiguration();
      }
    };
  };
  const std::vector<Case> cases = {
      {"denied", [](auto& t) { t.sim.microphone.authorization = MicrophoneAuthorization::denied; }, nullptr,
       failed("s-1", "denied")},
      {"restricted", [](auto& t) { t.sim.microphone.authorization = MicrophoneAuthorization::restricted; }, nullptr,
       failed("s-1", "denied")},
      {"refused when asked",
       [](auto& t) {
         t.sim.microphone.authorization = MicrophoneAuthorization::notDetermined;
         t.sim.microphone.grantsWhenAsked = false;
       },
       nullptr, failed("s-1", "denied")},
      {"voice processing", [](auto& t) { t.capture.failures = {MicrophoneOpenError::voiceProcessing}; }, nullptr,
       failed("s-1", "voice_processing")},
      {"format",
       [](auto& t) {
         t.capture.format = MicrophoneFormat{0, 1};
       },
       nullptr, failed("s-1", "format")},
      {"no channels",
       [](auto& t) {
         t.capture.format = MicrophoneFormat{48000, 0};
       },
       nullptr, failed("s-1", "format")},
      {"start", [](auto& t) { t.capture.failures = {MicrophoneOpenError::start}; }, nullptr, failed("s-1", "start")},
      {"rebuild fails", nullptr,
       [](auto& t) {
         // Set after the start has succeeded, so it is the rebuild's open that fails.
         t.capture.failures = {MicrophoneOpenError::voiceProcessing};
         t.sim.advance(2);
         t.changeConfiguration();
       },
       ended("s-1", "voice_processing")},
      {"rebuild without a format", nullptr,
       [](auto& t) {
         t.capture.format = MicrophoneFormat{0, 0};
         t.sim.advance(2);
         t.changeConfiguration();
       },
       ended("s-1", "format")},
      {"sixth rebuild within a minute", nullptr, changes(6), ended("s-1", "device")},
      {"page gone", nullptr, [](auto& t) { t.sim.advance(16); }, ended("s-1", "page_gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MicHarness t;
    if (c.arrange) c.arrange(t);
    t.start("s-1");
    if (c.act) c.act(t);
    ASSERT_FALSE(t.scripts.empty());
    EXPECT_EQ(t.scripts.back(), c.last);
    // Counts both kinds of ending, so one sent twice, or a failed followed by an ended, shows up.
    const auto endings = std::count_if(t.scripts.begin(), t.scripts.end(), [](const std::string& s) {
      return s.find("?.ended(") != std::string::npos || s.find("?.failed(") != std::string::npos;
    });
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(t.closed());
    // Nothing follows once the stream has ended.
    const auto count = t.scripts.size();
    // Twice the silence limit, long enough for a forgotten watchdog to report the page gone as
    // well.
    t.sim.advance(30);
    EXPECT_EQ(t.scripts.size(), count);
  }
}

TEST_F(NativeMicEngineTest, WithPermissionDeniedThePageHearsOnlyTheFailure) {
  sim.microphone.authorization = MicrophoneAuthorization::denied;
  start("s-1");
  EXPECT_EQ(scripts, std::vector<std::string>{failed("s-1", "denied")});
  EXPECT_EQ(capture.opens, 0);
}

TEST_F(NativeMicEngineTest, AnUndecidedPermissionIsAskedAndALateAnswerForAnOldStartIsIgnored) {
  sim.microphone.authorization = MicrophoneAuthorization::notDetermined;
  start("s-1");
  EXPECT_EQ(sim.trace.ofKind("microphoneRequest").size(), 1u);
  EXPECT_EQ(scripts, std::vector<std::string>{started("s-1", 48000, "Built-in Microphone")});

  // Undecided again, so that the second start also has to wait for an answer.
  sim.microphone.authorization = MicrophoneAuthorization::notDetermined;
  mic.handle(NativeMicRequest{Action::start, "s-2", std::nullopt});
  mic.handle(NativeMicRequest{Action::stop, "s-2", std::nullopt});  // before the answer arrives
  sim.loop.drain();
  // The one open is that of s-1: the answer for s-2 found its start already stopped.
  EXPECT_EQ(capture.opens, 1);
  EXPECT_TRUE(closed());
}

TEST_F(NativeMicEngineTest, TheAskedDeviceIsFoundByNameAndTheAnnouncedNameIsTheDeviceInUse) {
  struct Case {
    std::optional<std::string> asked;
    std::optional<std::uint32_t> defaultDevice;
    std::optional<std::uint32_t> used;
    std::string announced;
  };
  // An unknown or missing name falls back to the default device. With no default either, the
  // capture is opened without a device id and the page hears the plain name Microphone.
  const std::vector<Case> cases = {
      {"USB Audio", 12, 11, "USB Audio"},
      {"usb audio", 12, 11, "USB Audio"},  // letter case only
      {"Nothing Like It", 12, 12, "Desk Mic"},
      {std::nullopt, 12, 12, "Desk Mic"},
      {"Nothing Like It", std::nullopt, std::nullopt, "Microphone"},  // no name to read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.value_or("<none>"));
    MicHarness t;
    t.capture.devices = {{11, "USB Audio"}, {12, "Desk Mic"}};
    t.capture.defaultDevice = c.defaultDevice;
    t.start("s-1", c.asked);
    ASSERT_EQ(t.capture.openedDevices.size(), 1u);
    EXPECT_EQ(t.capture.openedDevices[0], c.used);
    EXPECT_EQ(t.scripts, std::vector<std::string>{started("s-1", 48000, c.announced)});
    EXPECT_EQ(t.mic.deviceName, c.announced);
  }
}

TEST_F(NativeMicEngineTest, ANewRateIsAnnouncedBeforeItsChunkAndAnUnannounceableRateStillFlows) {
  start("s-1");
  deliver({0.0f}, 44100);
  deliver({0.0f}, 44100);
  EXPECT_EQ(scripts, (std::vector<std::string>{started("s-1", 48000, "Built-in Microphone"),
                                               started("s-1", 44100, "Built-in Microphone"), data("s-1", "AAA="),
                                               data("s-1", "AAA=")}));

  MicHarness t;
  // 7999 is just under 8000, the lowest rate a started script accepts, so the page gets the chunks
  // without an announcement.
  t.capture.format = MicrophoneFormat{7999, 1};
  t.start("s-1");
  t.deliver({0.0f});
  t.deliver({0.0f});
  EXPECT_EQ(t.scripts, (std::vector<std::string>{data("s-1", "AAA="), data("s-1", "AAA=")}));
}

TEST_F(NativeMicEngineTest, ConfigurationChangesRebuildTheCaptureWithinTheirBound) {
  start("s-1");
  // Switching echo cancellation on reports a change itself: ignored while the capture runs.
  sim.advance(0.5);
  changeConfiguration();
  EXPECT_EQ(capture.opens, 1);

  // Five rebuilds within a minute keep the stream; each announces again.
  for (int i = 0; i < 5; ++i) {
    sim.advance(2);
    request(Action::alive, "s-1");
    changeConfiguration();
  }
  EXPECT_EQ(capture.opens, 6);
  EXPECT_EQ(mic.id, "s-1");
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), started("s-1", 48000, "Built-in Microphone")), 6);

  // Once the first has aged out of the minute another one is allowed.
  for (int i = 0; i < 6; ++i) {
    // Steps of 9 seconds stay under the 15-second limit. After six of them the clock is at 64.5
    // seconds, and the rebuild made at 2.5 is over a minute old.
    sim.advance(9);
    request(Action::alive, "s-1");
  }
  changeConfiguration();
  EXPECT_EQ(mic.id, "s-1");
  EXPECT_EQ(capture.opens, 7);

  // The watchdog kept running through the rebuilds.
  sim.advance(16);
  EXPECT_EQ(scripts.back(), ended("s-1", "page_gone"));
}

TEST_F(NativeMicEngineTest, AChangeSoonAfterAStartRebuildsWhenTheCaptureHasStopped) {
  start("s-1");
  sim.advance(0.5);
  // Half a second is still inside the time in which a running capture's change is ignored; being
  // halted is what makes this one count.
  ASSERT_TRUE(capture.halt());
  changeConfiguration();
  EXPECT_EQ(capture.opens, 2);
  EXPECT_EQ(mic.restarts.size(), 1u);
  ASSERT_NE(mic.engine, nullptr);
  EXPECT_TRUE(mic.engine->isRunning());
}

TEST_F(NativeMicEngineTest, TimeAsleepDoesNotCountAsThePageFallingSilent) {
  start("s-1");
  sim.loop.block(8 * 3600.0);
  // Comes before the clock moves on, so the next tick measures seconds of silence and not eight
  // hours.
  mic.systemDidWake();
  sim.advance(2);
  EXPECT_EQ(mic.id, "s-1");

  // Without the wake the first tick after the night ends the stream.
  sim.loop.block(8 * 3600.0);
  sim.advance(2);
  EXPECT_EQ(scripts.back(), ended("s-1", "page_gone"));
}

}  // namespace
}  // namespace parlune
