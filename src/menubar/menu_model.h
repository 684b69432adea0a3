#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menubar/login_item_status.h"
#include "platform/main_window.h"
#include "platform/status_item.h"

namespace parlune {

// Every command of the status item's menu, in menu order of first use.
enum class MenuBarCommand {
  status,
  open,
  record,
  more,
  startAtLogin,
  approveLogin,
  moveToApplications,
  meetingPreferences,
  quit,
  pauseRecording,
  pauseNudges,
  previewNudge,
  checkForUpdates,
  reload,
  weeklyFocus,
  waiting,
  localTest,
  about,
  appUpdate,
};

// The stable name of a command; it is also the id of its menu item.
std::string_view menuBarCommandName(MenuBarCommand command);
std::optional<MenuBarCommand> menuBarCommandNamed(std::string_view name);

struct MenuBarEntry;
// An absent entry is a separator.
using MenuBarItem = std::optional<MenuBarEntry>;

// One row of the menu as data: what it does, what it says, its key
// equivalent (empty for none) and the rows of its submenu.
struct MenuBarEntry {
  MenuBarCommand command = MenuBarCommand::status;
  std::string title;
  std::string key;
  std::vector<MenuBarItem> submenu;

  bool operator==(const MenuBarEntry& other) const;
};

inline constexpr const char* localTestLine = "Parlune · local test";
// The reload row (the reload question has a title of its own, with a question mark).
inline constexpr const char* reloadMenuTitle = "Reload Parlune";

// The "More" submenu.
std::vector<MenuBarItem> menuBarMore();
// The status item's menu.
std::vector<MenuBarItem> menuBarMenu();
// The menu of this build: a local test build starts with a line naming it.
std::vector<MenuBarItem> menuBarEntries(bool localTest);

// The page anchor a command opens: "recordings" for the waiting line,
// "this-week" for the weekly focus, nothing for the others.
std::optional<std::string> menuPageHash(MenuBarCommand command);

// What choosing a command does.
enum class MenuBarAction {
  showWindow,
  openRecorder,
  toggleStartAtLogin,
  openLoginItemSettings,
  moveToApplications,
  openMeetingSettings,
  terminate,
  togglePauseSession,
  toggleNudgePause,
  previewPrompt,
  checkForUpdates,
  reloadPage,
  openWeeklyFocus,
  openWaitingRecordings,
  showAbout,
  offerAppUpdate,
};

// Nothing for the informational rows and the submenu holder.
std::optional<MenuBarAction> menuAction(MenuBarCommand command);

// Every item but Quit is answered by the controller; Quit goes to the
// application's own termination request.
bool menuTargetsController(MenuBarCommand command);

// Whether a command's item shows at all: the move offer only outside the
// applications folder, the approval row only while the login item waits for
// approval; every other row always.
bool menuItemVisible(MenuBarCommand command, LoginItemStatus login, bool outsideApplications);

// The rows that start hidden and are shown by their owners: the waiting
// line, the weekly focus and the update offer.
bool menuItemStartsHidden(MenuBarCommand command);

// The menu as the status item takes it: one flat list in menu order, each
// row naming the submenu holder it belongs to. Item ids are the command
// names; separators get ids of their own ("separator-N", numbered in order).
std::vector<MenuEntry> statusMenuEntries(const std::vector<MenuBarItem>& entries, LoginItemStatus login,
                                         bool outsideApplications);

// The application's own menu bar, shown while its window is in front.
enum class MainMenuAction {
  terminate,
  closeWindow,
  reloadPage,
  undo,
  redo,
  cut,
  copy,
  paste,
  selectAll,
  openMeetingSettings,
  openSettings,
  openBrowser,
};

struct MainMenuItem {
  std::string title;
  std::string key;  // an upper-case letter means with shift
  MainMenuAction action = MainMenuAction::terminate;
  bool targetsController = false;  // false: the application or the focused view
  bool operator==(const MainMenuItem&) const = default;
};

struct MainMenu {
  std::string title;  // empty for the application menu
  std::vector<MainMenuItem> items;
  bool operator==(const MainMenu&) const = default;
};

std::vector<MainMenu> applicationMainMenu();

// The stable name of a main menu action; it is also the id of its entry in
// the window's menu.
std::string_view mainMenuActionName(MainMenuAction action);
std::optional<MainMenuAction> mainMenuActionNamed(std::string_view name);

// A key equivalent with the command key as Linux writes it: "w" is "Ctrl+W",
// an upper-case letter adds Shift ("Z" is "Ctrl+Shift+Z"), "," is "Ctrl+,";
// empty for none.
std::string ctrlAccelerator(const std::string& key);

// The main menu as the window shows it on Linux: one menu, the sections in
// order with a separator between two, and the application's own section
// (Quit) last, where a Linux primary menu has it. The editing entries act on
// the focused view; every other entry is a command for the controller.
std::vector<WindowMenuEntry> windowMenuEntries(const std::vector<MainMenu>& menus);

}  // namespace parlune
