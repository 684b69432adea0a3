#pragma once

#include <functional>
#include <optional>

#include "core/url.h"
#include "install/login_item_rules.h"
#include "menubar/login_item_status.h"
#include "platform/login_items.h"
#include "platform/preferences.h"

namespace parlune {

// The start-at-login registration of the running copy, with the status last
// read from the system.
class LoginItem {
 public:
  // `installed`: whether the running copy counts as installed (a copy in an
  // Applications folder, or a system package).
  LoginItem(LoginItems& items, PreferencesStore& store, bool installed);
  ~LoginItem();
  LoginItem(const LoginItem&) = delete;
  LoginItem& operator=(const LoginItem&) = delete;

  LoginItemStatus status() const { return status_; }
  void refresh();
  // Once, at launch: registers a production copy that is installed, until a
  // registration has worked or the user chose.
  void registerOnFirstLaunch(const std::optional<Url>& origin, PreferencesStore& store);
  void set(bool on);
  void openSettings();
  // Called after every refresh that changed the status.
  std::function<void()> onChange;

 private:
  LoginItems& items_;
  PreferencesStore& store_;
  bool installed_;
  LoginItemStatus status_ = LoginItemStatus::notRegistered;
};

}  // namespace parlune
