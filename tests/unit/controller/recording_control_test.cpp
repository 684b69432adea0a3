// Recording control on the simulated platform: starting (the record event on
// the workspace page, or the recorder page loaded elsewhere), pause, resume,
// stop, a browser recording, the microphone permission, a meeting ended by its
// app quitting, and takes that ended by themselves.

#include "main/recording_control.h"

#include <gtest/gtest.h>

#include <functional>

#include "nudge/meeting_settings.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// The audio list, the running apps and the quit in the later tests all use this same id and pid;
// terminate() has to be given the pair that callUntilNudged() registered.
constexpr const char* zoom = "us.zoom.xos";
constexpr int zoomPID = 4242;

// Compared as whole text, so key order and spacing count. It has none of the nudge, stopsAtEnd and
// meetingApp keys that a start from an accepted nudge carries.
const std::string manualRecordScript =
    "window.dispatchEvent(new CustomEvent('parlune:record',{detail:{autoStart:true,source:'desktop-meeting'}}))";
// A stop without a detail. Once the meeting's end time is known, the stop is a CustomEvent
// carrying meetingEndedAt instead.
const std::string plainStopScript = "window.dispatchEvent(new Event('parlune:stop-recording'))";

// The rows set flags that later rules would match too, which fixes the order: signed out wins over
// recording, recording over a browser recording, and that over an open recorder. The first row has
// every flag set and still asks for the sign-in.
TEST(RecordTitleTest, FirstRuleThatApplies) {
  struct Case {
    bool signedIn, recording, recorderOpen, inBrowser;
    // In seconds: 65 gives 1:05, and a negative value such as -3 is shown as 0:00 rather than with
    // a minus sign.
    int elapsed;
    const char* title;
  };
  const std::vector<Case> cases = {
      {.signedIn = false,
       .recording = true,
       .recorderOpen = true,
       .inBrowser = true,
       .elapsed = 5,
       .title = "Sign in to record…"},
      {.signedIn = true,
       .recording = true,
       .recorderOpen = true,
       .inBrowser = true,
       .elapsed = 65,
       .title = "Finish recording · 1:05"},
      {.signedIn = true,
       .recording = true,
       .recorderOpen = false,
       .inBrowser = false,
       .elapsed = -3,
       .title = "Finish recording · 0:00"},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = true,
       .inBrowser = true,
       .elapsed = 0,
       .title = "Recording in your browser…"},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = true,
       .inBrowser = false,
       .elapsed = 0,
       .title = "Back to your recording…"},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .elapsed = 0,
       .title = "Record now"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recordTitle(c.signedIn, c.recording, c.recorderOpen, c.inBrowser, c.elapsed), c.title);
  }
}

// The first four rows have no plan and a page that is not ready, yet stay enabled because signing
// in, finishing or returning needs neither. The next four each leave a single obstacle in the way
// of a new recording, and the last row has none.
TEST(RecordEnabledTest, ActionsThatFinishOrReturnAreAlwaysEnabled) {
  struct Case {
    bool signedIn, recording, recorderOpen, inBrowser, noPlan;
    // The reason a recording cannot start, or nullopt. Of the values tried, "first_reading" and
    // "workspace" disable the command, while an unknown reason leaves it enabled.
    std::optional<std::string> cannot;
    bool pageReady, enabled;
  };
  const std::vector<Case> cases = {
      {.signedIn = false,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = true,
       .cannot = "workspace",
       .pageReady = false,
       .enabled = true},
      {.signedIn = true,
       .recording = true,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = true,
       .cannot = std::nullopt,
       .pageReady = false,
       .enabled = true},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = true,
       .inBrowser = false,
       .noPlan = true,
       .cannot = std::nullopt,
       .pageReady = false,
       .enabled = true},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = true,
       .noPlan = true,
       .cannot = std::nullopt,
       .pageReady = false,
       .enabled = true},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = true,
       .cannot = std::nullopt,
       .pageReady = true,
       .enabled = false},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = false,
       .cannot = std::nullopt,
       .pageReady = false,
       .enabled = false},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = false,
       .cannot = "first_reading",
       .pageReady = true,
       .enabled = false},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = false,
       .cannot = "workspace",
       .pageReady = true,
       .enabled = false},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = false,
       .cannot = "some_other_reason",
       .pageReady = true,
       .enabled = true},
      {.signedIn = true,
       .recording = false,
       .recorderOpen = false,
       .inBrowser = false,
       .noPlan = false,
       .cannot = std::nullopt,
       .pageReady = true,
       .enabled = true},
  };
  for (const Case& c : cases) {
    // The streamed values run together in argument order to identify the failing row; gtest prints
    // each bool as true or false, and "-" stands for no reason.
    EXPECT_EQ(recordEnabled(c.signedIn, c.recording, c.recorderOpen, c.inBrowser, c.noPlan, c.cannot, c.pageReady),
              c.enabled)
        << c.signedIn << c.recording << c.recorderOpen << c.inBrowser << c.noPlan << c.cannot.value_or("-")
        << c.pageReady;
  }
}

class RecordingControlTest : public RecordingTest {
 protected:
  // Launches in local mode, where the fixture's local server answers status reads with
  // localStatus. The tests rely on a known capture state, so one read is completed here; a failed
  // assertion in SetUp keeps the test body from running.
  void SetUp() override {
    launch(false);
    ASSERT_EQ(sim.web.url()->path(), "/app");
    desktop->poll(StatusRead::only);
    sim.loop.drain();
    ASSERT_TRUE(desktop->capture().captureKnown);
  }

  void report(const Json& body) { post(body); }
  // Stands in for the page's own report of a running take. The recording flag matters: a report
  // with busy alone means the recorder is open but not recording.
  void recording(int elapsed = 0, bool paused = false) {
    report(Json{{"busy", true}, {"recording", true}, {"elapsed", elapsed}, {"paused", paused}, {"live", true}});
  }

  // Makes the call visible in three places, the audio processes, the app names and the running
  // apps, then lets time pass until a panel appears. A failed assertion here leaves only this
  // helper, so callers still assert that pressing "accept" worked.
  void callUntilNudged() {
    sim.audio.facts = {SimAudioProcessList::process(zoom, true, true, zoomPID)};
    sim.audio.runningNames[zoom] = "Zoom";
    sim.runningApps.apps = {RunningApp{zoom, zoomPID, false}};
    // At most 40 steps of half a second, so 20 simulated seconds, ending as soon as a panel is up.
    for (int i = 0; i < 40 && !sim.panels.current(); ++i) sim.advance(0.5);
    ASSERT_TRUE(sim.panels.current()) << sim.trace.jsonLines();
  }

  // A nudge for the call was accepted and the page records it.
  void recordedMeeting() {
    // The order matters: the accepted nudge starts the take, and only then does the page report it
    // as recording. The last check makes sure the take is tied to the call's app, which the tests
    // of ended meetings and ended takes build on.
    callUntilNudged();
    ASSERT_TRUE(sim.panels.press("accept"));
    sim.loop.drain();
    recording(1);
    ASSERT_EQ(desktop->capture().meetingTake.apps, AppSet{zoom});
  }

  // Calling back() on an empty vector is undefined, hence the empty string when the page has been
  // given no script.
  std::string lastScript() const { return sim.web.scripts.empty() ? "" : sim.web.scripts.back(); }
};

// One command has three effects here, chosen by what the page last reported: start when idle, show
// the window when the recorder is open, stop while recording.
TEST_F(RecordingControlTest, TheRecordCommandStartsOnTheWorkspacePageAndStopsWhileRecording) {
  desktop->openRecorder();
  sim.loop.drain();
  EXPECT_EQ(lastScript(), manualRecordScript);
  EXPECT_TRUE(sim.window.isVisible());

  // While the recorder is open the command only brings the window forward.
  report(Json{{"busy", true}});
  // The start script is still the last one, so only the count can show that nothing new was sent.
  const std::size_t before = sim.web.scripts.size();
  desktop->openRecorder();
  EXPECT_EQ(sim.web.scripts.size(), before);

  recording(65);
  // The activity is held once while recording and let go when the page reports that it is no
  // longer busy.
  EXPECT_EQ(sim.activity.held, 1);
  auto record = lastMenuEntry(MenuBarCommand::record);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["title"], "Finish recording · 1:05");
  desktop->openRecorder();
  EXPECT_EQ(lastScript(), plainStopScript);

  report(Json{{"busy", false}});
  EXPECT_EQ(sim.activity.held, 0);
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::record))["title"], "Record now");
}

TEST_F(RecordingControlTest, PauseAndResumeFollowTheReportedState) {
  desktop->togglePauseSession();
  // Scripts of other kinds may have been sent by now, so this rules out only a pause as the latest
  // one.
  EXPECT_TRUE(sim.web.scripts.empty() || lastScript().find("pause-recording") == std::string::npos);
  recording(10);
  desktop->togglePauseSession();
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new Event('parlune:pause-recording'))");
  // The page reports the pause before the next toggle, as the choice between pause and resume
  // follows the reported state.
  recording(10, true);
  desktop->togglePauseSession();
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new Event('parlune:resume-recording'))");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["title"], "Resume recording");
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::pauseRecording))["visible"], true);
}

// Should the main frame's document leave the service's origin by itself,
// events for the page are dropped until a document of the service is back.
TEST_F(RecordingControlTest, EventsReachOnlyADocumentOnTheServiceOrigin) {
  // Without a running take, pause and stop would have nothing to send and the checks below would
  // prove nothing.
  recording(10);
  const std::vector<std::pair<const char*, std::function<void()>>> events = {
      {"pause", [&] { desktop->togglePauseSession(); }},
      {"stop", [&] { desktop->openRecorder(); }},
      {"a route", [&] { desktop->openPage("settings"); }},
  };
  // The first two addresses share the path /app with the workspace page, so a matching path is not
  // enough to let an event through.
  for (const char* elsewhere : {"https://elsewhere.example/app", "http://127.0.0.1:8766/app", "about:blank"}) {
    sim.web.showDocument(*Url::parse(elsewhere));
    for (const auto& [name, send] : events) {
      // Counted afresh for each event, so that a failure names the event and the address at fault.
      const std::size_t before = sim.web.scripts.size();
      send();
      sim.loop.drain();
      EXPECT_EQ(sim.web.scripts.size(), before) << name << " reached " << elsewhere;
    }
  }
  // The counterpart to the loop: the same toggle sends its script again, and the take reported
  // before the page left is still known.
  sim.web.showDocument(pageURL());
  desktop->togglePauseSession();
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new Event('parlune:pause-recording'))");
}

TEST_F(RecordingControlTest, ABrowserRecordingIsStoppedThroughItsOwner) {
  // The controller learns of this only through a status read, so each change of localStatus is
  // followed by a poll and a drain.
  localStatus = Json{{"source", "browser"}, {"state", "recording"}, {"owner", "tab-7"}, {"elapsed", 30}};
  desktop->poll(StatusRead::only);
  sim.loop.drain();
  ASSERT_TRUE(desktop->capture().remoteCapture);
  const std::size_t scripts = sim.web.scripts.size();
  desktop->togglePauseSession();  // cannot be paused from here
  EXPECT_EQ(sim.web.scripts.size(), scripts);

  // Emptied so that index 0 below is the first request the command itself makes.
  requests.clear();
  desktop->openRecorder();
  sim.loop.drain();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].url.path(), "/api/capture/stop");
  EXPECT_EQ(requests[0].method, "POST");
  // The owner is the one named in the status read, passed back unchanged.
  EXPECT_EQ(requests[0].body, R"({"owner":"tab-7"})");
  EXPECT_EQ(requests[1].url.path(), "/api/capture");  // a status read follows

  // With no owner to name, no stop request is made; the window tells the user to save in the
  // browser instead.
  localStatus = Json{{"source", "browser"}, {"state", "recording"}};  // no owner
  desktop->poll(StatusRead::only);
  sim.loop.drain();
  requests.clear();
  desktop->openRecorder();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(sim.window.statusText, saveInBrowserLine);
}

// Away from the workspace page a start takes two steps: the recorder page is loaded with the
// start's details in its address, and the start stays pending until that page reports ready.
TEST_F(RecordingControlTest, ElsewhereTheRecorderPageIsLoadedAndTheReadyPageStartsTheMeeting) {
  sim.web.load(pageURL("help"), 60);
  sim.advance(0.5);
  callUntilNudged();
  // Marks where the scripts stood before the accept, so the search at the end cannot match an
  // earlier one.
  const std::size_t before = sim.web.scripts.size();
  ASSERT_TRUE(sim.panels.press("accept"));
  sim.loop.drain();
  const auto loads = sim.trace.ofKind("load");
  ASSERT_FALSE(loads.empty());
  // The details follow the '#', so they belong to the fragment. The meetingApp value is the name
  // "Zoom", not the app's id.
  EXPECT_EQ(loads.back().fields["url"],
            origin() + "/app#record?autoStart=1&source=desktop-meeting&nudge=1&stopsAtEnd=1&meetingApp=Zoom");
  EXPECT_EQ(loads.back().fields["timeout"], 60);
  EXPECT_TRUE(desktop->starts().pending());
  sim.advance(0.5);  // the recorder page loads

  // The ready message uses up the pending start, and the event sent to the page then carries the
  // same details as the address did.
  post(Json{{"ready", true}, {"preroll", 1}});
  EXPECT_FALSE(desktop->starts().pending());
  EXPECT_FALSE(desktop->starts().pendingMeeting());
  EXPECT_TRUE(
      anyScriptContains("'parlune:record',{detail:{autoStart:true,source:'desktop-meeting',nudge:true,stopsAtEnd:true,"
                        "meetingApp:\"Zoom\"}}",
                        before))
      << sim.trace.jsonLines();
}

// The meeting is looked at again when the page becomes ready, so a call that ended during the load
// does not start a recording.
TEST_F(RecordingControlTest, AReadyPageWhoseMeetingWentQuietDropsTheStart) {
  sim.web.load(pageURL("help"), 60);
  sim.advance(0.5);
  callUntilNudged();
  ASSERT_TRUE(sim.panels.press("accept"));
  sim.advance(0.5);
  ASSERT_TRUE(desktop->starts().pending());
  // Only the audio goes away; the app is still listed as running, so it is the silent call that
  // drops the start.
  sim.audio.facts.clear();  // the call ended meanwhile
  const std::size_t before = sim.web.scripts.size();
  post(Json{{"ready", true}});
  // The start is given up, not kept for a later ready message.
  EXPECT_FALSE(desktop->starts().pending());
  EXPECT_FALSE(anyScriptContains("parlune:record", before));
}

// Both countdown starts are refused, but the clock does not move between them, so they fall on the
// same day and only the first shows the alert.
TEST_F(RecordingControlTest, WithoutMicrophonePermissionTheStartIsRefusedAndHelpShownOncePerDayForNudges) {
  sim.microphone.authorization = MicrophoneAuthorization::denied;
  desktop->openCapture(
      CaptureOpening{.meeting = DesktopMeetingStart{"Zoom", true, std::nullopt}, .decider = Decider::countdown});
  desktop->openCapture(
      CaptureOpening{.meeting = DesktopMeetingStart{"Zoom", true, std::nullopt}, .decider = Decider::countdown});
  EXPECT_EQ(sim.trace.ofKind("alert").size(), 1u);
  EXPECT_EQ(sim.trace.ofKind("alert")[0].fields["message"], microphoneHelpTitle);
  EXPECT_FALSE(anyScriptContains("parlune:record"));
  // The time of the alert is stored under this key; it equals now because no simulated time has
  // passed.
  EXPECT_EQ(sim.preferences.doubleForKey(MeetingKey::microphoneHelpShown), sim.loop.now());

  // A start by the user always explains.
  desktop->openCapture(CaptureOpening{});
  EXPECT_EQ(sim.trace.ofKind("alert").size(), 2u);
  ASSERT_TRUE(sim.alerts.answer(0));
  // The first button opens the desktop's sound settings.
  ASSERT_EQ(sim.trace.ofKind("openSettings").size(), 1u);
  EXPECT_EQ(sim.trace.ofKind("openSettings")[0].fields["panel"], "sound");
  EXPECT_TRUE(sim.urls.opened.empty());
  EXPECT_NE((*lastMenuEntry(MenuBarCommand::status))["title"].get<std::string>().find("Microphone is off"),
            std::string::npos);
}

// With no sound settings to open, the alert has "OK" as its single button, so answer 0, which
// opens the settings in the test above, must open nothing here.
TEST_F(RecordingControlTest, WithoutSoundSettingsTheMicrophoneHelpSaysWhatToCheck) {
  sim.microphone.authorization = MicrophoneAuthorization::denied;
  sim.desktopSettings.soundSettingsInstalled = false;
  desktop->openCapture(CaptureOpening{});
  const auto alerts = sim.trace.ofKind("alert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].fields["detail"], microphoneHelpCheckDetail);
  EXPECT_EQ(alerts[0].fields["buttons"], Json::array({"OK"}));
  ASSERT_TRUE(sim.alerts.answer(0));
  EXPECT_TRUE(sim.trace.ofKind("openSettings").empty());
  EXPECT_TRUE(sim.urls.opened.empty());
}

// An undecided permission makes the start wait for the answer, leaving room for the page to change
// in between. The second half repeats the start without that change, to show that the change was
// what stopped the first.
TEST_F(RecordingControlTest, APermissionAnswerAfterThePageChangedAbandonsTheStart) {
  sim.microphone.authorization = MicrophoneAuthorization::notDetermined;
  desktop->openCapture(CaptureOpening{});
  desktop->invalidatePageRequests();  // the page reloads before the user answers
  sim.loop.drain();
  EXPECT_FALSE(anyScriptContains("parlune:record"));

  // Set back to undecided so that this start has to ask as well, whatever the first request left
  // behind.
  sim.microphone.authorization = MicrophoneAuthorization::notDetermined;
  desktop->openCapture(CaptureOpening{});
  sim.loop.drain();
  EXPECT_EQ(lastScript(), manualRecordScript);
}

TEST_F(RecordingControlTest, ARecordingEndedByItsAppQuittingIsStoppedAtTheQuit) {
  recordedMeeting();
  sim.advance(20);
  // Read just before the quit with no time passing in between, so it is the exact moment of the
  // quit.
  const TimeSeconds quitAt = sim.loop.now();
  sim.audio.facts.clear();
  sim.runningApps.terminate(zoom, zoomPID);
  ASSERT_TRUE(sim.panels.current()) << sim.trace.jsonLines();
  EXPECT_TRUE(desktop->nudge().shows(PromptKind::ending));
  sim.advance(10.5);  // the ending nudge counts down and finishes
  // The end is sent in whole milliseconds and is the time of the quit, not of the stop: a quit at
  // 30.5 seconds gives 30500, although the stop comes only after the countdown.
  const long long ms = static_cast<long long>(std::llround(quitAt * 1000));
  EXPECT_TRUE(anyScriptContains("'parlune:stop-recording',{detail:{meetingEndedAt:" + std::to_string(ms) + "}}"))
      << sim.trace.jsonLines();

  report(Json{{"busy", false}});
  EXPECT_FALSE(sim.panels.current());
  EXPECT_EQ(sim.activity.held, 0);
}

// Here the user finishes before the ending nudge has counted down. The panel closes, and the stop
// still carries the time of the quit, so the two ways of stopping agree.
TEST_F(RecordingControlTest, TheRecordCommandAfterTheMeetingEndedFinishesWithTheEndTime) {
  recordedMeeting();
  sim.advance(20);
  const TimeSeconds quitAt = sim.loop.now();
  sim.audio.facts.clear();
  sim.runningApps.terminate(zoom, zoomPID);
  // The quit alone sets the cut time, with no inspection or drain needed first.
  ASSERT_TRUE(desktop->meetingEnd().end().cutAt());
  desktop->openRecorder();
  EXPECT_FALSE(sim.panels.current());
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new CustomEvent('parlune:stop-recording',{detail:{meetingEndedAt:" +
                              std::to_string(std::llround(quitAt * 1000)) + "}}))");
}

// When a take ends with more of the meeting to come, its apps are set aside for a new nudge, but
// released only once an inspection finds the recorder closed.
TEST_F(RecordingControlTest, ATakeThatEndedWithMoreReArmsTheMeetingOnceTheRecorderCloses) {
  // Without notifications the menu carries the notice.
  sim.notifications.permission = NotificationPermission::denied;
  recordedMeeting();
  sim.advance(3.5);  // an inspection sees the recorder open
  ASSERT_TRUE(desktop->detection().recorderWasOpen());
  // A copy, so the comparison below shows that the end message left the meeting's state alone
  // while the recorder was open.
  const MeetingState before = desktop->detection().meeting();
  post(Json{{"ended", {{"reason", "limit"}, {"minutes", 60}, {"more", true}}}});
  sim.loop.drain();                                           // the permission is read
  EXPECT_EQ(desktop->detection().rearmApps(), AppSet{zoom});  // the recorder is still open
  EXPECT_EQ(desktop->detection().meeting(), before);
  EXPECT_TRUE(desktop->capture().meetingTake.apps.empty());
  EXPECT_EQ(desktop->capture().takeEndLine, "Recording finished at the 60-minute limit");

  report(Json{{"busy", false}});
  sim.advance(3.5);  // the next inspection sees the recorder closed and releases the apps
  EXPECT_TRUE(desktop->detection().rearmApps().empty());
  // The menu shows the same line as takeEndLine, broken in two.
  EXPECT_EQ((*lastMenuEntry(MenuBarCommand::status))["title"], "Recording finished at the\n60-minute limit");
}

// With more set to false the end is still told, but no app is set aside for another nudge.
TEST_F(RecordingControlTest, ATakeThatEndedWithoutMoreLeavesTheMeetingAsItIs) {
  sim.notifications.permission = NotificationPermission::denied;
  recordedMeeting();
  post(Json{{"ended", {{"reason", "microphone"}, {"more", false}}}});
  sim.loop.drain();
  EXPECT_TRUE(desktop->detection().rearmApps().empty());
  EXPECT_EQ(desktop->capture().takeEndLine, "Microphone disconnected · recording stopped");

  // A take that no nudge started is not reported.
  desktop->recorder().setTakeEndLine(std::nullopt);
  // This message says there is more, yet it has no effect because the nudge's take was already
  // over. The line was cleared beforehand so that a new one would show.
  post(Json{{"ended", {{"reason", "microphone"}, {"more", true}}}});
  sim.loop.drain();
  EXPECT_FALSE(desktop->capture().takeEndLine);
  EXPECT_TRUE(desktop->detection().rearmApps().empty());
  EXPECT_TRUE(sim.notifications.posted.empty());
}

TEST_F(RecordingControlTest, ATakeThatEndedIsANotificationWhereTheyAreAllowed) {
  recordedMeeting();
  post(Json{{"ended", {{"reason", "limit"}, {"minutes", 60}, {"more", false}}}});
  sim.loop.drain();
  ASSERT_EQ(sim.notifications.posted.size(), 1u);
  const NotificationRequest& notice = sim.notifications.posted[0];
  // Built from the same values as the message, so the test follows the wording of TakeEnd instead
  // of repeating it.
  const TakeEnd take{TakeEnd::Reason::limit, 60, false};
  EXPECT_EQ(notice.title, take.title());
  EXPECT_EQ(notice.body, take.body());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  ASSERT_EQ(notice.identifier.rfind("ended-", 0), 0u) << notice.identifier;
  // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens, which makes 42 with the
  // prefix.
  EXPECT_EQ(notice.identifier.size(), std::string("ended-").size() + 36) << "a UUID follows";
  EXPECT_FALSE(desktop->capture().takeEndLine) << "the notification tells it; the menu does not";
  // A click on it, once the recorder has closed, opens the recordings in the shown window.
  report(Json{{"busy", false}});
  sim.notifications.click(notice.identifier);
  EXPECT_TRUE(sim.window.isVisible());
  EXPECT_EQ(lastScript(), "location.hash = '#recordings'");
}

// The reverse order of the test with the open recorder: the closing has already been noted when
// the end message arrives, so there is nothing to wait for.
TEST_F(RecordingControlTest, ATakeThatEndedWithMoreAfterTheRecorderClosedReleasesAtOnce) {
  recordedMeeting();
  report(Json{{"busy", false}});
  sim.advance(3.5);  // an inspection notes the recorder closed
  ASSERT_FALSE(desktop->detection().recorderWasOpen());
  // Ties a take to the app again and marks the app as prompted, by hand, so that the release has
  // something to undo.
  desktop->recorder().nudgeStarted({zoom});
  desktop->detection().meeting().prompted.insert(zoom);
  post(Json{{"ended", {{"reason", "microphone"}, {"more", true}}}});
  EXPECT_TRUE(desktop->detection().rearmApps().empty());
  // This is the real proof of the release; an empty rearmApps() would also be seen if the message
  // had been ignored.
  EXPECT_FALSE(desktop->detection().meeting().prompted.contains(zoom));
}

// Uses the base fixture directly, because the SetUp of RecordingControlTest would launch in local
// mode.
TEST_F(RecordingTest, InAccountModeEveryRecorderScriptIsGuardedAndNeedsAReadyAccount) {
  launch(true);
  // Answers each script with the revision it was given and the test account, as a page signed in
  // to that account would.
  sim.web.responder = [](const std::string&, const Json& arguments) -> std::optional<ScriptOutcome> {
    return ScriptOutcome{
        true,
        Json{{"revision", arguments["revision"]}, {"accountId", accountID}, {"value", Json{{"state", "idle"}}}},
        {}};
  };
  // Not signed in: the command only shows the window.
  desktop->openRecorder();
  EXPECT_FALSE(anyScriptContains("parlune:record"));
  EXPECT_TRUE(sim.window.isVisible());

  // Revision 5 rather than the default 1, so the guard must take its number from the reported
  // account.
  signIn(5);
  desktop->openRecorder();
  // The guard runs a script only if the document is still the same page revision and the account
  // is ready at the same revision; otherwise the page does nothing.
  const std::string guard =
      "(() => { const s = window.parluneDesktopAccount?.snapshot(); if (window.parluneDesktopPage === " +
      std::to_string(desktop->page().revision()) + " && s?.ready && s.revision === 5) { ";
  EXPECT_EQ(sim.web.scripts.back(), guard + manualRecordScript + " } })()");

  // The report must carry the revision used at sign-in, so the default of withAccount() would not
  // fit here.
  post(withAccount(Json{{"busy", true}, {"recording", true}}, 5));
  desktop->togglePauseSession();
  EXPECT_EQ(sim.web.scripts.back(), guard + "window.dispatchEvent(new Event('parlune:pause-recording')) } })()");
  desktop->openRecorder();
  EXPECT_EQ(sim.web.scripts.back(), guard + plainStopScript + " } })()");
}

}  // namespace
}  // namespace parlune::testing
