// The status item's menu as data, what each row does, and when a row shows.
#include "menubar/menu_model.h"

#include <array>
#include <cctype>
#include <utility>

namespace parlune {

namespace {

// A name table's name for `value`, and the value a name stands for.
template <typename E, std::size_t N>
std::string_view nameIn(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [v, name] : names) {
    if (v == value) return name;
  }
  // An enumerator without a row in the table gets an empty name, so a new command needs a row
  // there too, or its menu item ends up with an empty id.
  return {};
}
// The reverse of nameIn, by exact comparison including case. The first matching row wins, and an
// unknown name gives nothing.
template <typename E, std::size_t N>
std::optional<E> valueNamed(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [v, n] : names) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The count must grow with the list. Too many rows do not compile, while too few leave pairs at
// the end with an empty name and the first enumerator, so that looking up an empty name would give
// status.
constexpr std::array<std::pair<MenuBarCommand, std::string_view>, 19> commandNames{{
    {MenuBarCommand::status, "status"},
    {MenuBarCommand::open, "open"},
    {MenuBarCommand::record, "record"},
    {MenuBarCommand::more, "more"},
    {MenuBarCommand::startAtLogin, "startAtLogin"},
    {MenuBarCommand::approveLogin, "approveLogin"},
    {MenuBarCommand::moveToApplications, "moveToApplications"},
    {MenuBarCommand::meetingPreferences, "meetingPreferences"},
    {MenuBarCommand::quit, "quit"},
    {MenuBarCommand::pauseRecording, "pauseRecording"},
    {MenuBarCommand::pauseNudges, "pauseNudges"},
    {MenuBarCommand::previewNudge, "previewNudge"},
    {MenuBarCommand::checkForUpdates, "checkForUpdates"},
    {MenuBarCommand::reload, "reload"},
    {MenuBarCommand::weeklyFocus, "weeklyFocus"},
    {MenuBarCommand::waiting, "waiting"},
    {MenuBarCommand::localTest, "localTest"},
    {MenuBarCommand::about, "about"},
    {MenuBarCommand::appUpdate, "appUpdate"},
}};

// The names "quit", "reload" and "meetingPreferences" are also in commandNames, so a name has to
// be looked up in the table of the menu it came from. Some differ from their enumerators:
// openSettings is "account".
constexpr std::array<std::pair<MainMenuAction, std::string_view>, 12> mainMenuActionNames{{
    {MainMenuAction::terminate, "quit"},
    {MainMenuAction::closeWindow, "closeWindow"},
    {MainMenuAction::reloadPage, "reload"},
    {MainMenuAction::undo, "undo"},
    {MainMenuAction::redo, "redo"},
    {MainMenuAction::cut, "cut"},
    {MainMenuAction::copy, "copy"},
    {MainMenuAction::paste, "paste"},
    {MainMenuAction::selectAll, "selectAll"},
    {MainMenuAction::openMeetingSettings, "meetingPreferences"},
    {MainMenuAction::openSettings, "account"},
    {MainMenuAction::openBrowser, "openBrowser"},
}};

WindowMenuRole windowMenuRole(MainMenuAction action) {
  switch (action) {
    case MainMenuAction::undo:
      return WindowMenuRole::undo;
    case MainMenuAction::redo:
      return WindowMenuRole::redo;
    case MainMenuAction::cut:
      return WindowMenuRole::cut;
    case MainMenuAction::copy:
      return WindowMenuRole::copy;
    case MainMenuAction::paste:
      return WindowMenuRole::paste;
    case MainMenuAction::selectAll:
      return WindowMenuRole::selectAll;
    // Quit, closing, reloading and the three opening actions land here, as would a new action
    // until it gets a case of its own.
    default:
      return WindowMenuRole::command;
  }
}

MenuBarItem entry(MenuBarCommand command, std::string title, std::string key = "",
                  std::vector<MenuBarItem> submenu = {}) {
  return MenuBarEntry{command, std::move(title), std::move(key), std::move(submenu)};
}

// Works depth first: a holder's row is followed at once by the rows of its submenu, which carry
// its id as their parent. The separator count is passed by reference through the recursion, so
// that ids stay unique across nested menus.
void flatten(const std::vector<MenuBarItem>& entries, const std::string& parent, LoginItemStatus login,
             bool outsideApplications, int& separators, std::vector<MenuEntry>& out) {
  for (const MenuBarItem& item : entries) {
    MenuEntry row;
    row.parent = parent;
    if (!item) {
      // Counted up before use, so the first is "separator-1". The parent set above stays, which
      // keeps a separator inside its submenu.
      row.id = "separator-" + std::to_string(++separators);
      row.separator = true;
      row.enabled = false;
      out.push_back(std::move(row));
      continue;
    }
    row.id = std::string(menuBarCommandName(item->command));
    row.title = item->title;
    row.key = item->key;
    switch (item->command) {
      case MenuBarCommand::approveLogin:
        // Sets the row in below "Start at login", which menuBarMenu lists just before it.
        row.indentation = 1;
        row.visible = menuItemVisible(item->command, login, outsideApplications);
        break;
      case MenuBarCommand::moveToApplications:
        row.visible = menuItemVisible(item->command, login, outsideApplications);
        break;
      case MenuBarCommand::startAtLogin:
        // Only the check mark depends on the status here; visible keeps MenuEntry's default.
        row.checked = loginItemIsOn(login);
        break;
      default:
        // menuItemVisible would say true for all of these, so the rows that wait for their owners
        // are told apart by menuItemStartsHidden.
        row.visible = !menuItemStartsHidden(item->command);
        break;
    }
    // Copied before the move below, because the submenu's rows still need the id as their parent.
    const std::string id = row.id;
    out.push_back(std::move(row));
    if (!item->submenu.empty()) flatten(item->submenu, id, login, outsideApplications, separators, out);
  }
}

}  // namespace

std::string_view menuBarCommandName(MenuBarCommand command) { return nameIn(commandNames, command); }

std::optional<MenuBarCommand> menuBarCommandNamed(std::string_view name) { return valueNamed(commandNames, name); }

bool MenuBarEntry::operator==(const MenuBarEntry& other) const {
  // Comparing the submenus comes back to this operator for nested entries; two separators are
  // equal.
  return command == other.command && title == other.title && key == other.key && submenu == other.submenu;
}

std::vector<MenuBarItem> menuBarMore() {
  return {
      entry(MenuBarCommand::pauseRecording, "Pause recording"),
      entry(MenuBarCommand::pauseNudges, "Pause nudges for 1 h"),
      entry(MenuBarCommand::previewNudge, "Preview nudge"),
      entry(MenuBarCommand::checkForUpdates, "Check for updates…"),
      entry(MenuBarCommand::reload, reloadMenuTitle),
  };
}

// The waiting line has no text yet. It, the weekly focus and the update offer are listed from the
// start although flatten hides them, so their places are fixed and a later update need not insert
// a row.
std::vector<MenuBarItem> menuBarMenu() {
  return {
      entry(MenuBarCommand::status, "Watching for meetings"),
      entry(MenuBarCommand::waiting, ""),
      entry(MenuBarCommand::weeklyFocus, "Weekly focus ready"),
      entry(MenuBarCommand::appUpdate, "Update available…"),
      std::nullopt,
      entry(MenuBarCommand::open, "Open Parlune"),
      entry(MenuBarCommand::record, "Record now"),
      entry(MenuBarCommand::more, "More", "", menuBarMore()),
      std::nullopt,
      entry(MenuBarCommand::startAtLogin, "Start at login"),
      entry(MenuBarCommand::approveLogin, "Approve in Settings…"),
      entry(MenuBarCommand::moveToApplications, "Move to Applications…"),
      entry(MenuBarCommand::meetingPreferences, "Meeting preferences…"),
      std::nullopt,
      entry(MenuBarCommand::about, "About Parlune"),
      entry(MenuBarCommand::quit, "Quit Parlune", "q"),
  };
}

std::vector<MenuBarItem> menuBarEntries(bool localTest) {
  std::vector<MenuBarItem> menu = menuBarMenu();
  // Goes in front of the status line, with no separator between them.
  if (localTest) menu.insert(menu.begin(), entry(MenuBarCommand::localTest, localTestLine));
  return menu;
}

std::optional<std::string> menuPageHash(MenuBarCommand command) {
  switch (command) {
    case MenuBarCommand::waiting:
      return "recordings";
    case MenuBarCommand::weeklyFocus:
      return "this-week";
    default:
      return std::nullopt;
  }
}

std::optional<MenuBarAction> menuAction(MenuBarCommand command) {
  // There is no default case, so a compiler that checks enum switches can point out a new command
  // that has no answer here.
  switch (command) {
    case MenuBarCommand::status:
    case MenuBarCommand::more:
    case MenuBarCommand::localTest:
      return std::nullopt;
    case MenuBarCommand::open:
      return MenuBarAction::showWindow;
    case MenuBarCommand::record:
      return MenuBarAction::openRecorder;
    case MenuBarCommand::startAtLogin:
      return MenuBarAction::toggleStartAtLogin;
    case MenuBarCommand::approveLogin:
      return MenuBarAction::openLoginItemSettings;
    case MenuBarCommand::moveToApplications:
      return MenuBarAction::moveToApplications;
    case MenuBarCommand::meetingPreferences:
      return MenuBarAction::openMeetingSettings;
    case MenuBarCommand::quit:
      return MenuBarAction::terminate;
    case MenuBarCommand::pauseRecording:
      return MenuBarAction::togglePauseSession;
    case MenuBarCommand::pauseNudges:
      return MenuBarAction::toggleNudgePause;
    case MenuBarCommand::previewNudge:
      return MenuBarAction::previewPrompt;
    case MenuBarCommand::checkForUpdates:
      return MenuBarAction::checkForUpdates;
    case MenuBarCommand::reload:
      return MenuBarAction::reloadPage;
    case MenuBarCommand::weeklyFocus:
      return MenuBarAction::openWeeklyFocus;
    case MenuBarCommand::waiting:
      return MenuBarAction::openWaitingRecordings;
    case MenuBarCommand::about:
      return MenuBarAction::showAbout;
    case MenuBarCommand::appUpdate:
      return MenuBarAction::offerAppUpdate;
  }
  // Reached only by a value that is none of the enumerators.
  return std::nullopt;
}

bool menuTargetsController(MenuBarCommand command) { return command != MenuBarCommand::quit; }

// Tells whether the state permits the row, not whether it shows at first: weeklyFocus gives true
// here and still starts hidden.
bool menuItemVisible(MenuBarCommand command, LoginItemStatus login, bool outsideApplications) {
  switch (command) {
    case MenuBarCommand::moveToApplications:
      return outsideApplications;
    case MenuBarCommand::approveLogin:
      return loginItemNeedsApproval(login);
    default:
      return true;
  }
}

bool menuItemStartsHidden(MenuBarCommand command) {
  return command == MenuBarCommand::weeklyFocus || command == MenuBarCommand::waiting ||
         command == MenuBarCommand::appUpdate;
}

std::vector<MenuEntry> statusMenuEntries(const std::vector<MenuBarItem>& entries, LoginItemStatus login,
                                         bool outsideApplications) {
  std::vector<MenuEntry> out;
  // Starts at zero on each call, so building the same entries again gives the same ids. The three
  // separators of menuBarMenu become "separator-1" to "separator-3".
  int separators = 0;
  flatten(entries, "", login, outsideApplications, separators, out);
  return out;
}

std::vector<MainMenu> applicationMainMenu() {
  using A = MainMenuAction;
  // The empty title marks the section that windowMenuEntries moves to the end. Undo and Redo use
  // the same letter and differ only in its case, so changing the case of a key changes its
  // shortcut.
  return {
      MainMenu{"", {{"Quit Parlune", "q", A::terminate, false}}},
      MainMenu{"File", {{"Close Window", "w", A::closeWindow, false}, {reloadMenuTitle, "r", A::reloadPage, true}}},
      MainMenu{"Edit",
               {{"Undo", "z", A::undo, false},
                {"Redo", "Z", A::redo, false},
                {"Cut", "x", A::cut, false},
                {"Copy", "c", A::copy, false},
                {"Paste", "v", A::paste, false},
                {"Select All", "a", A::selectAll, false}}},
      MainMenu{"Help",
               {{"Meeting preferences…", "", A::openMeetingSettings, true},
                {"Parlune account…", ",", A::openSettings, true},
                {"Open in browser", "", A::openBrowser, true}}},
  };
}

std::string_view mainMenuActionName(MainMenuAction action) { return nameIn(mainMenuActionNames, action); }

std::optional<MainMenuAction> mainMenuActionNamed(std::string_view name) {
  return valueNamed(mainMenuActionNames, name);
}

std::string ctrlAccelerator(const std::string& key) {
  if (key.empty()) return "";
  // Only the first byte counts: "F5" would give "Ctrl+Shift+F". The cast matters because char may
  // be signed, and isupper and toupper are undefined for negative values other than EOF.
  const unsigned char c = static_cast<unsigned char>(key[0]);
  const bool shift = std::isupper(c) != 0;
  return std::string(shift ? "Ctrl+Shift+" : "Ctrl+") + static_cast<char>(std::toupper(c));
}

std::vector<WindowMenuEntry> windowMenuEntries(const std::vector<MainMenu>& menus) {
  // Holds pointers into menus, which must stay unchanged while they are in use. Two passes put the
  // titled sections first and the untitled ones last, each group in its given order: application,
  // File, Edit, Help becomes File, Edit, Help, application.
  std::vector<const MainMenu*> order;
  for (const MainMenu& m : menus) {
    if (!m.title.empty()) order.push_back(&m);
  }
  for (const MainMenu& m : menus) {
    if (m.title.empty()) order.push_back(&m);
  }
  std::vector<WindowMenuEntry> out;
  int separators = 0;
  for (const MainMenu* menu : order) {
    // Skipped before a separator is added, so an empty section leaves neither two separators in a
    // row nor one at the end.
    if (menu->items.empty()) continue;
    // Nothing is in the list before the first section with items, so the menu does not begin with
    // a separator. The four sections of applicationMainMenu give 12 entries and 3 separators, 15
    // rows in all.
    if (!out.empty()) {
      WindowMenuEntry separator;
      separator.id = "separator-" + std::to_string(++separators);
      separator.separator = true;
      out.push_back(std::move(separator));
    }
    for (const MainMenuItem& item : menu->items) {
      // The section's title and targetsController are not carried over; the role alone tells an
      // editing entry from a command.
      out.push_back(WindowMenuEntry{std::string(mainMenuActionName(item.action)), item.title, ctrlAccelerator(item.key),
                                    windowMenuRole(item.action), false});
    }
  }
  return out;
}

}  // namespace parlune
