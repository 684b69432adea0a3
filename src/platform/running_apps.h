#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlune {

struct RunningApp {
  std::optional<std::string> bundle;
  int32_t pid = 0;
  bool terminated = false;
};

// The system's running applications and their termination.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  virtual std::vector<RunningApp> list() const = 0;
  // Called on the main thread when an application terminated; bundle and pid
  // are absent when the system did not name the application.
  std::function<void(const std::optional<std::string>& bundle, std::optional<int32_t> pid)> onTerminate;
};

}  // namespace parlune
