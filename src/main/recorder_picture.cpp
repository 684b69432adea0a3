/*
 * Folds recorder reports, status reads and the browser hold into one set of fields. For a report,
 * apply must run first: it returns the state it overwrites, which noteTake needs to tell that a
 * take has just begun or the recorder has just closed.
 */
#include "main/recorder_picture.h"

#include "page/capture_status.h"

namespace parlune {

bool RecorderPicture::blocksNudge() const {
  return captureBlocksNudge(fields_.capturePending, fields_.remoteCapture, fields_.captureKnown, fields_.captureNoPlan,
                            fields_.pageCannotRecord.has_value());
}

RecorderPicture::Before RecorderPicture::apply(const RecorderReport& report) {
  const Before before{fields_.captureRecording, fields_.capturePending};
  fields_.capturePending = report.busy;
  fields_.captureRecording = report.recording;
  fields_.captureFailed = report.failed;
  if (report.full) {
    fields_.captureElapsed = report.elapsed;
    fields_.capturePaused = report.paused;
    fields_.pageLiveCapture.takeOpen = report.live;
    fields_.captureLiveLine = report.liveLine;
  } else {
    fields_.captureLiveLine.reset();
  }
  return before;
}

void RecorderPicture::recorderAnswered() {
  // A failure counts as an answer too, so a failed start does not stay marked as starting.
  if (fields_.capturePending || fields_.captureRecording || fields_.captureFailed) fields_.captureStarting.clear();
}

bool RecorderPicture::noteTake(Before before) {
  if (fields_.captureRecording) {
    fields_.captureTook = true;
    fields_.tookSinceOpen = true;
    // Only the report that begins a take clears the old end line; later reports of the same take
    // leave it.
    if (!before.recording) fields_.takeEndLine.reset();
  }
  bool closedAfterTake = false;
  if (before.open && !fields_.capturePending) {
    // Read before the reset below, so one take gives true for one close and not for the next.
    closedAfterTake = fields_.captureTook;
    fields_.captureTook = false;
  }
  return closedAfterTake;
}

void RecorderPicture::forgetStatus() {
  fields_.captureStatus = Json::object();
  fields_.captureKnown = false;
  fields_.captureNoPlan = false;
  fields_.capturePlanEnded.reset();
  fields_.pageCannotRecord.reset();
  fields_.remoteCapture = false;
}

bool RecorderPicture::browserMicrophone(bool onMicrophone, bool unsure, TimeSeconds now) {
  if (!fields_.browserHold.microphone(onMicrophone, unsure, now)) return false;
  fields_.remoteCapture = captureInBrowser(fields_.captureStatus);
  return true;
}

}  // namespace parlune
