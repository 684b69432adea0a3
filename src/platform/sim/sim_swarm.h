#pragma once

// The swarm: a seeded generator of random but valid days for the controller
// on the simulated platform, with invariants checked after every step. The
// same seed always gives the same day; a failing day comes back as a
// scenario that replays it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

struct SwarmFailure {
  std::uint64_t seed = 0;
  std::size_t step = 0;   // the step after which an invariant broke
  std::string invariant;  // what broke, in words
  Json scenario;          // the day up to that step, as a scenario
};

struct SwarmOptions {
  std::size_t steps = 150;
  // When set, receives the day as a scenario, whether it failed or not.
  Json* scenario = nullptr;
};

// Runs the day of `seed`; nothing when every invariant held throughout.
std::optional<SwarmFailure> runSwarm(std::uint64_t seed, const SwarmOptions& options = {});

// Checks the invariants on a finished scripted scenario's run (a saved
// failing day, replayed); the first that breaks, in words.
std::optional<std::string> checkScenarioInvariants(const Json& scenario);

}  // namespace parlune
