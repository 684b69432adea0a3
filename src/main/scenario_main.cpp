// parlune-scenario: runs a scenario on the simulated platform and prints the
// trace as JSON lines. Usage: parlune-scenario FILE (or "-" for standard input).
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/json.h"
#include "platform/sim/sim_scenario.h"

// Exit status 2 means the run never started: a wrong argument count, a file that cannot be opened
// or text that is not JSON. Status 1 means runScenario returned an error, and 0 that the trace was
// written. Messages go to standard error, so standard output carries nothing but the trace.
int main(int argc, char** argv) {
  using namespace parlune;
  if (argc != 2) {
    std::cerr << "usage: parlune-scenario SCENARIO.json (or - for standard input)\n";
    return 2;
  }
  std::string text;
  const std::string path = argv[1];
  if (path == "-") {
    // Stream buffer iterators skip no whitespace, so piped text reaches the parser byte for byte,
    // as a file's does.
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
    std::cerr << "parlune-scenario: " << trace.error().message << "\n";
    return 1;
  }
  std::cout << trace.value();
  return 0;
}
