// parlune-scenario: runs a scenario on the simulated platform and prints the
// trace as JSON lines. Usage: parlune-scenario FILE (or "-" for standard
// input), or parlune-scenario --swarm SEED [--steps N] [--seeds COUNT] to run
// random days and check their invariants.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "core/json.h"
#include "platform/sim/sim_scenario.h"
#include "platform/sim/sim_swarm.h"

namespace {

// Gives 2, the status also used for input that cannot be read or parsed; 1 is kept for a scenario
// or swarm day that failed.
int usage() {
  std::cerr << "usage: parlune-scenario SCENARIO.json (or - for standard input)\n"
               "       parlune-scenario --swarm SEED [--steps N] [--seeds COUNT] [--print]\n";
  return 2;
}

std::optional<unsigned long long> number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The whole text must be a number: "12x" leaves end on the "x" and is refused, and text without
  // digits leaves end at its start.
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// Runs COUNT days from SEED on; the first failing one is printed with its
// scenario (for the tests) and gives status 1.
int swarm(int argc, char** argv) {
  using namespace parlune;
  std::optional<unsigned long long> seed;
  SwarmOptions options;
  unsigned long long seeds = 1;
  bool print = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--print") {
      print = true;
      continue;
    }
    // With no value after it, either option falls through to the seed branches below and ends in
    // the usage text.
    if ((arg == "--steps" || arg == "--seeds") && i + 1 < argc) {
      const std::optional<unsigned long long> value = number(argv[++i]);
      // Zero is refused because zero seeds would run no day and still report success.
      if (!value || *value == 0) return usage();
      if (arg == "--steps") {
        options.steps = static_cast<std::size_t>(*value);
      } else {
        seeds = *value;
      }
    } else if (!seed) {
      // The seed may stand before, between or after the options; a second bare argument is
      // refused.
      seed = number(argv[i]);
      if (!seed) return usage();
    } else {
      return usage();
    }
  }
  if (!seed) return usage();
  Json day;
  // The options keep a pointer to this one object, so it must outlive the loop, and each day is
  // printed before the next run starts.
  if (print) options.scenario = &day;
  // Seed 5 with a count of 3 runs seeds 5, 6 and 7, stopping at the first failure.
  for (unsigned long long s = *seed; s < *seed + seeds; ++s) {
    const std::optional<SwarmFailure> failure = runSwarm(s, options);
    if (print && !failure) std::cout << day.dump() << "\n";
    if (failure) {
      // The message goes to standard error, which keeps it out of the JSON when the output is
      // redirected.
      std::cerr << "parlune-scenario: swarm seed " << failure->seed << " failed after step " << failure->step << ": "
                << failure->invariant << "\n";
      std::cout << failure->scenario.dump(2) << "\n";
      return 1;
    }
  }
  std::cerr << "parlune-scenario: " << seeds << " swarm day(s) from seed " << *seed << " kept every invariant\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlune;
  // Tested before the argument count, since a swarm run takes more arguments than the single one
  // allowed below.
  if (argc >= 2 && std::string(argv[1]) == "--swarm") return swarm(argc, argv);
  if (argc != 2) return usage();
  std::string text;
  const std::string path = argv[1];
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path);
    if (!file) {
      std::cerr << "parlune-scenario: cannot read " << path << "\n";
      return 2;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
  }
  const std::optional<Json> scenario = parseJson(text);
  if (!scenario) {
    std::cerr << "parlune-scenario: the scenario is not valid JSON\n";
    return 2;
  }
  const auto trace = runScenario(*scenario);
  if (!trace) {
    // A failed scenario prints its error alone, because the trace is written only once the run has
    // succeeded.
    std::cerr << "parlune-scenario: " << trace.error().message << "\n";
    return 1;
  }
  std::cout << trace.value();
  return 0;
}
