#pragma once

#include <functional>
#include <string>

#include "notifications/notifications.h"

namespace parlune {

// The desktop's notification service. Answers come back on the main thread,
// later, never from inside the call.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  virtual void readPermission(std::function<void(NotificationPermission)> done) = 0;
  // Puts the permission question where the desktop has one; the answer is
  // whether notifications may be posted.
  virtual void requestAuthorization(std::function<void(bool granted)> done) = 0;
  // Shows the notification at once, also while the application is in front.
  virtual void post(const NotificationRequest& request) = 0;
  // Who hears a click on a posted notification (its identifier).
  virtual void setClickHandler(std::function<void(const std::string& identifier)> clicked) = 0;
  // Opens the desktop's notification settings; false when it has none to open.
  virtual bool openSettings() = 0;
};

}  // namespace parlune
