// The menu's status line and the entries under it, gathered from the
// controller's state whenever anything they show may have changed.
#include "main/parlune_desktop.h"
#include "main/recording_control.h"
#include "menubar/menu_model.h"
#include "menubar/menu_status.h"
#include "nudge/meeting_settings.h"

namespace parlune {

// Takes one reading of the controller and writes it to four rows of the status menu and to the
// tool tip. The status line is composed by MenuStatus from the fields filled here, while the other
// three rows get their text and visibility directly. Each row is addressed by its command name. A
// remote recording counts as an open recorder but hides the details and the pause row of a local
// one.
void ParluneDesktop::updateMenuStatus() {
  const CaptureActivity activity = captureActivity();
  const TimeSeconds t = now();
  const MicrophoneAuthorization microphone = platform.microphone.status();

  MenuStatus status;
  status.signedIn = signedIn();
  status.recording = activity.active;
  status.paused = activity.paused;
  status.elapsed = activity.elapsed;
  status.recorderOpen = capturePending || remoteCapture;
  status.takeEnded = takeEndLine;
  status.resultReady = windowState.resultReady;
  // Until the page has reported its capture state, these fields keep their MenuStatus defaults.
  if (captureKnown) {
    status.noPlan = captureNoPlan;
    status.planEnded = capturePlanEnded;
    status.cannotRecord = pageCannotRecord;
  }
  // False in one case: the page is loaded but its capture state is still unknown. A page that has
  // not loaded is described by the unreachable, not started and stopped fields instead.
  status.connected = captureKnown || !loaded;
  status.offline = captureKnown && captureSaysOffline(captureStatus) && !remoteCapture;
  status.nudgesOn = !platform.preferences.boolForKey(MeetingKey::promptsDisabled);
  status.detecting = detectionAvailable;
  status.snoozed = state.snoozed(t);
  status.liveLine = remoteCapture ? std::nullopt : captureLiveLine;
  status.unreachable = pageUnreachable();
  status.notStarted = pageNotStarted();
  status.stopped = pageStopped();
  status.micOff = microphone == MicrophoneAuthorization::restricted || microphone == MicrophoneAuthorization::denied;
  status.endUnclear = captureRecording && !remoteCapture && endState.endUnclear;

  const std::string line = status.line();
  MenuEntry statusEntry;
  statusEntry.id = std::string(menuBarCommandName(MenuBarCommand::status));
  // The toolkit shows the line feeds of the wrapped form as separate rows.
  statusEntry.title = menuLineBreaks(line);
  statusEntry.enabled = false;
  platform.statusItem.updateEntry(statusEntry);
  platform.statusItem.setToolTip(line);

  // An unknown capture state counts as zero waiting recordings.
  const std::optional<std::string> waiting = waitingToSendLine(captureKnown ? captureWaitingCount(captureStatus) : 0);
  MenuEntry waitingEntry;
  waitingEntry.id = std::string(menuBarCommandName(MenuBarCommand::waiting));
  waitingEntry.title = waiting.value_or("");
  waitingEntry.visible = waiting.has_value();
  platform.statusItem.updateEntry(waitingEntry);

  MenuEntry nudges;
  nudges.id = std::string(menuBarCommandName(MenuBarCommand::pauseNudges));
  // Uses the snooze value already read for the status line, so the two rows agree even if the
  // pause runs out in between.
  nudges.title = nudgePauseTitle(status.snoozed);
  platform.statusItem.updateEntry(nudges);

  MenuEntry pause;
  pause.id = std::string(menuBarCommandName(MenuBarCommand::pauseRecording));
  pause.title = recordingPauseTitle(capturePaused);
  pause.visible = captureRecording && !remoteCapture;
  platform.statusItem.updateEntry(pause);
}

}  // namespace parlune
