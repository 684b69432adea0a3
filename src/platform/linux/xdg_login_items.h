#pragma once

// Starting at login on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<application id>.desktop. Inside a sandbox the
// entry is not ours to write: the Background portal is asked instead, and
// its answer is the status.

#include <gio/gio.h>

#include <string>

#include "platform/login_items.h"

namespace parlune {

class XdgLoginItems : public LoginItems {
 public:
  // `program`: the running copy's program, the one the entry starts.
  XdgLoginItems(std::string appID, std::string program, bool sandboxed = runsInSandbox());
  ~XdgLoginItems() override;
  XdgLoginItems(const XdgLoginItems&) = delete;
  XdgLoginItems& operator=(const XdgLoginItems&) = delete;

  LoginItemStatus status() override;
  void registerItem() override;
  void unregisterItem() override;
  void openSettings() override;

  std::string entryPath() const;
  static bool runsInSandbox();

 private:
  void askPortal(bool autostart);
  void portalAnswered(guint32 response, GVariant* results);

  std::string appID_;
  std::string program_;
  bool sandboxed_;
  // The portal's last answer; nothing is registered until it answers.
  LoginItemStatus portalStatus_ = LoginItemStatus::notRegistered;
  bool askedAutostart_ = false;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace parlune
