#pragma once

// The main window's own state: what the user did with it (the window state
// record), whether the page lives in the off-screen host, the sidebar
// measurement and the notification line under the page.

#include <memory>

#include "platform/timers.h"
#include "window/main_window_state.h"

namespace parlune {

class WindowController {
 public:
  WindowController() = default;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The window state and page host records, pure values with their own operations.
  MainWindowState& state() { return windowState_; }
  const MainWindowState& state() const { return windowState_; }
  PageHost& host() { return pageHost_; }
  const PageHost& host() const { return pageHost_; }

  // The sidebar measurement runs only while the window can show it.
  void startSidebarTimer(std::unique_ptr<Timer> timer) { sidebarTimer_ = std::move(timer); }
  void stopSidebarTimer() { sidebarTimer_.reset(); }
  bool measuringSidebar() const { return sidebarTimer_ != nullptr; }

  bool notificationLineShown() const { return notificationLineShown_; }
  void setNotificationLineShown(bool shown) { notificationLineShown_ = shown; }

 private:
  MainWindowState windowState_;
  PageHost pageHost_;
  std::unique_ptr<Timer> sidebarTimer_;
  bool notificationLineShown_ = false;
};

}  // namespace parlune
