#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parlune {

// Running copies of this application (other than the current process) and
// the start of a new one.
class AppCopies {
 public:
  virtual ~AppCopies() = default;
  // The processes whose program lies inside `folder`.
  virtual std::vector<std::int32_t> runningIn(const std::string& folder) const = 0;
  // Asks a copy to quit the way the user's Quit would (it may ask first).
  virtual void askToQuit(std::int32_t pid) = 0;
  // Waits until every process has exited or `seconds` have passed; gives the
  // processes that still exist.
  virtual std::vector<std::int32_t> waitForExit(std::vector<std::int32_t> pids, double seconds) = 0;
  virtual std::int32_t ownProcess() const = 0;
  // Starts a program that outlives this process (it is never our child to
  // wait for), with this process's environment; false when it cannot start.
  virtual bool startDetached(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

}  // namespace parlune
