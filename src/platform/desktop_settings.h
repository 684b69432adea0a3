#pragma once

namespace parlune {

// The desktop's own settings panels.
class DesktopSettings {
 public:
  virtual ~DesktopSettings() = default;
  // Whether this desktop has sound settings to open (its settings panel, or
  // a mixer when it has none of its own).
  virtual bool hasSoundSettings() const = 0;
  // Opens them; false when nothing could be started.
  virtual bool openSoundSettings() = 0;
};

}  // namespace parlune
