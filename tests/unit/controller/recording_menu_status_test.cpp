// The menu's status line and the rows under it, gathered from the
// controller's state.

#include <gtest/gtest.h>

#include "menubar/menu_status.h"
#include "nudge/meeting_settings.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// Checks which status line the menu shows for a given recorder picture, and what the rows below it
// say. A test fills `picture` and adjusts the simulated platform, hands the picture to the
// controller with `restore`, then calls `updateMenuStatus` to have the menu worked out from it.
// Results are read back from the platform: the tooltip text from the trace and the rows through
// `lastMenuEntry`. The controller and the trace live on from case to case, so the starting state
// has to be put back by `reset` and the latest entry is the one that counts.
class MenuStatusLineTest : public RecordingTest {
 public:
  void SetUp() override { launch(false); }

  // The trace keeps each tooltip set since launch, so the last one is the current text. With none
  // recorded the result is an empty string, which fails a comparison with a real line instead of
  // reading past the end.
  std::string toolTip() const {
    const auto tips = sim.trace.ofKind("statusToolTip");
    return tips.empty() ? "" : tips.back().fields["text"].get<std::string>();
  }

  // Undoes what an arranged case may have left behind: the picture, the microphone permission and
  // the nudge preference. The status starts as known, so a case about an unknown status has to
  // clear that flag itself.
  void reset() {
    picture = CaptureFields{};
    picture.captureKnown = true;
    sim.microphone.authorization = MicrophoneAuthorization::authorized;
    sim.preferences.setBool(false, MeetingKey::promptsDisabled);
  }

  // The recorder picture a case starts from.
  CaptureFields picture;
};

TEST_F(MenuStatusLineTest, TheLineFollowsTheControllersState) {
  struct Case {
    const char* name;
    std::function<void(MenuStatusLineTest&)> arrange;
    const char* line;
  };
  // Several rows set two conditions at once to pin which one wins. With no plan and an unknown
  // status, for example, the line reports the connection, not the plan.
  const std::vector<Case> cases = {
      {"nothing going on", [](MenuStatusLineTest&) {}, "Watching for meetings"},
      {"recording offline",
       [](MenuStatusLineTest& t) {
         t.picture.captureRecording = true;
         t.picture.captureElapsed = 42;
         t.picture.captureStatus = Json{{"offline", true}};
       },
       "Listening · 0:42 · saved on this computer"},
      {"paused offline",
       [](MenuStatusLineTest& t) {
         t.picture.captureRecording = true;
         t.picture.capturePaused = true;
         t.picture.captureElapsed = 42;
         t.picture.captureStatus = Json{{"offline", true}};
       },
       "Paused · 0:42 · saved on this computer"},
      {"recording with a live line",
       [](MenuStatusLineTest& t) {
         t.picture.captureRecording = true;
         // 247 seconds are 4 minutes and 7 seconds, so the expected text is 4:07, with the seconds
         // padded to two digits.
         t.picture.captureElapsed = 247;
         t.picture.captureLiveLine = "Good pace";
       },
       "Recording · 4:07 · Good pace"},
      {"a browser recording shows no live line",
       [](MenuStatusLineTest& t) {
         t.picture.remoteCapture = true;
         t.picture.captureStatus = Json{{"source", "browser"}, {"state", "recording"}, {"elapsed", 5}};
         t.picture.captureLiveLine = "Good pace";
       },
       "Recording · 0:05"},
      {"a browser recording held while the page is offline counts on",
       [](MenuStatusLineTest& t) {
         // The count had reached 10 seconds when last seen 5.5 seconds ago. That makes 15.5, and
         // the expected 0:15 shows that the fraction is dropped, not rounded up.
         t.picture.browserHold.held = true;
         t.picture.browserHold.elapsed = 10;
         t.picture.browserHold.seenAt = t.sim.loop.now() - 5.5;
         t.picture.remoteCapture = true;
         t.picture.captureStatus = Json{{"offline", true}};
       },
       "Recording · 0:15"},
      {"the recorder open", [](MenuStatusLineTest& t) { t.picture.capturePending = true; }, "Recorder open"},
      {"a take that ended",
       [](MenuStatusLineTest& t) { t.picture.takeEndLine = "Microphone disconnected · recording stopped"; },
       "Microphone disconnected · recording stopped"},
      {"a plan that ended",
       [](MenuStatusLineTest& t) {
         t.picture.captureNoPlan = true;
         t.picture.capturePlanEnded = "plan";
       },
       "Plan ended · choose Open Parlune to pick a plan"},
      {"no plan, but the status is not known",
       [](MenuStatusLineTest& t) {
         t.picture.captureNoPlan = true;
         t.picture.captureKnown = false;
       },
       "Connection interrupted"},
      {"an unknown reason hides the offline line",
       [](MenuStatusLineTest& t) {
         t.picture.pageCannotRecord = "something_new";
         t.picture.captureStatus = Json{{"offline", true}};
       },
       "Watching for meetings"},
      {"offline and idle",
       [](MenuStatusLineTest& t) {
         t.picture.captureStatus = Json{{"offline", true}};
       },
       "Can’t reach Parlune · recording still works"},
      {"microphone denied",
       [](MenuStatusLineTest& t) { t.sim.microphone.authorization = MicrophoneAuthorization::denied; },
       "Microphone is off for Parlune"},
      {"nudges off", [](MenuStatusLineTest& t) { t.sim.preferences.setBool(true, MeetingKey::promptsDisabled); },
       "Meeting nudges are off"},
  };
  for (const Case& c : cases) {
    reset();
    c.arrange(*this);
    // The arranged picture is a local copy until this call, so the restore has to come before the
    // update or the menu would still describe the previous case.
    desktop->recorder().restore(picture);
    desktop->updateMenuStatus();
    EXPECT_EQ(toolTip(), c.line) << c.name;
    auto row = lastMenuEntry(MenuBarCommand::status);
    ASSERT_TRUE(row) << c.name;
    // The tooltip carries the line as it is, while the menu row carries it after `menuLineBreaks`,
    // so the two are compared with different texts.
    EXPECT_EQ((*row)["title"], menuLineBreaks(c.line)) << c.name;
  }
}

TEST_F(MenuStatusLineTest, SignInOutranksARecording) {
  launch(true);
  post(Json{{"account", Json{{"revision", 1}, {"ready", false}}}});
  // Starting from the controller's own picture keeps the signed-out state and adds a recording to
  // it, so the two compete for the line.
  picture = desktop->capture();
  picture.captureRecording = true;
  desktop->recorder().restore(picture);
  desktop->updateMenuStatus();
  EXPECT_EQ(toolTip(), "Sign in to use Parlune");
}

TEST_F(MenuStatusLineTest, TheRowsUnderTheLine) {
  reset();
  picture.captureStatus = Json{{"waiting", 1}};
  desktop->recorder().restore(picture);
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["title"], "1 recording waiting to send");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["visible"], true);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], false);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseNudges))["title"], "Pause nudges for 1 h");

  picture.captureKnown = false;  // an unknown status counts nothing as waiting
  picture.captureRecording = true;
  picture.capturePaused = true;
  desktop->recorder().restore(picture);
  desktop->detection().meeting().snooze(sim.loop.now());
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["visible"], false);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], true);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["title"], "Resume recording");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseNudges))["title"], "Resume nudges");

  picture.remoteCapture = true;  // a browser recording is not paused from here
  // The recording and paused flags are still set from the step before, so the browser flag alone
  // accounts for the pause row going away.
  desktop->recorder().restore(picture);
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], false);
}

}  // namespace
}  // namespace parlune::testing
