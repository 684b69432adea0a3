#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/types.h"
#include "detection/meeting_end_state.h"
#include "page/capture_status.h"

namespace parlune {

// The page holds an open take or is still sending one.
struct PageLiveCapture {
  bool takeOpen = false;
  bool sending = false;

  bool active() const { return takeOpen || sending; }
  void reset() { *this = PageLiveCapture{}; }
  bool operator==(const PageLiveCapture&) const = default;
};

// A recording start was asked for and no recorder report has confirmed it yet.
struct CaptureStarting {
  static constexpr double limitSeconds = 60;

  std::optional<TimeSeconds> since;

  void begin(TimeSeconds now) { since = now; }
  void clear() { since.reset(); }
  bool active(TimeSeconds now) const;
  std::optional<double> remaining(TimeSeconds now) const;
  bool operator==(const CaptureStarting&) const = default;
};

// Whether an activity check is owed when the status read in flight answers.
struct CaptureReadChecks {
  bool owed = false;

  // Never clears a check already owed.
  void asked(bool check) { owed = owed || check; }
  // Whether a check was owed; none is owed afterwards.
  bool answered() {
    bool was = owed;
    owed = false;
    return was;
  }
  void reset() { owed = false; }
  bool operator==(const CaptureReadChecks&) const = default;
};

// A held browser recording as the activity sees it.
struct BrowserActivity {
  bool paused = false;
  int elapsed = 0;
  bool operator==(const BrowserActivity&) const = default;
};

// A recording the capture status says runs in a browser, kept through a short
// loss of contact: while the page is offline the recording is assumed to go
// on until the browser has left the microphone for a while.
struct BrowserTakeHold {
  // A held recording ends when the browser has been off the microphone this long.
  static constexpr double quietSeconds = 10;
  // With an unreliable microphone reading, a hold lasts this long after the
  // recording or the browser was last seen.
  static constexpr double unsureSeconds = 600;

  std::optional<std::string> account;
  bool known = false;
  bool held = false;
  bool paused = false;
  int elapsed = 0;
  TimeSeconds seenAt = 0;
  std::optional<TimeSeconds> browserQuietSince;
  std::optional<TimeSeconds> browserSeenAt;

  // A different account (absent and present differ) starts afresh.
  void signedIn(const std::optional<std::string>& newAccount);
  // Takes in one capture status.
  void read(const Json& status, TimeSeconds now);
  // Takes in one activity check; true when a held browser recording is over.
  bool microphone(bool browserOnMicrophone, bool unsure, TimeSeconds now);
  // A recording runs, or is held as running, in a browser.
  bool open(const Json& status) const;
  // The held recording's pause state and elapsed seconds, counting up while held.
  std::optional<BrowserActivity> activity(TimeSeconds now) const;

  bool operator==(const BrowserTakeHold&) const = default;

 private:
  void reset();
};

// The page's report that a take ended by itself.
struct TakeEnd {
  enum class Reason { limit, microphone };

  // Longest length limit a report may carry, in minutes.
  static constexpr int maxLimitMinutes = 600;

  Reason reason = Reason::microphone;
  int minutes = 0;
  bool more = false;

  // Reads a report: "reason" ("limit" or "microphone"), "more" (a Boolean) and
  // "minutes" (the limit, 1 to 600, needed for "limit"). Gives nothing for any
  // other value.
  static std::optional<TakeEnd> from(const Json& value);

  std::string title() const;
  std::string body() const;
  std::string menuLine() const;

  bool operator==(const TakeEnd&) const = default;
};

// The raw value of a reason as the page writes it.
std::string rawValue(TakeEnd::Reason reason);

// Links the current or next take to the meeting apps whose nudge started it,
// so that ending the take can release or re-arm those apps.
struct MeetingTakeLink {
  AppSet apps;
  bool pending = false;

  // A nudge started a take for these apps.
  void nudgeStarted(const AppSet& meetingApps);
  // A recording began: it runs for the nudge's apps, or for none when no nudge started it.
  void recordingBegan();
  // A nudge's start was let go before it recorded.
  void startLetGo();
  void clear();
  // The take's apps; the link holds none afterwards.
  AppSet takeEnded();

  bool operator==(const MeetingTakeLink&) const = default;
};

enum class RecordingActivityChange { begin, end, none };

// Whether the system activity that keeps the app running while recording is held.
struct RecordingActivityGate {
  bool active = false;

  RecordingActivityChange update(bool recording);
  bool operator==(const RecordingActivityGate&) const = default;
};

// Lets go of a nudge's start that never recorded: the link is cleared and the
// meeting end tracking stops. True when there was such a start.
bool letGoOfUnrecordedStart(MeetingTakeLink& link, MeetingEndState& end);

// Follows the recorder from one report to the next. True when a nudge's take
// was abandoned before it recorded (the caller stops its quiet-start watch).
bool recorderChanged(bool wasRecording, bool recording, bool wasOpen, bool open, MeetingTakeLink& link,
                     MeetingEndState& end);

// The controller's picture of the page's recorder: what the recorder reports
// push and what the status reads pull. One value record, so the controller
// holds one field and every reader sees the same picture.
struct CaptureFields {
  // Recorder reports.
  bool captureRecording = false;
  bool capturePending = false;
  bool captureFailed = false;
  int captureElapsed = 0;
  bool capturePaused = false;
  std::optional<std::string> captureLiveLine;
  PageLiveCapture pageLiveCapture;
  bool captureTook = false;
  bool tookSinceOpen = false;

  // Status reads.
  Json captureStatus = Json::object();
  bool captureKnown = false;
  // Whether any status read has been answered (or failed) since launch:
  // until then the window says it is opening, not that the connection broke.
  bool captureAnswered = false;
  bool captureNoPlan = false;
  std::optional<std::string> capturePlanEnded;
  std::optional<std::string> pageCannotRecord;
  BrowserTakeHold browserHold;
  bool remoteCapture = false;
  bool capturePolling = false;
  CaptureReadChecks captureReadChecks;
  std::optional<TimeSeconds> captureReadAt;

  // Starting, takes and the system activity.
  CaptureStarting captureStarting;
  MeetingTakeLink meetingTake;
  std::optional<std::string> takeEndLine;
  RecordingActivityGate activityGate;
  bool recordAvailable = true;

  // The page gave a reason it cannot record that the user can act on.
  bool pageRefusesRecording() const { return cannotRecordLine(pageCannotRecord).has_value(); }

  // A status read started now; false when one is already in flight (it will
  // serve, running the check if one is owed).
  bool statusReadStarted(bool inspect, TimeSeconds now);
  // Stores the answer of the status read in flight, or its absence: without
  // an answer only `captureKnown` changes. Gives whether an activity check is
  // owed now.
  bool statusAnswered(const std::optional<Json>& answer, TimeSeconds now);
  // The page changed: reads in flight are forgotten and the next tick reads at once.
  void forgetStatusReads();
  // The recorder's reported state back to closed.
  void resetRecorder();
  // What the page told about the account and its recordings is forgotten.
  void forgetAccount();
};

}  // namespace parlune
