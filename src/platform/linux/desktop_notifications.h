#pragma once

// Notifications on the Linux desktop: posted through libnotify to the
// session's org.freedesktop.Notifications service (or, inside a sandbox, to
// the notification portal, which libnotify picks by itself). Clicks come
// back to this process as the server's ActionInvoked signal for the
// notification's "default" action.
//
// The permission reads the bus, asynchronously: denied when no service
// answers (none runs and none can be started) or when GNOME's per-application
// switch is off; authorized otherwise.

#include <gio/gio.h>

#include <map>
#include <set>
#include <string>

#include "platform/notification_center.h"

typedef struct _NotifyNotification NotifyNotification;

namespace parlune {

class DesktopNotifications : public NotificationCenter {
 public:
  // `appId` names the application to the server and to GNOME's settings;
  // `appName` is the name servers show beside the notification.
  DesktopNotifications(std::string appId, std::string appName);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void readPermission(std::function<void(NotificationPermission)> done) override;
  void requestAuthorization(std::function<void(bool granted)> done) override;
  void post(const NotificationRequest& request) override;
  void setClickHandler(std::function<void(const std::string& identifier)> clicked) override;
  bool openSettings() override;

  // Whether the process runs inside a Flatpak or Snap sandbox.
  static bool sandboxed();

 private:
  struct PendingRead;
  static void onBus(GObject*, GAsyncResult* result, gpointer data);
  static void onCapabilities(GObject*, GAsyncResult* result, gpointer data);
  static void onPortalVersion(GObject*, GAsyncResult* result, gpointer data);
  static void onDefaultAction(NotifyNotification*, char* action, gpointer data);
  static void onClosed(NotifyNotification*, gpointer data);
  void finishRead(PendingRead* read, bool answered, GVariant* capabilities);
  bool gnomeSwitchOff() const;
  void forget(NotifyNotification* notification);

  std::string appId_;
  std::string appName_;
  GCancellable* cancellable_ = nullptr;
  std::function<void(const std::string&)> clicked_;
  bool initialised_ = false;
  // What the server said it can do at the last permission read.
  bool bodyMarkup_ = false;
  bool actions_ = true;
  // Shown notifications by identifier; each is kept until the server closes it
  // so that its click can still be heard.
  std::map<NotifyNotification*, std::string> shown_;
};

}  // namespace parlune
