/*
 * Drives the status item. build sets the callbacks and the menu before making the item visible,
 * showIcon remembers the last look, and showLoginRows derives both login rows from the stored
 * status.
 */
#include "main/tray.h"

namespace parlune {

namespace {

// The row of one command as the menu was built, so that an update keeps its
// place, submenu and key.
MenuEntry menuRow(MenuBarCommand command, bool localTest, LoginItemStatus login) {
  const std::string id(menuBarCommandName(command));
  // The false stands for outsideApplications, which affects only the moveToApplications row, so
  // the login rows come out right.
  for (const MenuEntry& row : statusMenuEntries(menuBarEntries(localTest), login, false)) {
    if (row.id == id) return row;
  }
  // A command absent from this build's menu gets a row with nothing but its id set.
  MenuEntry row;
  row.id = id;
  return row;
}

}  // namespace

bool Tray::build(const std::vector<MenuEntry>& menu, std::function<void(const std::string&)> selected,
                 std::function<void()> willOpen) {
  if (built_) return false;
  built_ = true;
  item_.onSelect = std::move(selected);
  item_.menuWillOpen = std::move(willOpen);
  item_.setMenu(menu);
  item_.setVisible(true);
  return true;
}

void Tray::showIcon(bool recording, bool paused, bool resultReady, bool weekly, int elapsed) {
  const StatusIconLook look = statusIconLook(statusIcon(recording, paused, resultReady, weekly), localTestBuild_);
  // An empty look_ differs from every look, so the first call sets the image.
  if (look != look_) {
    look_ = look;
    item_.setIconImage(statusIconImage(look));
  }
  item_.setTitle(statusIconTitle(recording, elapsed));
}

void Tray::showLoginRows() {
  MenuEntry login = menuRow(MenuBarCommand::startAtLogin, localTestBuild_, loginStatus_);
  login.checked = loginItemIsOn(loginStatus_);
  item_.updateEntry(login);

  MenuEntry approve = menuRow(MenuBarCommand::approveLogin, localTestBuild_, loginStatus_);
  approve.visible = menuItemVisible(MenuBarCommand::approveLogin, loginStatus_, false);
  item_.updateEntry(approve);
}

}  // namespace parlune
