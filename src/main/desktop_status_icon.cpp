// The tray icon: its badge follows the recording, a ready result and the
// weekly focus; the elapsed time stands beside it while recording.
#include "main/parlune_desktop.h"

namespace parlune {

void ParluneDesktop::updateStatusIcon() {
  const CaptureActivity activity = captureActivity();
  const bool resultReady = windowState.resultReady;
  // The weekly focus comes with its record; until then it never shows.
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
