// The tray icon: its badge follows the recording, a ready result and the
// weekly focus; the elapsed time stands beside it while recording.
#include "main/parlune_desktop.h"

namespace parlune {

void ParluneDesktop::updateStatusIcon() {
  const CaptureActivity activity = captureActivity();
  const bool weekly = weekly_.shows();
  tray_.showIcon(activity.active, activity.paused, window_.state().resultReady, weekly, activity.elapsed);
  updateMenuStatus();
}

}  // namespace parlune
