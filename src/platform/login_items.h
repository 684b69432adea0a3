#pragma once

#include <functional>

#include "menubar/login_item_status.h"

namespace parlune {

// The system's registration of this application to start at login.
class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual LoginItemStatus status() = 0;
  // Failures are not reported: the next status tells the truth.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
  // Opens the desktop's page of programs started at login.
  virtual void openSettings() = 0;
  // Called on the main thread when the status changed by itself (an answer
  // that arrives later, as from a sandbox's portal).
  std::function<void()> onChange;
};

}  // namespace parlune
