#pragma once

// The tray item: its menu (built once), the icon (redrawn only when its look
// changes) and the login rows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "menubar/login_item_status.h"
#include "menubar/menu_model.h"
#include "menubar/status_icon.h"
#include "platform/status_item.h"

namespace parlune {

class Tray {
 public:
  Tray(StatusItem& item, bool localTestBuild) : item_(item), localTestBuild_(localTestBuild) {}
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Hooks the item up with `menu` and shows it; only the first call does anything.
  bool build(const std::vector<MenuEntry>& menu, std::function<void(const std::string&)> selected,
             std::function<void()> willOpen);
  bool built() const { return built_; }

  // The icon and the title beside it.
  void showIcon(bool recording, bool paused, bool resultReady, bool weekly, int elapsed);
  const std::optional<StatusIconLook>& look() const { return look_; }

  // The login rows for the login item's last status.
  LoginItemStatus loginStatus() const { return loginStatus_; }
  void setLoginStatus(LoginItemStatus status) { loginStatus_ = status; }
  void showLoginRows();

  // One row, by the command it runs.
  void update(const MenuEntry& entry) { item_.updateEntry(entry); }
  void setToolTip(const std::string& text) { item_.setToolTip(text); }

 private:
  StatusItem& item_;
  const bool localTestBuild_;
  bool built_ = false;
  std::optional<StatusIconLook> look_;
  LoginItemStatus loginStatus_ = LoginItemStatus::notRegistered;
};

}  // namespace parlune
