#pragma once

#include <map>
#include <string>
#include <vector>

namespace parlune {

// A child process to start and leave running.
struct ChildLaunch {
  std::string executable;
  std::vector<std::string> arguments;
  std::string workingFolder;
  std::map<std::string, std::string> environment;  // the whole environment of the child
  // When set, created empty with mode 0600 (replacing any file there) and
  // used as the child's standard output and standard error; when it cannot be
  // opened the child's output is not redirected.
  std::string logFile;
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  // Starts the child without waiting for it; false when it could not start.
  virtual bool launch(const ChildLaunch& launch) = 0;
};

}  // namespace parlune
