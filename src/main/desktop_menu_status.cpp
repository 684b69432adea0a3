// The menu's status line and the entries under it, gathered from the
// controller's state whenever anything they show may have changed.
#include "main/parlune_desktop.h"
#include "main/recording_control.h"
#include "menubar/menu_model.h"
#include "menubar/menu_status.h"
#include "nudge/meeting_settings.h"

namespace parlune {

// Redraws the tray's status line, its tooltip and the rows for waiting recordings, nudges and
// pausing. The controller's state is gathered into one MenuStatus, whose line() gives the text,
// and each row then goes to the tray as its own entry. No earlier values are compared, so a caller
// need not say what changed.
void ParluneDesktop::updateMenuStatus() {
  const CaptureActivity activity = captureActivity();
  const TimeSeconds t = now();
  const MicrophoneAuthorization microphone = platform.microphone.status();

  const CaptureFields& f = capture();
  MenuStatus status;
  status.signedIn = signedIn();
  status.recording = activity.active;
  status.paused = activity.paused;
  status.elapsed = activity.elapsed;
  status.recorderOpen = recorder_.windowOpen();
  status.takeEnded = f.takeEndLine;
  status.resultReady = window_.state().resultReady;
  // Until the capture status is known, these fields keep their MenuStatus defaults.
  if (f.captureKnown) {
    status.noPlan = f.captureNoPlan;
    status.planEnded = f.capturePlanEnded;
    status.cannotRecord = f.pageCannotRecord;
  }
  // A page that has not loaded yet counts as connected; only a loaded page without a known status
  // does not.
  status.connected = f.captureKnown || !page_.loaded();
  status.offline = f.captureKnown && captureSaysOffline(f.captureStatus) && !f.remoteCapture;
  status.nudgesOn = !platform.preferences.boolForKey(MeetingKey::promptsDisabled);
  status.detecting = detection_.available();
  status.snoozed = detection_.meeting().snoozed(t);
  status.liveLine = f.remoteCapture ? std::nullopt : f.captureLiveLine;
  status.unreachable = pageUnreachable();
  status.notStarted = pageNotStarted();
  status.stopped = pageStopped();
  // A permission that is neither restricted nor denied, such as one not yet asked for, does not
  // count as off.
  status.micOff = microphone == MicrophoneAuthorization::restricted || microphone == MicrophoneAuthorization::denied;
  status.endUnclear = recorder_.recording() && !recorder_.inBrowser() && meetingEnd_.end().endUnclear;

  const std::string line = status.line();
  MenuEntry statusEntry;
  statusEntry.id = std::string(menuBarCommandName(MenuBarCommand::status));
  // The toolkit shows the line feeds of the wrapped form as separate rows.
  statusEntry.title = menuLineBreaks(line);
  statusEntry.enabled = false;
  tray_.update(statusEntry);
  tray_.setToolTip(line);

  // An unknown status counts as zero waiting recordings.
  const std::optional<std::string> waiting =
      waitingToSendLine(f.captureKnown ? captureWaitingCount(f.captureStatus) : 0);
  MenuEntry waitingEntry;
  waitingEntry.id = std::string(menuBarCommandName(MenuBarCommand::waiting));
  waitingEntry.title = waiting.value_or("");
  waitingEntry.visible = waiting.has_value();
  tray_.update(waitingEntry);

  MenuEntry nudges;
  nudges.id = std::string(menuBarCommandName(MenuBarCommand::pauseNudges));
  // Uses the same snoozed value as the status line, so the two agree even if the pause runs out
  // meanwhile.
  nudges.title = nudgePauseTitle(status.snoozed);
  tray_.update(nudges);

  MenuEntry pause;
  pause.id = std::string(menuBarCommandName(MenuBarCommand::pauseRecording));
  pause.title = recordingPauseTitle(f.capturePaused);
  pause.visible = recorder_.recording() && !recorder_.inBrowser();
  tray_.update(pause);
}

}  // namespace parlune
