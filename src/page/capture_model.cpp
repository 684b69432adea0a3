/*
 * Keeps the app's picture of recordings in the page and in a browser, built from pushed recorder
 * reports and polled status reads. CaptureFields brackets each read with statusReadStarted and
 * statusAnswered, which passes the answer to BrowserTakeHold and then derives remoteCapture from
 * it. BrowserTakeHold carries a browser take through an offline spell until microphone checks show
 * it is over. MeetingTakeLink remembers which apps a nudge started a take for, and recorderChanged
 * moves that link along as reports arrive.
 */
#include "page/capture_model.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace parlune {

namespace {

bool recordingState(const std::optional<std::string>& state) { return state == "recording" || state == "paused"; }

}  // namespace

// MARK: CaptureStarting

bool CaptureStarting::active(TimeSeconds now) const { return since && *since <= now && now - *since < limitSeconds; }

std::optional<double> CaptureStarting::remaining(TimeSeconds now) const {
  // The check also guards the dereference below. A start at 100 asked about at 130 gives 30; at
  // 160 it is no longer active and gives nothing.
  if (!active(now)) return std::nullopt;
  return *since + limitSeconds - now;
}

// MARK: BrowserTakeHold

void BrowserTakeHold::reset() {
  // The account must be moved out first, since the assignment below overwrites every field. Losing
  // it would make the next signedIn with the same account look like a change.
  auto kept = std::move(account);
  *this = BrowserTakeHold{};
  account = std::move(kept);
}

void BrowserTakeHold::signedIn(const std::optional<std::string>& newAccount) {
  if (newAccount == account) return;
  reset();
  account = newAccount;
}

void BrowserTakeHold::read(const Json& status, TimeSeconds now) {
  if (captureSaysOffline(status)) {
    // Offline: a recording seen before goes on as far as we can tell; nothing
    // else is learnt from this status.
    if (known && !held) {
      // Paused, elapsed and seenAt keep their values from the last online read, so activity counts
      // on from there. Later offline reads skip this block and leave a running quiet clock alone.
      held = true;
      browserQuietSince.reset();
    }
    return;
  }
  // An answer from a page that is online replaces the assumption, so the hold ends whatever the
  // status says.
  held = false;
  browserQuietSince.reset();
  std::string state = status.is_object() ? jsonString(status, "state").value_or("") : "";
  if (captureInBrowser(status)) {
    known = recordingState(state);
    if (known) {
      paused = state == "paused";
      elapsed = std::max(0, captureIntegerValue(status, "elapsed").value_or(0));
      seenAt = now;
    }
  } else {
    // The old elapsed and seenAt stay behind, but with known false a following offline status
    // cannot start a hold from them.
    known = false;
  }
}

bool BrowserTakeHold::microphone(bool browserOnMicrophone, bool unsure, TimeSeconds now) {
  if (browserOnMicrophone) browserSeenAt = now;
  // Measured from the later of the two sightings; without a browser sighting, seenAt stands in for
  // it.
  bool recentlySeen = now - std::max(seenAt, browserSeenAt.value_or(seenAt)) < unsureSeconds;
  if (browserOnMicrophone || !held || (unsure && recentlySeen)) {
    browserQuietSince.reset();
    return false;
  }
  // The clock starts at the first quiet check, so a hold needs a later check to end: quiet from
  // 100, it is over at a check at 110 or after.
  if (!browserQuietSince) browserQuietSince = now;
  if (now - *browserQuietSince >= quietSeconds) {
    reset();
    return true;
  }
  return false;
}

bool BrowserTakeHold::open(const Json& status) const { return held || captureInBrowser(status); }

std::optional<BrowserActivity> BrowserTakeHold::activity(TimeSeconds now) const {
  if (!held) return std::nullopt;
  if (paused) return BrowserActivity{true, elapsed};
  double since = now - seenAt;
  // With elapsed 90 and seenAt 100, a call at 105.7 counts 5 and reports 95. A clock that went
  // backwards counts 0, and the sum is made in long long so that it cannot overflow before the
  // cap.
  long long counted = since >= 1 ? static_cast<long long>(std::min(since, static_cast<double>(INT_MAX))) : 0;
  return BrowserActivity{false, static_cast<int>(std::min<long long>(elapsed + counted, INT_MAX))};
}

// MARK: TakeEnd

std::string rawValue(TakeEnd::Reason reason) { return reason == TakeEnd::Reason::limit ? "limit" : "microphone"; }

std::optional<TakeEnd> TakeEnd::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto reasonText = jsonString(value, "reason");
  Reason reason;
  if (reasonText == "limit") {
    reason = Reason::limit;
  } else if (reasonText == "microphone") {
    reason = Reason::microphone;
  } else {
    return std::nullopt;
  }
  auto more = jsonBool(value, "more");
  if (!more) return std::nullopt;
  int minutes = captureIntegerValue(value, "minutes").value_or(0);
  // Only a limit report needs its minutes, because title prints them; a microphone report passes
  // with 0 when they are absent.
  if (reason == Reason::limit && (minutes <= 0 || minutes > maxLimitMinutes)) return std::nullopt;
  return TakeEnd{reason, minutes, *more};
}

std::string TakeEnd::title() const {
  if (reason == Reason::limit) return "Recording finished at the " + std::to_string(minutes) + "-minute limit";
  return "Your microphone disconnected";
}

std::string TakeEnd::body() const {
  if (reason == Reason::limit) return "What was captured is saved.";
  return "Recording stopped. What was captured is saved.";
}

std::string TakeEnd::menuLine() const {
  if (reason == Reason::limit) return title();
  return "Microphone disconnected · recording stopped";
}

// MARK: MeetingTakeLink

void MeetingTakeLink::nudgeStarted(const AppSet& meetingApps) {
  apps = meetingApps;
  pending = true;
}

void MeetingTakeLink::recordingBegan() {
  // A pending start claims this recording and keeps its apps. Otherwise apps left from an earlier
  // nudge are dropped, so they are not credited to a recording begun another way.
  if (pending) {
    pending = false;
  } else {
    apps.clear();
  }
}

void MeetingTakeLink::startLetGo() {
  // Once recording has begun, pending is false and the apps belong to the running take, so they
  // must stay.
  if (!pending) return;
  pending = false;
  apps.clear();
}

void MeetingTakeLink::clear() {
  apps.clear();
  pending = false;
}

AppSet MeetingTakeLink::takeEnded() {
  AppSet ended = std::move(apps);
  // A moved-from set has no guaranteed content, so it is emptied explicitly.
  apps.clear();
  return ended;
}

// MARK: RecordingActivityGate

RecordingActivityChange RecordingActivityGate::update(bool recording) {
  // Repeated reports of the same state give none, which keeps begin and end strictly alternating.
  if (recording == active) return RecordingActivityChange::none;
  active = recording;
  return recording ? RecordingActivityChange::begin : RecordingActivityChange::end;
}

// MARK: Recorder changes

bool letGoOfUnrecordedStart(MeetingTakeLink& link, MeetingEndState& end) {
  if (!link.pending) return false;
  link.clear();
  end.begin(AppSet{});
  return true;
}

bool recorderChanged(bool wasRecording, bool recording, bool wasOpen, bool open, MeetingTakeLink& link,
                     MeetingEndState& end) {
  if (wasRecording && !recording) {
    end.begin(AppSet{});
  } else if (!wasRecording && recording) {
    link.recordingBegan();
  }
  // Runs after recordingBegan has cleared pending, so a take that did record is not reported as
  // abandoned when its recorder closes.
  if (wasOpen && !open && link.pending) {
    link.clear();
    end.begin(AppSet{});
    return true;
  }
  return false;
}

// MARK: CaptureFields

bool CaptureFields::statusReadStarted(bool inspect, TimeSeconds now) {
  // Noted before the polling test, so a check asked for during a read in flight is still owed when
  // that read answers.
  captureReadChecks.asked(inspect);
  if (capturePolling) return false;
  capturePolling = true;
  captureReadAt = now;
  return true;
}

bool CaptureFields::statusAnswered(const std::optional<Json>& answer, TimeSeconds now) {
  capturePolling = false;
  captureAnswered = true;
  captureKnown = answer.has_value();
  if (answer) {
    captureStatus = *answer;
    captureNoPlan = captureSaysNoPlan(*answer);
    capturePlanEnded = captureSaysPlanEnded(*answer);
    pageCannotRecord = captureCannotRecordReason(*answer);
    browserHold.read(*answer, now);
  }
  // Must follow browserHold.read, because open looks at the hold as well as the status. Without an
  // answer it works from the last stored status.
  remoteCapture = browserHold.open(captureStatus);
  if (remoteCapture && recordingState(jsonString(captureStatus, "state"))) tookSinceOpen = true;
  return captureReadChecks.answered();
}

void CaptureFields::forgetStatusReads() {
  // With no last read time, captureReadDue reports a read as due at once.
  captureReadAt.reset();
  capturePolling = false;
  captureReadChecks.reset();
}

void CaptureFields::resetRecorder() {
  capturePending = false;
  captureFailed = false;
  captureRecording = false;
  captureTook = false;
  captureElapsed = 0;
  capturePaused = false;
  captureLiveLine.reset();
  pageLiveCapture.reset();
}

// browserHold is not touched here; its own signedIn starts it afresh when the account differs.
void CaptureFields::forgetAccount() {
  captureKnown = false;
  captureNoPlan = false;
  capturePlanEnded.reset();
  pageCannotRecord.reset();
  meetingTake.clear();
  takeEndLine.reset();
  captureStatus = Json::object();
  remoteCapture = false;
}

}  // namespace parlune
