#pragma once

#include <functional>
#include <string>
#include <vector>

#include "menubar/status_icon.h"

namespace parlune {

// One entry of the status item's menu.
struct MenuEntry {
  std::string id;  // stable name the controller uses
  std::string title;
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  bool separator = false;
  std::string toolTip;
  // Structure, fixed by setMenu (updateEntry leaves it as it was): the id of
  // the submenu holder this entry belongs to (empty at the top level), the
  // key equivalent (empty for none) and the indentation level.
  std::string parent;
  std::string key;
  int indentation = 0;
};

// The menu-bar (tray) item and its menu.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setMenu(const std::vector<MenuEntry>& entries) = 0;
  virtual void updateEntry(const MenuEntry& entry) = 0;
  virtual void setIcon(const std::string& name) = 0;
  virtual void setToolTip(const std::string& text) = 0;
  virtual void setVisible(bool visible) = 0;
  // A drawn icon; a status item that cannot draw shows it by its name.
  virtual void setIconImage(const StatusIconImage& image) { setIcon(image.name); }
  // The short text beside the icon (the elapsed time while recording); empty for none.
  virtual void setTitle(const std::string& /*title*/) {}
  // Called with the entry id when the user picks it; menuWillOpen before the
  // menu is shown.
  std::function<void(const std::string& id)> onSelect;
  std::function<void()> menuWillOpen;
};

}  // namespace parlune
