#pragma once

// The notification permission, the one question about it, the window's hint
// when notifications are off, and where a click on a notification leads.

#include <functional>
#include <optional>
#include <string>

#include "notifications/notifications.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/timers.h"

namespace parlune {

// What the notifier needs from the rest of the application.
class NotifierHost {
 public:
  // The window's footer line about notifications being off.
  virtual void showNotificationLine(bool show) = 0;
  // Its text when the desktop has no notification settings to open.
  virtual void explainNotificationSettings() = 0;
  // Opens the page behind a hash in the shown window.
  virtual void openPage(const std::string& hash) = 0;

 protected:
  ~NotifierHost() = default;
};

class Notifier {
 public:
  // Whether the question was put comes from "notificationsAsked".
  Notifier(NotificationCenter& center, PreferencesStore& store, NotifierHost& host);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Makes this the receiver of clicks on the application's notifications.
  void listen();
  void readPermission(std::function<void(NotificationPermission)> done);
  // Reads the permission, shows the hint when notifications are off, puts
  // the one question when it was never put; `then` (optional) hears whether
  // a notification may be posted now.
  void askIfNeeded(std::function<void(bool allowed)> then = {});
  // The hint follows the permission (at launch and when the application
  // becomes active).
  void refreshLine();
  void post(const NotificationRequest& request);
  void clicked(const std::string& identifier);
  // The footer's button.
  void openSettings();

  const NotificationAsk& ask() const { return ask_; }

 private:
  void showStep(NotificationPermission permission, bool asked);

  NotificationCenter& center_;
  PreferencesStore& store_;
  NotifierHost& host_;
  NotificationAsk ask_;
  Liveness liveness_;
};

}  // namespace parlune
