// The menu's status line and the rows under it, gathered from the
// controller's state.

#include <gtest/gtest.h>

#include "menubar/menu_status.h"
#include "nudge/meeting_settings.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// Writes controller fields directly, calls updateMenuStatus and compares what the status item then
// shows, without going through page messages for most states. The table test resets the capture
// state before each row, lets the row arrange its own and checks the resulting line in both the
// tooltip and the menu. Two further tests cover the sign-in line and the rows below the status.
// Changing a field does not refresh the menu by itself, so the update call has to come between
// arranging and checking.
class MenuStatusLineTest : public RecordingTest {
 public:
  void SetUp() override { launch(false); }

  // The trace keeps each tooltip that was set, so the last one is current. None at all gives an
  // empty string, which fails the comparison instead of reading past an empty list.
  std::string toolTip() const {
    const auto tips = sim.trace.ofKind("statusToolTip");
    return tips.empty() ? "" : tips.back().fields["text"].get<std::string>();
  }

  void reset() {
    // The cast replaces just the CaptureFields part of the controller and leaves the rest, such as
    // the snooze in state, as it was. The assignment has to come first, since it would wipe the
    // captureKnown set below.
    static_cast<CaptureFields&>(*desktop) = CaptureFields{};
    // An unknown status gives the line "Connection interrupted", which would hide what several
    // rows want to show.
    desktop->captureKnown = true;
    sim.microphone.authorization = MicrophoneAuthorization::authorized;
    sim.preferences.setBool(false, MeetingKey::promptsDisabled);
  }
};

TEST_F(MenuStatusLineTest, TheLineFollowsTheControllersState) {
  struct Case {
    const char* name;
    // The lambdas reach the fixture through a reference, which works because its members are
    // public; protected ones could not be used this way.
    std::function<void(MenuStatusLineTest&)> arrange;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"nothing going on", [](MenuStatusLineTest&) {}, "Watching for meetings"},
      {"recording offline",
       [](MenuStatusLineTest& t) {
         t.desktop->captureRecording = true;
         t.desktop->captureElapsed = 42;
         t.desktop->captureStatus = Json{{"offline", true}};
       },
       "Listening · 0:42 · saved on this Mac"},
      {"paused offline",
       [](MenuStatusLineTest& t) {
         t.desktop->captureRecording = true;
         // Paused takes the place of listening, while the time and the offline ending stay.
         t.desktop->capturePaused = true;
         t.desktop->captureElapsed = 42;
         t.desktop->captureStatus = Json{{"offline", true}};
       },
       "Paused · 0:42 · saved on this Mac"},
      {"recording with a live line",
       [](MenuStatusLineTest& t) {
         t.desktop->captureRecording = true;
         // 247 seconds are 4 minutes and 7 seconds, shown as 4:07.
         t.desktop->captureElapsed = 247;
         t.desktop->captureLiveLine = "Good pace";
       },
       "Recording · 4:07 · Good pace"},
      {"a browser recording shows no live line",
       [](MenuStatusLineTest& t) {
         t.desktop->remoteCapture = true;
         // For a browser recording the time comes from the status, not from captureElapsed, and
         // the page's live line is left out.
         t.desktop->captureStatus = Json{{"source", "browser"}, {"state", "recording"}, {"elapsed", 5}};
         t.desktop->captureLiveLine = "Good pace";
       },
       "Recording · 0:05"},
      {"a browser recording held while the page is offline counts on",
       [](MenuStatusLineTest& t) {
         t.desktop->browserHold.held = true;
         t.desktop->browserHold.elapsed = 10;
         // Last seen 5.5 seconds ago at 10 seconds gives 15.5, shown as 0:15 because the fraction
         // is dropped.
         t.desktop->browserHold.seenAt = t.sim.loop.now() - 5.5;
         t.desktop->remoteCapture = true;
         t.desktop->captureStatus = Json{{"offline", true}};
       },
       "Recording · 0:15"},
      {"the recorder open", [](MenuStatusLineTest& t) { t.desktop->capturePending = true; }, "Recorder open"},
      {"a take that ended",
       [](MenuStatusLineTest& t) { t.desktop->takeEndLine = "Microphone disconnected · recording stopped"; },
       "Microphone disconnected · recording stopped"},
      {"a plan that ended",
       [](MenuStatusLineTest& t) {
         t.desktop->captureNoPlan = true;
         t.desktop->capturePlanEnded = "plan";
       },
       "Plan ended · choose Open Parlune to pick a plan"},
      {"no plan, but the status is not known",
       [](MenuStatusLineTest& t) {
         t.desktop->captureNoPlan = true;
         // The missing plan was read from a status that no longer counts, so the connection line
         // wins.
         t.desktop->captureKnown = false;
       },
       "Connection interrupted"},
      {"an unknown reason hides the offline line",
       [](MenuStatusLineTest& t) {
         // Compare the next row: the same offline status without a reason does show the offline
         // line.
         t.desktop->pageCannotRecord = "something_new";
         t.desktop->captureStatus = Json{{"offline", true}};
       },
       "Watching for meetings"},
      {"offline and idle",
       [](MenuStatusLineTest& t) {
         t.desktop->captureStatus = Json{{"offline", true}};
       },
       "Can’t reach Parlune · recording still works"},
      {"microphone denied",
       [](MenuStatusLineTest& t) { t.sim.microphone.authorization = MicrophoneAuthorization::denied; },
       "Microphone is off for Parlune"},
      {"nudges off", [](MenuStatusLineTest& t) { t.sim.preferences.setBool(true, MeetingKey::promptsDisabled); },
       "Meeting nudges are off"},
  };
  for (const Case& c : cases) {
    // Rows must not inherit from the one before; the denied microphone, for example, would
    // otherwise show in the last row.
    reset();
    c.arrange(*this);
    desktop->updateMenuStatus();
    EXPECT_EQ(toolTip(), c.line) << c.name;
    auto row = lastMenuEntry(MenuBarCommand::status);
    ASSERT_TRUE(row) << c.name;
    // The tooltip has the plain line, the menu row the same line with breaks put in.
    EXPECT_EQ((*row)["title"], menuLineBreaks(c.line)) << c.name;
  }
}

TEST_F(MenuStatusLineTest, SignInOutranksARecording) {
  // Replaces the local-mode controller from SetUp with one in account mode on the same simulated
  // platform.
  launch(true);
  post(Json{{"account", Json{{"revision", 1}, {"ready", false}}}});
  // Set after the account message, so the recording is in place when the line is chosen and still
  // loses to the sign-in.
  desktop->captureRecording = true;
  desktop->updateMenuStatus();
  EXPECT_EQ(toolTip(), "Sign in to use Parlune");
}

TEST_F(MenuStatusLineTest, TheRowsUnderTheLine) {
  reset();
  // A count of one takes the singular; no take runs, so the pause row is hidden.
  desktop->captureStatus = Json{{"waiting", 1}};
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["title"], "1 recording waiting to send");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["visible"], true);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], false);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseNudges))["title"], "Pause nudges for 1 h");

  desktop->captureKnown = false;  // an unknown status counts nothing as waiting
  desktop->captureRecording = true;
  desktop->capturePaused = true;
  // A snooze that starts now is still running at the update, so the row offers to resume.
  desktop->state.snooze(sim.loop.now());
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::waiting))["visible"], false);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], true);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["title"], "Resume recording");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseNudges))["title"], "Resume nudges");

  desktop->remoteCapture = true;  // a browser recording is not paused from here
  desktop->updateMenuStatus();
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], false);
}

}  // namespace
}  // namespace parlune::testing
