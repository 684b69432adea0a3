/*
 * Exercises the capture record: what the app believes about recordings made on this computer or in
 * a browser, built from status answers, recorder reports and microphone readings. The first tests
 * cover the small parts alone, such as the starting window, the browser hold, the end-of-take
 * report and the link from a nudge to its take. CaptureFields then combines them, and the walks at
 * the end drive whole recordings through it. Times are passed in, and the order of calls matters:
 * a status read is started before it is answered, and an offline answer keeps only a recording
 * that was seen earlier.
 */
#include "page/capture_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune {
namespace {

// Base instant for the tests; moments are given as seconds after it.
constexpr TimeSeconds t0 = 1'700'000'000.0;
const AppSet zoom = {"us.zoom.xos"};

Json status(const std::string& text) { return Json::parse(text); }

// The last online sighting, which the offline tests build on: 42 s elapsed.
const char* browserRecording = R"({"source": "browser", "state": "recording", "elapsed": 42, "owner": "tab-1"})";
// Claims an elapsed time of 999 so that a test would notice if an offline answer were taken at its
// word; the hold must go on from the 42 s seen online.
const char* offline = R"({"offline": true, "source": "browser", "state": "recording", "elapsed": 999})";

TEST(CaptureStarting, ActiveForSixtySecondsAfterBegin) {
  CaptureStarting starting;
  EXPECT_FALSE(starting.active(t0));
  EXPECT_EQ(starting.remaining(t0), std::nullopt);
  starting.begin(t0);
  struct Case {
    double offset;
    bool active;
    std::optional<double> remaining;
  };
  // The window includes its start and excludes its end, so at exactly 60 s it is over. A moment
  // before begin, as after a clock is set back, counts as inactive instead of having more than 60
  // s left.
  const std::vector<Case> cases = {
      {0, true, 60.0}, {59.5, true, 0.5}, {60, false, std::nullopt}, {-1, false, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(starting.active(t0 + c.offset), c.active) << c.offset;
    EXPECT_EQ(starting.remaining(t0 + c.offset), c.remaining) << c.offset;
  }
  starting.clear();
  EXPECT_FALSE(starting.active(t0 + 1));
}

TEST(CaptureReadChecks, AskingWithoutACheckNeverCancelsAnOwedOne) {
  CaptureReadChecks checks;
  // A request for a check stays owed when a later read asks for none. The first answer collects it
  // and the second finds nothing; reset drops it without an answer.
  checks.asked(true);
  checks.asked(false);
  EXPECT_TRUE(checks.answered());
  EXPECT_FALSE(checks.answered());
  checks.asked(true);
  checks.reset();
  EXPECT_FALSE(checks.answered());
}

TEST(BrowserTakeHold, ReadsABrowserRecording) {
  struct Case {
    std::string status;
    bool known, paused;
    int elapsed;
  };
  // Only a browser source in the recording or paused state is known. Elapsed seconds are
  // truncated, so 12.9 becomes 12; a negative, missing or non-numeric value becomes 0, and JSON
  // true does not count as 1.
  const std::vector<Case> cases = {
      {R"({"source": "browser", "state": "recording", "elapsed": 42})", true, false, 42},
      {R"({"source": "browser", "state": "paused", "elapsed": 12.9})", true, true, 12},
      {R"({"source": "browser", "state": "recording", "elapsed": -4})", true, false, 0},
      {R"({"source": "browser", "state": "recording", "elapsed": true})", true, false, 0},
      {R"({"source": "browser", "state": "recording", "elapsed": "42"})", true, false, 0},
      {R"({"source": "browser", "state": "recording"})", true, false, 0},
      {R"({"source": "browser", "state": "starting", "elapsed": 5})", false, false, 0},
      {R"({"source": "browser"})", false, false, 0},
      {R"({"source": "desktop", "state": "recording", "elapsed": 5})", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    BrowserTakeHold hold;
    hold.read(status(c.status), t0);
    EXPECT_EQ(hold.known, c.known);
    EXPECT_EQ(hold.paused, c.paused);
    EXPECT_EQ(hold.elapsed, c.elapsed);
    // An unrecognised status leaves the sighting time at its initial 0.
    EXPECT_EQ(hold.seenAt, c.known ? t0 : 0);
    // While online the status alone decides whether the browser recorder is open; holding needs an
    // offline answer.
    EXPECT_EQ(hold.open(status(c.status)), captureInBrowser(status(c.status)));
    EXPECT_FALSE(hold.held);
  }
}

TEST(BrowserTakeHold, OfflineHoldsAKnownRecordingAndCountsUp) {
  BrowserTakeHold hold;
  hold.read(status(browserRecording), t0);
  // Going offline after a known recording turns it into a held one.
  hold.read(status(offline), t0 + 3);
  EXPECT_TRUE(hold.held);
  EXPECT_TRUE(hold.open(status(offline)));
  // A second offline status learns nothing: the last sighting stays where it was.
  hold.read(status(offline), t0 + 6);
  EXPECT_EQ(hold.seenAt, t0);
  EXPECT_EQ(hold.elapsed, 42);
  // Whole seconds since the sighting at t0 are added to the 42, not seconds since going offline at
  // t0 + 3. So 30.9 s later gives 72, and a moment before the sighting adds nothing.
  EXPECT_EQ(hold.activity(t0 + 0.5), (BrowserActivity{false, 42}));
  EXPECT_EQ(hold.activity(t0 + 30.9), (BrowserActivity{false, 72}));
  EXPECT_EQ(hold.activity(t0 - 20), (BrowserActivity{false, 42}));

  // Back online with the recording gone: nothing is held any more.
  hold.read(status(R"({"source": "desktop", "state": "idle"})"), t0 + 40);
  EXPECT_FALSE(hold.held);
  EXPECT_FALSE(hold.known);
  EXPECT_EQ(hold.activity(t0 + 40), std::nullopt);
}

TEST(BrowserTakeHold, PausedHoldDoesNotCount) {
  BrowserTakeHold hold;
  hold.read(status(R"({"source": "browser", "state": "paused", "elapsed": 90})"), t0);
  hold.read(status(offline), t0 + 3);
  // A paused recording keeps its 90 s however much time passes.
  EXPECT_EQ(hold.activity(t0 + 500), (BrowserActivity{true, 90}));
}

TEST(BrowserTakeHold, OfflineWithoutAKnownRecordingHoldsNothing) {
  BrowserTakeHold hold;
  // With no earlier online sighting there is nothing to hold, even though the offline status
  // itself names a browser recording.
  hold.read(status(offline), t0);
  EXPECT_FALSE(hold.held);
  EXPECT_FALSE(hold.open(status(offline)));
  EXPECT_EQ(hold.activity(t0 + 10), std::nullopt);
}

TEST(BrowserTakeHold, AHeldRecordingEndsTenSecondsAfterTheBrowserLeavesTheMicrophone) {
  BrowserTakeHold hold;
  // The account is set before the first read because a change of account resets the hold.
  hold.signedIn(std::string("acct-1"));
  hold.read(status(browserRecording), t0);
  hold.read(status(offline), t0 + 3);

  // The arguments are whether the browser is on the microphone, whether that reading is
  // unreliable, and the time. The result is true only at the moment the hold ends.
  EXPECT_FALSE(hold.microphone(true, false, t0 + 3));
  EXPECT_EQ(hold.browserSeenAt, t0 + 3);
  EXPECT_FALSE(hold.microphone(false, false, t0 + 6));
  EXPECT_EQ(hold.browserQuietSince, t0 + 6);
  // Back on the microphone: the quiet starts again from the next time it leaves.
  EXPECT_FALSE(hold.microphone(true, false, t0 + 9));
  EXPECT_EQ(hold.browserQuietSince, std::nullopt);
  // The quiet period restarts here, so the hold ends at t0 + 22 and not at t0 + 16, as it would
  // counting from the first silence. 21.9 is just short of the ten seconds.
  EXPECT_FALSE(hold.microphone(false, false, t0 + 12));
  EXPECT_FALSE(hold.microphone(false, false, t0 + 21.9));
  EXPECT_TRUE(hold.held);
  EXPECT_TRUE(hold.microphone(false, false, t0 + 22));

  // Ending a hold clears all of it except the account, which has not changed. Losing the account
  // here would make the next signedIn look like a switch.
  BrowserTakeHold expected;
  expected.account = "acct-1";
  EXPECT_EQ(hold, expected);
}

TEST(BrowserTakeHold, AnUnreliableReadingKeepsTheHoldUntilTenMinutesAfterTheLastSighting) {
  BrowserTakeHold hold;
  hold.read(status(browserRecording), t0);
  hold.read(status(offline), t0 + 3);
  EXPECT_FALSE(hold.microphone(true, false, t0 + 100));  // last seen on the microphone at t0+100
  // An unreliable reading of silence proves nothing, so no quiet period begins until 600 s after
  // the last sighting at t0 + 100.
  EXPECT_FALSE(hold.microphone(false, true, t0 + 400));
  EXPECT_FALSE(hold.microphone(false, true, t0 + 699.9));
  EXPECT_EQ(hold.browserQuietSince, std::nullopt);
  // From t0 + 700 the silence is believed, but the usual ten seconds still have to pass, which
  // puts the end at t0 + 710.
  EXPECT_FALSE(hold.microphone(false, true, t0 + 700));
  EXPECT_EQ(hold.browserQuietSince, t0 + 700);
  EXPECT_FALSE(hold.microphone(false, true, t0 + 709));
  EXPECT_TRUE(hold.microphone(false, true, t0 + 710));
  EXPECT_FALSE(hold.held);
}

TEST(BrowserTakeHold, MicrophoneChecksNeverEndARecordingThatIsNotHeld) {
  BrowserTakeHold hold;
  hold.read(status(browserRecording), t0);
  // Without an offline answer the recording is known but not held. Thirty seconds of silence
  // neither end it nor start a quiet period, because online status answers decide its fate.
  for (double t = 0; t <= 30; t += 3) EXPECT_FALSE(hold.microphone(false, false, t0 + t));
  EXPECT_TRUE(hold.known);
  EXPECT_EQ(hold.browserQuietSince, std::nullopt);
}

TEST(BrowserTakeHold, SignedInResetsOnlyForAnotherAccount) {
  BrowserTakeHold hold;
  hold.read(status(browserRecording), t0);
  hold.signedIn(std::nullopt);  // absent equals absent
  EXPECT_TRUE(hold.known);

  // Going from no account to a first one counts as a change, so the recording seen before it is
  // dropped.
  hold.signedIn(std::string("acct-1"));
  EXPECT_FALSE(hold.known);
  EXPECT_EQ(hold.account, "acct-1");

  hold.read(status(browserRecording), t0 + 3);
  hold.signedIn(std::string("acct-1"));
  EXPECT_TRUE(hold.known);
  // Signing out is a change as well, and leaves a hold equal to a new one.
  hold.signedIn(std::nullopt);
  EXPECT_EQ(hold, BrowserTakeHold{});
}

TEST(TakeEnd, ReadsOnlyValidReports) {
  struct Case {
    std::string report;
    std::optional<TakeEnd> take;
  };
  using R = TakeEnd::Reason;
  // A limit report needs minutes from 1 to 600, truncated to a whole number, so 90.7 reads as 90.
  // A microphone report does not check that range: 9999 passes and a missing value becomes 0. Both
  // need "more" to be a real boolean, so 1 is refused, and the reason is case-sensitive. Anything
  // but an object gives no result.
  const std::vector<Case> cases = {
      {R"({"reason": "limit", "minutes": 90, "more": true})", TakeEnd{R::limit, 90, true}},
      {R"({"reason": "limit", "minutes": 600, "more": false})", TakeEnd{R::limit, 600, false}},
      {R"({"reason": "limit", "minutes": 1, "more": false})", TakeEnd{R::limit, 1, false}},
      {R"({"reason": "limit", "minutes": 90.7, "more": false})", TakeEnd{R::limit, 90, false}},
      {R"({"reason": "limit", "minutes": 0, "more": true})", std::nullopt},
      {R"({"reason": "limit", "minutes": 601, "more": true})", std::nullopt},
      {R"({"reason": "limit", "minutes": -5, "more": true})", std::nullopt},
      {R"({"reason": "limit", "minutes": true, "more": true})", std::nullopt},
      {R"({"reason": "limit", "minutes": "90", "more": true})", std::nullopt},
      {R"({"reason": "limit", "more": true})", std::nullopt},
      {R"({"reason": "limit", "minutes": 90})", std::nullopt},
      {R"({"reason": "microphone", "more": false})", TakeEnd{R::microphone, 0, false}},
      {R"({"reason": "microphone", "minutes": 9999, "more": true})", TakeEnd{R::microphone, 9999, true}},
      {R"({"reason": "microphone"})", std::nullopt},
      {R"({"reason": "microphone", "more": 1})", std::nullopt},
      {R"({"reason": "Microphone", "more": true})", std::nullopt},
      {R"({"reason": "storage", "more": true})", std::nullopt},
      {R"({"more": true})", std::nullopt},
      {R"(["microphone"])", std::nullopt},
      {R"("microphone")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(TakeEnd::from(Json::parse(c.report)), c.take);
  }
}

TEST(TakeEnd, Texts) {
  // The limit title takes its number from the minutes in the report, while the microphone wording
  // mentions none.
  TakeEnd limit{TakeEnd::Reason::limit, 90, true};
  EXPECT_EQ(limit.title(), "Recording finished at the 90-minute limit");
  EXPECT_EQ(limit.body(), "What was captured is saved.");
  EXPECT_EQ(limit.menuLine(), "Recording finished at the 90-minute limit");
  TakeEnd mic{TakeEnd::Reason::microphone, 0, false};
  EXPECT_EQ(mic.title(), "Your microphone disconnected");
  EXPECT_EQ(mic.body(), "Recording stopped. What was captured is saved.");
  EXPECT_EQ(mic.menuLine(), "Microphone disconnected · recording stopped");
  EXPECT_EQ(rawValue(TakeEnd::Reason::limit), "limit");
  EXPECT_EQ(rawValue(TakeEnd::Reason::microphone), "microphone");
}

TEST(MeetingTakeLink, ATakeBelongsToTheAppsOfTheNudgeThatStartedIt) {
  MeetingTakeLink link;
  link.nudgeStarted(zoom);
  // Beginning to record confirms the pending start: the apps stay and the pending flag is cleared,
  // which is why letting go afterwards has no effect.
  link.recordingBegan();
  EXPECT_EQ(link, (MeetingTakeLink{zoom, false}));
  link.startLetGo();  // the take already runs: nothing to let go
  EXPECT_EQ(link.apps, zoom);
  // takeEnded hands the apps over once and clears them, so a second call returns an empty set.
  EXPECT_EQ(link.takeEnded(), zoom);
  EXPECT_EQ(link.takeEnded(), AppSet{});

  // A recording that no nudge started belongs to no meeting app.
  link.apps = zoom;
  // No start is pending here, so the leftover apps are dropped; otherwise a recording started by
  // hand would be tied to an earlier meeting.
  link.recordingBegan();
  EXPECT_EQ(link, MeetingTakeLink{});

  link.nudgeStarted(zoom);
  link.startLetGo();
  EXPECT_EQ(link, MeetingTakeLink{});
}

TEST(RecordingActivityGate, ChangesOnlyOnEdges) {
  RecordingActivityGate gate;
  // Begin and end are each reported once per change. A repeated value gives none, so a caller can
  // pass in every report without starting or ending the activity twice.
  const std::vector<std::pair<bool, RecordingActivityChange>> steps = {
      {false, RecordingActivityChange::none}, {true, RecordingActivityChange::begin},
      {true, RecordingActivityChange::none},  {false, RecordingActivityChange::end},
      {false, RecordingActivityChange::none},
  };
  for (const auto& [recording, change] : steps) {
    EXPECT_EQ(gate.update(recording), change);
    EXPECT_EQ(gate.active, recording);
  }
}

// Sets a quiet time as well as the tracked apps, so that comparing whole states shows whether the
// running end detection was kept or reset.
MeetingEndState trackingZoom() {
  MeetingEndState end;
  end.begin(zoom);
  end.quietSince = t0;
  return end;
}

TEST(LetGoOfUnrecordedStart, OnlyAPendingStartIsLetGo) {
  MeetingTakeLink link;
  link.nudgeStarted(zoom);
  auto end = trackingZoom();
  // True means that a start was dropped, and the end tracking begun with it goes too. A link whose
  // take is already running is refused, and both arguments stay untouched.
  EXPECT_TRUE(letGoOfUnrecordedStart(link, end));
  EXPECT_EQ(link, MeetingTakeLink{});
  EXPECT_EQ(end, MeetingEndState{});

  MeetingTakeLink running{zoom, false};
  end = trackingZoom();
  EXPECT_FALSE(letGoOfUnrecordedStart(running, end));
  EXPECT_EQ(running, (MeetingTakeLink{zoom, false}));
  EXPECT_EQ(end, trackingZoom());
}

TEST(RecorderChanged, FollowsTheRecorderBetweenReports) {
  struct Case {
    const char* name;
    bool wasRecording, recording, wasOpen, open;
    MeetingTakeLink link;
    // The result is true only when the recorder closes while a nudge's start is still pending,
    // that is, when nothing was recorded.
    bool answer;
    MeetingTakeLink linkAfter;
    // End tracking stops when recording falls from true to false, or when a pending start is
    // abandoned. A recorder that closes after its take has ended does not touch it.
    bool endStops;
  };
  const MeetingTakeLink pending{zoom, true};
  const MeetingTakeLink running{zoom, false};
  // A stopped recording keeps its link, so that takeEnded can still return the apps afterwards. A
  // recording that begins with no start pending loses the link, because no nudge asked for it.
  const std::vector<Case> cases = {
      {"nudge take opens", false, false, false, true, pending, false, pending, false},
      {"nudge take starts recording", false, true, true, true, pending, false, running, false},
      {"manual take starts recording", false, true, true, true, running, false, MeetingTakeLink{}, false},
      {"recording goes on", true, true, true, true, running, false, running, false},
      {"recording stops", true, false, true, true, running, false, running, true},
      {"recorder closes after a take", false, false, true, false, running, false, running, false},
      {"nudge take abandoned unrecorded", false, false, true, false, pending, true, MeetingTakeLink{}, true},
      {"manual open and close", false, false, true, false, MeetingTakeLink{}, false, MeetingTakeLink{}, false},
      {"recording and recorder end together", true, false, true, false, running, false, running, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = c.link;
    auto end = trackingZoom();
    EXPECT_EQ(recorderChanged(c.wasRecording, c.recording, c.wasOpen, c.open, link, end), c.answer);
    EXPECT_EQ(link, c.linkAfter);
    EXPECT_EQ(end, c.endStops ? MeetingEndState{} : trackingZoom());
  }
}

TEST(CaptureFields, AStatusReadIsStoredAndAFailedReadKeepsThePreviousValues) {
  CaptureFields f;
  EXPECT_TRUE(f.statusReadStarted(false, t0));
  // The result says whether a new read should be sent. Only one runs at a time, so this request is
  // refused, its check is added to the running read, and the read time stays at t0.
  EXPECT_FALSE(f.statusReadStarted(true, t0 + 1));  // the read in flight serves and owes the check
  EXPECT_EQ(f.captureReadAt, t0);
  EXPECT_TRUE(f.capturePolling);

  Json answer = status(
      R"({"no_plan": true, "plan_end": "free", "cannot_record": "workspace", "source": "browser", "state": "idle"})");
  // True because the second request asked for a check while the read was in flight.
  EXPECT_TRUE(f.statusAnswered(answer, t0 + 2));
  EXPECT_FALSE(f.capturePolling);
  EXPECT_TRUE(f.captureKnown);
  EXPECT_TRUE(f.captureNoPlan);
  EXPECT_EQ(f.capturePlanEnded, "free");
  EXPECT_EQ(f.pageCannotRecord, "workspace");
  EXPECT_TRUE(f.pageRefusesRecording());
  EXPECT_FALSE(f.remoteCapture);
  EXPECT_FALSE(f.tookSinceOpen);

  EXPECT_TRUE(f.statusReadStarted(false, t0 + 3));
  // A failed read withdraws only the claim that the status is current. The last answer and the
  // limits taken from it stay, so a brief outage does not lift a refusal to record.
  EXPECT_FALSE(f.statusAnswered(std::nullopt, t0 + 4));
  EXPECT_FALSE(f.captureKnown);
  EXPECT_EQ(f.captureStatus, answer);
  EXPECT_TRUE(f.captureNoPlan);
  EXPECT_EQ(f.pageCannotRecord, "workspace");

  // Those values belong to the account, so unlike a failed read this clears them.
  f.forgetAccount();
  EXPECT_EQ(f.captureStatus, Json::object());
  EXPECT_FALSE(f.captureNoPlan);
  EXPECT_EQ(f.capturePlanEnded, std::nullopt);
  EXPECT_FALSE(f.pageRefusesRecording());
}

TEST(CaptureFields, APageResetForgetsTheReadInFlight) {
  CaptureFields f;
  f.statusReadStarted(true, t0);
  f.forgetStatusReads();
  EXPECT_FALSE(f.capturePolling);
  EXPECT_EQ(f.captureReadAt, std::nullopt);
  // Without the reset this would be refused, as the earlier read was never answered.
  EXPECT_TRUE(f.statusReadStarted(false, t0 + 1));
  EXPECT_FALSE(f.statusAnswered(Json::object(), t0 + 2));  // the forgotten check is not owed any more
}

// The controller's handling of a recorder report, as far as the capture
// record goes: the report's values, then the follow-ups.
struct Recorder {
  CaptureFields f;
  MeetingEndState end;

  bool report(bool open, bool recording, bool paused, int elapsed) {
    // The previous values must be taken before the fields are overwritten, because recorderChanged
    // works from the difference between the two reports.
    bool wasRecording = f.captureRecording;
    bool wasOpen = f.capturePending;
    f.capturePending = open;
    f.captureRecording = recording;
    f.capturePaused = paused;
    f.captureElapsed = elapsed;
    // A sign of life from the recorder, or a failure, ends the waiting period, which then no
    // longer has to run its 60 s.
    if (f.capturePending || f.captureRecording || f.captureFailed) f.captureStarting.clear();
    f.activityGate.update(f.captureRecording);
    // The link and the end tracking are passed by reference and may be changed here; the result
    // tells whether an unrecorded start was let go.
    return recorderChanged(wasRecording, f.captureRecording, wasOpen, f.capturePending, f.meetingTake, end);
  }

  WindowStatus window() const {
    WindowStatus s;
    s.known = f.captureKnown;
    // Opening depends on whether there has been an answer at all, not on whether the status is
    // known, so a failed first read counts as an interruption.
    s.opening = !f.captureAnswered;
    // The stored status outlives a failed read, so its offline flag counts only while the status
    // is known.
    s.offline = f.captureKnown && captureSaysOffline(f.captureStatus);
    s.recording = f.captureRecording;
    s.paused = f.capturePaused;
    s.elapsed = f.captureElapsed;
    s.inBrowser = f.remoteCapture;
    s.recorderOpen = f.remoteCapture || f.capturePending;
    s.canRecord = !(f.captureKnown && f.captureNoPlan) && !f.pageCannotRecord;
    return s;
  }

  // Runs one complete read, with a check requested and the answer arriving 0.2 s later.
  void read(const std::string& answer, TimeSeconds now) {
    f.statusReadStarted(true, now);
    f.statusAnswered(Json::parse(answer), now + 0.2);
  }
};

TEST(CaptureWalk, ANudgedRecordingStartsPausesEndsAndIsSent) {
  Recorder r;
  // Before the first answer the window says it is opening, not that the connection broke.
  EXPECT_EQ(r.window().line(), "Opening Parlune…");
  {
    Recorder failed;
    failed.f.statusReadStarted(true, t0);
    failed.f.statusAnswered(std::nullopt, t0 + 4);
    EXPECT_EQ(failed.window().line(), "Connection interrupted · check your session window");
  }
  // As long as no status is known a nudge is blocked, even though nothing is recording.
  EXPECT_TRUE(captureBlocksNudge(false, false, r.f.captureKnown, false, false));

  r.read(R"({"state": "idle", "source": "desktop", "waiting": 0})", t0);
  EXPECT_EQ(r.window().line(), "Ready for your next speaking moment");
  EXPECT_FALSE(captureBlocksNudge(r.f.capturePending, r.f.remoteCapture, r.f.captureKnown, r.f.captureNoPlan,
                                  r.f.pageRefusesRecording()));

  // A nudge for the call is accepted; the page has not answered yet.
  r.f.meetingTake.nudgeStarted(zoom);
  r.f.captureStarting.begin(t0 + 10);
  r.end.begin(zoom);
  EXPECT_TRUE(r.f.captureStarting.active(t0 + 12));

  EXPECT_FALSE(r.report(true, false, false, 0));
  // t0 + 12 is well inside the 60 s window begun at t0 + 10, so it is the opening recorder that
  // ended the wait.
  EXPECT_FALSE(r.f.captureStarting.active(t0 + 12));
  EXPECT_EQ(r.window().line(), "Session open · finish or save in its window");
  EXPECT_TRUE(captureBlocksNudge(r.f.capturePending, r.f.remoteCapture, r.f.captureKnown, r.f.captureNoPlan,
                                 r.f.pageRefusesRecording()));

  EXPECT_FALSE(r.report(true, true, false, 0));
  // Recording has begun, so the start is no longer pending, but the take still belongs to the
  // meeting app.
  EXPECT_EQ(r.f.meetingTake, (MeetingTakeLink{zoom, false}));
  EXPECT_TRUE(r.f.activityGate.active);
  EXPECT_EQ(r.end.tracked, zoom);

  r.read(R"({"state": "recording", "source": "desktop", "elapsed": 64})", t0 + 75);
  EXPECT_FALSE(r.f.remoteCapture);
  // Differs from the 64 in the status, which shows that the window line takes its time from the
  // recorder's own count: 65 s is 1:05.
  r.f.captureElapsed = 65;
  EXPECT_EQ(r.window().line(), "Listening · 1:05 · desktop");

  EXPECT_FALSE(r.report(true, true, true, 130));
  EXPECT_EQ(r.window().line(), "Paused · 2:10 · desktop");

  // The connection drops; the take is kept on this machine.
  r.read(R"({"offline": true, "state": "recording", "source": "desktop", "elapsed": 140})", t0 + 150);
  // Again the report's 150 s, shown as 2:30, wins over the 140 in the offline status.
  EXPECT_FALSE(r.report(true, true, false, 150));
  EXPECT_EQ(r.window().line(), "Listening · 2:30 · saved on this computer");

  // The take reaches its limit and ends by itself.
  EXPECT_FALSE(r.report(true, false, false, 5400));
  EXPECT_FALSE(r.f.activityGate.active);
  EXPECT_EQ(r.end, MeetingEndState{});
  auto take = TakeEnd::from(Json::parse(R"({"reason": "limit", "minutes": 90, "more": true})"));
  ASSERT_TRUE(take);
  EXPECT_EQ(r.f.meetingTake.takeEnded(), zoom);
  r.f.takeEndLine = take->menuLine();
  EXPECT_EQ(r.f.takeEndLine, "Recording finished at the 90-minute limit");

  // The recorder closes while the take is still sending.
  r.f.pageLiveCapture.sending = true;
  // The link was emptied by takeEnded, so this close is not mistaken for an abandoned start.
  EXPECT_FALSE(r.report(false, false, false, 0));
  EXPECT_TRUE(r.f.pageLiveCapture.active());
  r.read(R"({"offline": true, "state": "idle", "source": "desktop", "waiting": 1})", t0 + 5500);
  EXPECT_EQ(waitingToSendLine(captureWaitingCount(r.f.captureStatus)), "1 recording waiting to send");
  EXPECT_EQ(r.window().line(), "Can’t reach Parlune · recording still works");

  // Back online, the take is sent.
  r.read(R"({"state": "idle", "source": "desktop", "waiting": 0})", t0 + 5600);
  // The sending state is cleared by its own reset here; the waiting count comes from the status,
  // and a count of zero gives no line at all.
  r.f.pageLiveCapture.reset();
  EXPECT_EQ(waitingToSendLine(captureWaitingCount(r.f.captureStatus)), std::nullopt);
  EXPECT_FALSE(r.f.pageLiveCapture.active());
  EXPECT_EQ(r.window().line(), "Ready for your next speaking moment");
}

TEST(CaptureWalk, ABrowserRecordingSurvivesAnOfflineSpell) {
  CaptureFields f;
  f.statusReadStarted(true, t0);
  f.statusAnswered(status(browserRecording), t0);
  EXPECT_TRUE(f.remoteCapture);
  EXPECT_TRUE(f.tookSinceOpen);

  f.statusReadStarted(true, t0 + 3);
  f.statusAnswered(status(offline), t0 + 3);
  EXPECT_TRUE(f.remoteCapture);
  // 42 s at the sighting plus 13 s since then.
  EXPECT_EQ(f.browserHold.activity(t0 + 13), (BrowserActivity{false, 55}));

  // While the hold lasts, a status read that fails changes nothing.
  f.statusReadStarted(true, t0 + 6);
  f.statusAnswered(std::nullopt, t0 + 6);
  EXPECT_TRUE(f.remoteCapture);

  EXPECT_FALSE(f.browserHold.microphone(false, false, t0 + 9));
  // Silence began at t0 + 9, so ten seconds later the hold is over.
  EXPECT_TRUE(f.browserHold.microphone(false, false, t0 + 19));
  f.statusReadStarted(true, t0 + 21);
  f.statusAnswered(status(offline), t0 + 21);
  // The offline answer still names a browser recording, but with the hold gone there is no known
  // one to keep, so the app stops showing it.
  EXPECT_FALSE(f.remoteCapture);
}

}  // namespace
}  // namespace parlune
