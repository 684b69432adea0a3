#pragma once

// The one picture of the page's recorder that every other component reads:
// what the recorder reported, what the status reads said, the browser hold,
// the start mark and the meeting's take. Its fields are private; the others
// read them through `fields()` and the named predicates, and change them only
// through the operations below.

#include <optional>
#include <string>

#include "core/json.h"
#include "core/types.h"
#include "main/recording_control.h"
#include "main/recording_page_messages.h"
#include "page/capture_model.h"

namespace parlune {

class RecorderPicture {
 public:
  const CaptureFields& fields() const { return fields_; }

  // --- Predicates -----------------------------------------------------------
  // The page's recorder records a take.
  bool recording() const { return fields_.captureRecording; }
  // The page's recorder is open (recording or not).
  bool recorderOpen() const { return fields_.capturePending; }
  // A recording runs in a browser tab of the same account.
  bool inBrowser() const { return fields_.remoteCapture; }
  // A recording window is open, here or in a browser.
  bool windowOpen() const { return recorderOpen() || inBrowser(); }
  // Recording, open here or in a browser: no start nudge and no quick check.
  bool busy() const { return recording() || recorderOpen() || inBrowser(); }
  // Busy, or the page still holds or sends a take.
  bool busyOrLive() const { return busy() || fields_.pageLiveCapture.active(); }
  // The start nudge may not show while this holds.
  bool blocksNudge() const;
  // The page gave a reason it cannot record that the user can act on.
  bool refusesRecording() const { return fields_.pageRefusesRecording(); }
  // The last status read said the plan allows no recording.
  bool knownNoPlan() const { return fields_.captureKnown && fields_.captureNoPlan; }
  // A nudge's start is under way (until the recorder opens).
  bool starting(TimeSeconds now) const { return fields_.captureStarting.active(now); }
  // What the window, the menu and the icon show of the recording.
  CaptureActivity activity(TimeSeconds now) const { return captureActivityOf(fields_, now); }

  // --- Recorder reports -----------------------------------------------------
  // Stores a recorder report; gives whether the recorder recorded and was
  // open before it.
  struct Before {
    bool recording = false;
    bool open = false;
  };
  Before apply(const RecorderReport& report);
  void setSending(bool sending) { fields_.pageLiveCapture.sending = sending; }
  // After each report: the start mark ends once the recorder answers.
  void recorderAnswered();
  // A take seen since the recorder opened is noted. Gives whether a take was
  // made while the recorder was open that has just closed (the notification
  // question may follow).
  bool noteTake(Before before);
  // Follows the meeting's take from one report to the next: true when a
  // nudge's take was abandoned before it recorded.
  bool takeChanged(Before before, MeetingEndState& end) {
    return recorderChanged(before.recording, recording(), before.open, recorderOpen(), fields_.meetingTake, end);
  }
  // The recorder closed at the last inspection: whether a take was made since
  // it opened, forgetting it.
  bool takeSinceOpen() {
    const bool took = fields_.tookSinceOpen;
    fields_.tookSinceOpen = false;
    return took;
  }

  // --- Status reads ---------------------------------------------------------
  bool statusReadStarted(bool inspect, TimeSeconds now) { return fields_.statusReadStarted(inspect, now); }
  bool statusAnswered(const std::optional<Json>& answer, TimeSeconds now) {
    return fields_.statusAnswered(answer, now);
  }
  void forgetStatusReads() { fields_.forgetStatusReads(); }
  void clearReadChecks() { fields_.captureReadChecks.reset(); }
  // The web process ended: what the status reads said is gone with it.
  void forgetStatus();

  // --- Browser hold ---------------------------------------------------------
  // A browser on the microphone (or unsure): true when the hold changed, and
  // then whether a browser recording is open follows it.
  bool browserMicrophone(bool onMicrophone, bool unsure, TimeSeconds now);
  void browserSignedIn(const std::optional<std::string>& account) { fields_.browserHold.signedIn(account); }

  // --- Starting and the meeting's take -------------------------------------
  // A nudge starts a recording: the start mark is set; gives how long the
  // start may take.
  std::optional<double> beginStart(TimeSeconds now) {
    fields_.captureStarting.begin(now);
    return fields_.captureStarting.remaining(now);
  }
  void clearStart() { fields_.captureStarting.clear(); }
  // The nudge's recording of `apps` begins.
  void nudgeStarted(const AppSet& apps) {
    fields_.meetingTake.nudgeStarted(apps);
    fields_.captureFailed = false;
  }
  void clearTake() { fields_.meetingTake.clear(); }
  // A take ended by itself: the meeting apps it belonged to (none when it was not a meeting's).
  AppSet takeEnded() { return fields_.meetingTake.takeEnded(); }
  // A start that never recorded lets go of the meeting.
  bool letGoOfStart(MeetingEndState& end) { return letGoOfUnrecordedStart(fields_.meetingTake, end); }

  // --- What is shown --------------------------------------------------------
  void setTakeEndLine(std::optional<std::string> line) { fields_.takeEndLine = std::move(line); }
  void setRecordAvailable(bool available) { fields_.recordAvailable = available; }
  RecordingActivityChange updateActivity() { return fields_.activityGate.update(recording()); }

  // A whole picture at once: fixtures and benchmarks start from one.
  void restore(CaptureFields picture) { fields_ = std::move(picture); }

  // --- Resets ---------------------------------------------------------------
  // The recorder back to closed (a page reset).
  void resetRecorder() { fields_.resetRecorder(); }
  // What the page told about the account and its recordings is forgotten.
  void forgetAccount() { fields_.forgetAccount(); }

 private:
  CaptureFields fields_;
};

}  // namespace parlune
