#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

// A notification service whose permission a test or scenario sets; posts
// and questions go into the trace, and a test clicks posted notifications.
class SimNotificationCenter : public NotificationCenter {
 public:
  SimNotificationCenter(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}

  void readPermission(std::function<void(NotificationPermission)> done) override;
  void requestAuthorization(std::function<void(bool granted)> done) override;
  void post(const NotificationRequest& request) override;
  void setClickHandler(std::function<void(const std::string& identifier)> clicked) override;
  bool openSettings() override;

  // A click on the notification with this identifier, as the desktop reports it.
  void click(const std::string& identifier);

  NotificationPermission permission = NotificationPermission::authorized;
  // The user's answer when asked.
  bool grantsWhenAsked = true;
  // Whether the desktop has notification settings to open.
  bool hasSettings = true;
  std::vector<NotificationRequest> posted;
  int questions = 0;

 private:
  SimLoop& loop_;
  Trace& trace_;
  std::function<void(const std::string&)> clicked_;
};

const char* notificationPermissionName(NotificationPermission permission);

}  // namespace parlune
