#pragma once

// The GLib main loop behind the clock, the timers and the main queue.

#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/timers.h"

namespace parlune {

class GLibClock : public Clock {
 public:
  TimeSeconds now() const override;
  Instant monotonic() const override;
  void block(double seconds) override;
};

// Timers on the default GLib main context. Intervals that are whole seconds
// (the 3-second poll and the like) go through g_timeout_add_seconds, which
// lets GLib wake the process once for several of them; all others use
// millisecond timeouts.
class GLibTimers : public Timers {
 public:
  std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override;
  std::unique_ptr<Timer> every(double interval, std::function<void()> fire) override;
  std::unique_ptr<Timer> every(double first, double interval, std::function<void()> fire) override;
  void post(std::function<void()> work) override;
  void postAfter(double seconds, std::function<void()> work) override;
};

// Adds a GLib timeout of `seconds`: a seconds timeout when it is a whole
// number of seconds, a millisecond one otherwise. Returns the source id.
unsigned addGLibTimeout(double seconds, int (*callback)(void*), void* data, void (*destroy)(void*));

}  // namespace parlune
