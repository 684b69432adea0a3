#pragma once

#include <functional>
#include <string>
#include <vector>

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
  // Called with the entry id when the user picks it; menuWillOpen before the
  // menu is shown.
  std::function<void(const std::string& id)> onSelect;
  std::function<void()> menuWillOpen;
};

}  // namespace parlune
