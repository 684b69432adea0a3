#pragma once

#include <cstdint>

#include "platform/random.h"

namespace parlune {

// A seeded generator (SplitMix64): the same seed gives the same numbers on
// every machine, so a scenario's trace is the same on every run.
class SimRandom : public RandomSource {
 public:
  static constexpr std::uint64_t defaultSeed = 0x5041524C554E45ULL;
  explicit SimRandom(std::uint64_t seed = defaultSeed) : state_(seed) {}
  std::uint64_t next() override {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  void reseed(std::uint64_t seed) { state_ = seed; }

 private:
  std::uint64_t state_;
};

}  // namespace parlune
