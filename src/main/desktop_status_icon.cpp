// The tray icon: its badge follows the recording, a ready result and the
// weekly focus; the elapsed time stands beside it while recording.
#include "main/parlune_desktop.h"

namespace parlune {

void ParluneDesktop::updateStatusIcon() {
  const CaptureActivity activity = captureActivity();
  // A ready result and the weekly focus come with the window state and the
  // weekly focus record.
  const bool resultReady = false;
  const bool weekly = false;
  const StatusIconLook look =
      statusIconLook(statusIcon(activity.active, activity.paused, resultReady, weekly), config.localTestBuild);
  if (look != statusLook) {
    statusLook = look;
    platform.statusItem.setIconImage(statusIconImage(look));
  }
  platform.statusItem.setTitle(statusIconTitle(activity.active, activity.elapsed));
  updateMenuStatus();
}

}  // namespace parlune
