#pragma once

// Typed time inside the application. `Seconds` is a length of time; `Instant`
// is a point on the monotonic clock, which no change of the wall clock moves:
// timeouts, watchdogs and back-offs are measured between instants. Wall-clock
// times (`TimeSeconds`, seconds since 1970) remain where a time is shown or
// sent to the page.

#include <chrono>

namespace parlune {

using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The monotonic time base: seconds since an arbitrary origin (the machine's
// start on Linux, the run's start in the simulation).
struct MonotonicTime {
  using rep = double;
  using period = std::ratio<1>;
  using duration = Seconds;
  using time_point = std::chrono::time_point<MonotonicTime, Seconds>;
  static constexpr bool is_steady = true;
};

using Instant = MonotonicTime::time_point;

// Seconds as a plain number, for the pure decisions and the platform's timers.
constexpr double secondsOf(Seconds d) { return d.count(); }

}  // namespace parlune
