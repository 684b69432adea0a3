// The engine inside the application controller: page messages drive it, its
// scripts reach the web view, the page capture reset and wake reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../controller/recording_fixture.h"

namespace parlune::testing {
namespace {

// Adds a microphone shortcut to the recording fixture. mic() posts one nativeMic page message,
// then runs the simulated clock for 0.1 seconds so that the queued work is done before the test
// looks.
class NativeMicControllerTest : public RecordingTest {
 protected:
  void mic(const std::string& action, const std::string& id) {
    post(Json{{"nativeMic", {{"action", action}, {"id", id}}}});
    sim.advance(0.1);
  }
};

TEST_F(NativeMicControllerTest, PageRequestsOpenTheEngineAndItsScriptsReachThePage) {
  launch(false);
  bool versionInstalled = false;
  for (const auto& s : sim.web.userScripts) versionInstalled |= s.source == nativeMicVersionScript;
  EXPECT_TRUE(versionInstalled);

  // Counted after the launch, so scripts sent at start-up stay out of the comparison.
  const std::size_t from = sim.web.scripts.size();
  mic("start", "page-1");
  ASSERT_NE(sim.microphoneCapture.stream(), nullptr);
  // 0.5 becomes 16384, the bytes 00 40, which the expected chunk carries as AEA=.
  ASSERT_TRUE(sim.microphoneCapture.deliver({0.5f}));
  sim.advance(0.1);
  mic("start", "page-2");
  EXPECT_EQ(scriptsSince(from), (std::vector<std::string>{
                                    "window.parluneNativeMic?.started('page-1',48000,\"Built-in Microphone\")",
                                    "window.parluneNativeMic?.data('page-1','AEA=')",
                                    "window.parluneNativeMic?.ended('page-1','replaced')",
                                    "window.parluneNativeMic?.started('page-2',48000,\"Built-in Microphone\")",
                                }));

  // The page going away stops the stream without a word to the page.
  const std::size_t before = sim.web.scripts.size();
  desktop->resetPageCapture();
  // Twice the 15-second silence limit, so a watchdog left running would have sent page_gone by
  // now.
  sim.advance(30);
  EXPECT_EQ(sim.microphoneCapture.stream(), nullptr);
  EXPECT_FALSE(anyScriptContains("parluneNativeMic", before));
}

TEST_F(NativeMicControllerTest, WakeFromSleepKeepsTheStreamAndTheVersionScriptFollowsTheSetting) {
  // Stored before the launch so that the script list is built with it. It withholds the version
  // script, yet the start below still opens a stream.
  sim.preferences.setBool(false, nativeMicDefaultsKey);
  launch(false);
  for (const auto& s : sim.web.userScripts) EXPECT_NE(s.source, nativeMicVersionScript);

  mic("start", "page-1");
  sim.loop.block(3600.0);
  // The wake has to come before the clock runs on, or the next watchdog tick would see an hour
  // without a keep-alive.
  sim.systemEvents.wake();
  sim.advance(3);
  EXPECT_NE(sim.microphoneCapture.stream(), nullptr);
  EXPECT_FALSE(anyScriptContains("page_gone"));
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

// The page's liveness is an interval: setting the wall clock a day forward
// does not make the page look gone.
TEST_F(NativeMicControllerTest, AWallClockChangeDoesNotEndTheStream) {
  launch(false);
  mic("start", "page-1");
  ASSERT_NE(sim.microphoneCapture.stream(), nullptr);
  sim.loop.shiftWallClock(86400);
  sim.advance(3);
  EXPECT_NE(sim.microphoneCapture.stream(), nullptr);
  EXPECT_FALSE(anyScriptContains("page_gone"));
}

}  // namespace
}  // namespace parlune::testing
