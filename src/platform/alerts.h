#pragma once

#include <functional>
#include <string>
#include <vector>

namespace parlune {

struct AlertRequest {
  std::string message;               // the headline
  std::string detail;                // the informative text
  std::vector<std::string> buttons;  // the first is the default button
};

// Alerts are application-modal and answered asynchronously: the completion
// gets the index of the chosen button, or -1 when the alert went away
// without a choice.
class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual void show(const AlertRequest& alert, std::function<void(int chosen)> done) = 0;
};

}  // namespace parlune
