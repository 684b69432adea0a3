/*
 * Measures the level of sound buffers, turns levels into loud and quiet transitions, places host
 * clock ticks on the epoch time line, and decides which processes the detector leaves out. The
 * result of sumOfSquares suits rmsDb, whose level suits FarEndDetector::feed, and the result of
 * hostEpochOffset is the offset that hostTimeToEpochMs expects. Only the detector keeps state
 * between calls, so its buffers should arrive in time order.
 */
#include "detection/far_end.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlune {

std::optional<FarEndTransition> FarEndDetector::feed(double levelDb, double atMs) {
  if (!std::isfinite(atMs)) return std::nullopt;
  // NaN fails both threshold comparisons, so an active detector would otherwise take it for sound
  // and cancel a quiet run.
  if (std::isnan(levelDb)) levelDb = -std::numeric_limits<double>::infinity();

  if (active) {
    if (levelDb < FarEnd::releaseDb) {
      if (!quietSince) quietSince = atMs;
      if (atMs - *quietSince >= FarEnd::offMs) {
        // The transition carries the start of the run, not the moment it was confirmed: quiet from
        // 1000 that still holds at 1150 reports 1000.
        FarEndTransition transition{false, *quietSince};
        active = false;
        loudSince.reset();
        quietSince.reset();
        return transition;
      }
    } else {
      // A level of -53 lands here and cancels the quiet run; while inactive the same level cancels
      // a loud run instead.
      quietSince.reset();
    }
    return std::nullopt;
  }

  if (levelDb >= FarEnd::activeDb) {
    if (!loudSince) loudSince = atMs;
    if (atMs - *loudSince >= FarEnd::onMs) {
      FarEndTransition transition{true, *loudSince};
      active = true;
      loudSince.reset();
      quietSince.reset();
      return transition;
    }
  } else {
    loudSince.reset();
  }
  return std::nullopt;
}

double rmsDb(double sumOfSquares, long long count) {
  // A sum of 40.96 over 4096 samples has a mean square of 0.01, which gives -20 dB.
  if (count > 0 && sumOfSquares > 0 && std::isfinite(sumOfSquares)) {
    return 10.0 * std::log10(sumOfSquares / static_cast<double>(count));
  }
  return -std::numeric_limits<double>::infinity();
}

double sumOfSquares(const float* samples, std::size_t count) {
  // Sixteen float lanes keep the additions independent so they map onto
  // vector registers; a block of 4096 samples adds 256 squares per lane,
  // well inside float precision for a level, and each block's lanes are
  // then added in double.
  constexpr std::size_t lanes = 16;
  constexpr std::size_t block = 4096;
  double total = 0.0;
  std::size_t i = 0;
  // For 5000 samples the blocks take 4096 and then 896, the largest multiple of 16 left, and the
  // last loop adds the remaining 8.
  while (count - i >= lanes) {
    float acc[lanes] = {};
    std::size_t end = i + std::min(block, (count - i) / lanes * lanes);
    for (; i < end; i += lanes) {
#pragma GCC unroll 16
      for (std::size_t j = 0; j < lanes; ++j) acc[j] += samples[i + j] * samples[i + j];
    }
    float blockSum = 0.0f;
    for (std::size_t j = 0; j < lanes; ++j) blockSum += acc[j];
    total += static_cast<double>(blockSum);
  }
  for (; i < count; ++i) total += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
  return total;
}

double hostEpochOffset(double nowEpoch, std::uint64_t nowHostTime, std::uint32_t numer, std::uint32_t denom) {
  if (denom == 0) return std::numeric_limits<double>::quiet_NaN();
  // The factors become doubles before they are multiplied, so a large tick count cannot overflow
  // an integer.
  return nowEpoch - static_cast<double>(numer) * static_cast<double>(nowHostTime) / static_cast<double>(denom) / 1e9;
}

double hostTimeToEpochMs(std::uint64_t hostTime, std::uint32_t numer, std::uint32_t denom, double epochOffset) {
  if (denom == 0) return std::numeric_limits<double>::quiet_NaN();
  return (epochOffset + static_cast<double>(numer) * static_cast<double>(hostTime) / static_cast<double>(denom) / 1e9) *
         1000.0;
}

bool farEndEnabled(const std::optional<Json>& stored) {
  if (stored && stored->is_boolean()) return stored->get<bool>();
  return true;
}

bool farEndExcludes(std::int32_t pid, std::int32_t ownPID, const std::optional<std::string>& runningBundle,
                    const AudioResponsible& responsible, const std::optional<std::string>& ownBundle) {
  if (pid == ownPID) return true;
  // Without a bundle of its own to compare, only the process id can match.
  if (!ownBundle || ownBundle->empty()) return false;
  if (runningBundle && *runningBundle == *ownBundle) return true;
  if (responsible.kind != AudioResponsible::Kind::app) return false;
  return responsible.bundle == *ownBundle;
}

}  // namespace parlune
