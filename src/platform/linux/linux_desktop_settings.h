#pragma once

#include "platform/desktop_settings.h"

namespace parlune {

// Sound settings through the desktop's settings program or a mixer found on PATH.
class LinuxDesktopSettings : public DesktopSettings {
 public:
  bool hasSoundSettings() const override;
  bool openSoundSettings() override;
};

}  // namespace parlune
