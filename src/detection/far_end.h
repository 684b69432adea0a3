#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "detection/audio_model.h"

namespace parlune {

// Levels and timings of the far-end (system output) detector.
struct FarEnd {
  static constexpr double activeDb = -50.0;   // at or above: loud
  static constexpr double releaseDb = -55.0;  // below: quiet; the 5 dB between is the hysteresis
  static constexpr double onMs = 40.0;        // loud must last this long to switch on
  static constexpr double offMs = 150.0;      // quiet must last this long to switch off
  static constexpr const char* defaultsKey = "farEndDetection";
};

// The far end became loud (`active`) or quiet, at `at` milliseconds since
// 1970: the moment the loud or quiet run began.
struct FarEndTransition {
  bool active = false;
  double at = 0;
  bool operator==(const FarEndTransition&) const = default;
};

// Hysteresis over buffer levels. Times are milliseconds since 1970.
struct FarEndDetector {
  bool active = false;
  std::optional<double> loudSince;
  std::optional<double> quietSince;

  // Feeds the level of one buffer taken at `atMs`; returns a transition when
  // the state switches. A time that is not finite changes nothing; a NaN
  // level counts as silence.
  std::optional<FarEndTransition> feed(double levelDb, double atMs);
  bool operator==(const FarEndDetector&) const = default;
};

// 10·log10 of the mean square, or minus infinity for no samples, a zero or
// a non-finite sum.
double rmsDb(double sumOfSquares, long long count);

// Sum of the squares of `count` float samples. Written so the compiler can
// vectorise it: independent float lanes per block, blocks added up in a
// double, no branch per sample.
double sumOfSquares(const float* samples, std::size_t count);

// The host clock: ticks of a monotonic clock whose length in nanoseconds is
// numer/denom. On Linux the ticks are CLOCK_MONOTONIC nanoseconds and the
// time base is 1/1.
struct HostTimebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};
inline constexpr HostTimebase linuxHostTimebase{1, 1};

// Seconds to add to host time (in seconds) to get seconds since 1970; NaN
// when `denom` is 0.
double hostEpochOffset(double nowEpoch, std::uint64_t nowHostTime, std::uint32_t numer, std::uint32_t denom);
// Milliseconds since 1970 of a host time; NaN when `denom` is 0.
double hostTimeToEpochMs(std::uint64_t hostTime, std::uint32_t numer, std::uint32_t denom, double epochOffset);

// Whether the far-end detector may run: the value stored under
// "farEndDetection" when it is a Bool, otherwise on.
bool farEndEnabled(const std::optional<Json>& stored);

// Whether an audio process belongs to this application and must be left out
// of what the detector hears: it is this process, or its running application
// or the application responsible for it is this one (which covers the web
// engine's child processes that play the page's own sound).
bool farEndExcludes(std::int32_t pid, std::int32_t ownPID, const std::optional<std::string>& runningBundle,
                    const AudioResponsible& responsible, const std::optional<std::string>& ownBundle);

}  // namespace parlune
