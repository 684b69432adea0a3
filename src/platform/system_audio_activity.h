#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "detection/far_end.h"

namespace parlune {

// Listens to the system's output mix (this application's own sound left
// out), measures its level and turns it into loud/quiet changes. Callbacks
// run on the main thread.
class SystemAudioActivity {
 public:
  virtual ~SystemAudioActivity() = default;

  std::function<void(bool active, double atMs)> onChange;
  // The listener could not be built, or failed while running: a reason word
  // ("tap_create", "tap_format", "tap_uid", "aggregate", "ioproc", "start")
  // and a platform status.
  std::function<void(const std::string& reason, int32_t status)> onUnavailable;

  // True when running (or already running); false after a failure, which is
  // also reported through onUnavailable on a later turn of the main loop.
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // The last change delivered since start; absent after start and stop.
  virtual std::optional<FarEndTransition> current() const = 0;
};

}  // namespace parlune
