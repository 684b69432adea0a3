#pragma once

#include <memory>
#include <string>

namespace parlune {

// Keeps the system from idling (sleep, app nap) while the token lives.
class ActivityToken {
 public:
  virtual ~ActivityToken() = default;
};

class SystemActivity {
 public:
  virtual ~SystemActivity() = default;
  virtual std::unique_ptr<ActivityToken> begin(const std::string& reason) = 0;
};

}  // namespace parlune
