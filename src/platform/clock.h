#pragma once

#include "core/types.h"

namespace parlune {

// Wall-clock time of the machine, in seconds since 1970.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeSeconds now() const = 0;
  // Blocks the calling (main) thread. Nothing else runs meanwhile; timers that
  // came due fire once the caller returns to the main loop.
  virtual void block(double seconds) = 0;
};

}  // namespace parlune
