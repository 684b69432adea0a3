#pragma once

#include "core/duration.h"
#include "core/types.h"

namespace parlune {

// The machine's clocks: the wall clock (seconds since 1970, which the user or
// the network may set) and the monotonic clock (which only moves forward, and
// on which every interval is measured).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeSeconds now() const = 0;
  virtual Instant monotonic() const = 0;
  // Blocks the calling (main) thread. Nothing else runs meanwhile; timers that
  // came due fire once the caller returns to the main loop.
  virtual void block(double seconds) = 0;
};

}  // namespace parlune
