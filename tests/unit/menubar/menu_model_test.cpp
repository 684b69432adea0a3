// The status menu as data: its rows, what each does, which rows show, and
// how the rows become the status item's flat list; the main menu and how the
// window shows it.
#include "menubar/menu_model.h"

#include <gtest/gtest.h>

#include <set>

namespace parlune {
namespace {

TEST(MenuModel, TheStatusMenuInOrderWithItsSubmenu) {
  const std::vector<MenuEntry> entries = statusMenuEntries(menuBarEntries(false), LoginItemStatus::enabled, true);
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected = {
      {"status", "Watching for meetings", "", ""},
      {"waiting", "", "", ""},
      {"weeklyFocus", "Weekly focus ready", "", ""},
      {"appUpdate", "Update available…", "", ""},
      {"separator-1", "", "", ""},
      {"open", "Open Parlune", "", ""},
      {"record", "Record now", "", ""},
      {"more", "More", "", ""},
      {"pauseRecording", "Pause recording", "", "more"},
      {"pauseNudges", "Pause nudges for 1 h", "", "more"},
      {"previewNudge", "Preview nudge", "", "more"},
      {"checkForUpdates", "Check for updates…", "", "more"},
      {"reload", "Reload Parlune", "", "more"},
      {"separator-2", "", "", ""},
      {"startAtLogin", "Start at login", "", ""},
      {"approveLogin", "Approve in Settings…", "", ""},
      {"moveToApplications", "Move to Applications…", "", ""},
      {"meetingPreferences", "Meeting preferences…", "", ""},
      {"separator-3", "", "", ""},
      {"about", "About Parlune", "", ""},
      {"quit", "Quit Parlune", "q", ""},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [id, title, key, parent] = expected[i];
    EXPECT_EQ(entries[i].id, id) << i;
    EXPECT_EQ(entries[i].title, title) << id;
    EXPECT_EQ(entries[i].key, key) << id;
    EXPECT_EQ(entries[i].parent, parent) << id;
    EXPECT_EQ(entries[i].separator, id.rfind("separator-", 0) == 0) << id;
  }
  // Ids are unique, so a pick names exactly one row.
  std::set<std::string> ids;
  for (const MenuEntry& e : entries) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
}

TEST(MenuModel, ALocalTestBuildStartsWithItsLine) {
  const std::vector<MenuBarItem> local = menuBarEntries(true);
  const std::vector<MenuBarItem> plain = menuBarEntries(false);
  ASSERT_EQ(local.size(), plain.size() + 1);
  ASSERT_TRUE(local[0].has_value());
  EXPECT_EQ(*local[0], (MenuBarEntry{MenuBarCommand::localTest, "Parlune · local test", "", {}}));
  // Apart from the extra first row the two menus are the same, so the local test line moves the
  // other rows down by one and changes none of them.
  EXPECT_EQ(std::vector<MenuBarItem>(local.begin() + 1, local.end()), plain);
  EXPECT_EQ(plain, menuBarMenu());
  // The line only informs: choosing it does nothing.
  EXPECT_EQ(menuAction(MenuBarCommand::localTest), std::nullopt);
}

TEST(MenuModel, EntryEqualityLooksAtEveryField) {
  const MenuBarEntry base{MenuBarCommand::more, "More", "", menuBarMore()};
  // Four copies, each to be changed in one field, so an equality that skips a field fails for
  // exactly that copy.
  MenuBarEntry otherCommand = base, otherTitle = base, otherKey = base, otherSubmenu = base;
  otherCommand.command = MenuBarCommand::open;
  otherTitle.title = "Less";
  otherKey.key = "m";
  otherSubmenu.submenu.back() = std::nullopt;  // the last row becomes a separator
  // The submenu is built a second time here, so equality has to compare its rows by content.
  EXPECT_EQ(base, (MenuBarEntry{MenuBarCommand::more, "More", "", menuBarMore()}));
  for (const MenuBarEntry& e : {otherCommand, otherTitle, otherKey, otherSubmenu}) EXPECT_NE(e, base);
}

TEST(MenuModel, EveryCommandNameRoundTrips) {
  // Walks the enum by number, which works while its values run from 0 without gaps and appUpdate
  // is the last. A command added after appUpdate would not be reached until this bound is moved.
  for (int i = 0; i <= static_cast<int>(MenuBarCommand::appUpdate); ++i) {
    const auto command = static_cast<MenuBarCommand>(i);
    const std::string_view name = menuBarCommandName(command);
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_EQ(menuBarCommandNamed(name), command) << name;
  }
  // A separator's id names no command, so it can't be mistaken for one when a row is picked.
  EXPECT_EQ(menuBarCommandNamed("separator-1"), std::nullopt);
  EXPECT_EQ(menuBarCommandNamed(""), std::nullopt);
  EXPECT_EQ(menuBarCommandNamed("Quit"), std::nullopt);  // names are exact
}

TEST(MenuModel, ActionsAndTargets) {
  using C = MenuBarCommand;
  using A = MenuBarAction;
  // An empty action means that choosing the row does nothing by itself: status and localTest only
  // inform, and more only opens its submenu.
  const std::vector<std::pair<C, std::optional<A>>> table = {
      {C::status, std::nullopt},
      {C::open, A::showWindow},
      {C::record, A::openRecorder},
      {C::more, std::nullopt},
      {C::startAtLogin, A::toggleStartAtLogin},
      {C::approveLogin, A::openLoginItemSettings},
      {C::moveToApplications, A::moveToApplications},
      {C::meetingPreferences, A::openMeetingSettings},
      {C::quit, A::terminate},
      {C::pauseRecording, A::togglePauseSession},
      {C::pauseNudges, A::toggleNudgePause},
      {C::previewNudge, A::previewPrompt},
      {C::checkForUpdates, A::checkForUpdates},
      {C::reload, A::reloadPage},
      {C::weeklyFocus, A::openWeeklyFocus},
      {C::waiting, A::openWaitingRecordings},
      {C::localTest, std::nullopt},
      {C::about, A::showAbout},
      {C::appUpdate, A::offerAppUpdate},
  };
  // Guards the table itself: a dropped row fails here. A new command needs its own row and a
  // higher count.
  ASSERT_EQ(table.size(), 19u);
  for (const auto& [command, action] : table) {
    EXPECT_EQ(menuAction(command), action) << menuBarCommandName(command);
    // Quit is the one command in the table that does not target the controller.
    EXPECT_EQ(menuTargetsController(command), command != C::quit) << menuBarCommandName(command);
  }
}

TEST(MenuModel, PageHashes) {
  // The hash is the page's own name and can differ from the command's: waiting leads to
  // recordings.
  EXPECT_EQ(menuPageHash(MenuBarCommand::waiting), "recordings");
  EXPECT_EQ(menuPageHash(MenuBarCommand::weeklyFocus), "this-week");
  for (const MenuBarCommand c : {MenuBarCommand::open, MenuBarCommand::record, MenuBarCommand::status,
                                 MenuBarCommand::appUpdate, MenuBarCommand::localTest}) {
    EXPECT_EQ(menuPageHash(c), std::nullopt) << menuBarCommandName(c);
  }
}

TEST(MenuModel, VisibilityRules) {
  using C = MenuBarCommand;
  using L = LoginItemStatus;
  // The login status and whether the app lies outside the Applications folder are the two inputs
  // to the rule.
  struct Case {
    C command;
    L login;
    bool outside;
    bool visible;
  };
  // Each conditional row follows one input and ignores the other. approveLogin shows only for
  // requiresApproval, so enabled with outside true still hides it; moveToApplications follows
  // outside alone. The other commands here stay visible in either state.
  const Case cases[] = {
      {C::approveLogin, L::requiresApproval, false, true}, {C::approveLogin, L::enabled, true, false},
      {C::approveLogin, L::notRegistered, true, false},    {C::approveLogin, L::notFound, false, false},
      {C::moveToApplications, L::enabled, true, true},     {C::moveToApplications, L::requiresApproval, false, false},
      {C::startAtLogin, L::notFound, false, true},         {C::quit, L::requiresApproval, true, true},
      {C::waiting, L::notRegistered, false, true},  // shown by its owner, not by this rule
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menuItemVisible(c.command, c.login, c.outside), c.visible)
        << menuBarCommandName(c.command) << " " << static_cast<int>(c.login) << c.outside;
  }
}

TEST(MenuModel, RowsStartShownOrHiddenAsTheirOwnersExpect) {
  struct Case {
    LoginItemStatus login;
    bool outside;
    std::set<std::string> hidden;
    bool checked;  // start at login
  };
  // These start hidden whatever the login status and place. The visibility rule itself answers
  // true for waiting, so the hiding comes from statusMenuEntries.
  const std::set<std::string> always = {"waiting", "weeklyFocus", "appUpdate"};
  // Adds the rows that are hidden in every case, so each case lists only what its own state hides.
  auto with = [&](std::set<std::string> more) {
    more.insert(always.begin(), always.end());
    return more;
  };
  // A login item that awaits approval counts as checked, since start at login has been asked for.
  // It then hides only moveToApplications, because approveLogin is needed. A status of notFound is
  // unchecked, like notRegistered.
  const Case cases[] = {
      {LoginItemStatus::notRegistered, false, with({"approveLogin", "moveToApplications"}), false},
      {LoginItemStatus::requiresApproval, false, with({"moveToApplications"}), true},
      {LoginItemStatus::enabled, true, with({"approveLogin"}), true},
      {LoginItemStatus::notFound, true, with({"approveLogin"}), false},
  };
  for (const Case& c : cases) {
    std::set<std::string> hidden;
    // Uses the local test menu, whose extra first row must be visible: it is in none of the hidden
    // sets.
    for (const MenuEntry& e : statusMenuEntries(menuBarEntries(true), c.login, c.outside)) {
      if (!e.visible) hidden.insert(e.id);
      if (e.id == "startAtLogin") {
        EXPECT_EQ(e.checked, c.checked);
      }
      // approveLogin is set one step in, below the startAtLogin row it belongs to.
      EXPECT_EQ(e.indentation, e.id == "approveLogin" ? 1 : 0) << e.id;
    }
    EXPECT_EQ(hidden, c.hidden) << static_cast<int>(c.login) << c.outside;
  }
}

TEST(MenuModel, ApplicationMainMenu) {
  const std::vector<MainMenu> menus = applicationMainMenu();
  std::vector<std::tuple<std::string, std::string, std::string, bool>> flat;
  for (const MainMenu& m : menus) {
    // Flattens the menus so that a single comparison covers order, titles, keys and targets.
    for (const MainMenuItem& i : m.items) flat.emplace_back(m.title, i.title, i.key, i.targetsController);
  }
  // The first menu has an empty title. Undo and Redo differ only in the case of their key; AppKit
  // reads a capital letter as the key with Shift. The editing commands do not target the
  // controller, unlike Reload and the Help rows.
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> expected = {
      {"", "Quit Parlune", "q", false},
      {"File", "Close Window", "w", false},
      {"File", "Reload Parlune", "r", true},
      {"Edit", "Undo", "z", false},
      {"Edit", "Redo", "Z", false},
      {"Edit", "Cut", "x", false},
      {"Edit", "Copy", "c", false},
      {"Edit", "Paste", "v", false},
      {"Edit", "Select All", "a", false},
      {"Help", "Meeting preferences…", "", true},
      {"Help", "Parlune account…", ",", true},
      {"Help", "Open in browser", "", true},
  };
  EXPECT_EQ(flat, expected);
  EXPECT_EQ(menus[1].items[1].action, MainMenuAction::reloadPage);
  // The account row opens the settings, which its title alone does not tell.
  EXPECT_EQ(menus[3].items[1].action, MainMenuAction::openSettings);
}

TEST(MenuModel, KeyEquivalentsTakeCtrlOnLinux) {
  const std::pair<std::string, std::string> cases[] = {
      {"w", "Ctrl+W"}, {"q", "Ctrl+Q"}, {"Z", "Ctrl+Shift+Z"}, {",", "Ctrl+,"}, {"", ""},
  };
  for (const auto& [key, accelerator] : cases) EXPECT_EQ(ctrlAccelerator(key), accelerator) << key;
}

// The window's menu: every command of the main menu, File, Edit and Help in
// order, Quit last, a separator between sections; editing entries go to the
// focused view, the rest to the controller, and every id names its action.
TEST(MenuModel, WindowMenuHoldsTheMainMenuWithQuitLast) {
  using R = WindowMenuRole;
  struct Row {
    std::string id;
    std::string title;
    std::string accelerator;
    R role;
  };
  const std::vector<Row> expected = {
      {"closeWindow", "Close Window", "Ctrl+W", R::command},
      {"reload", "Reload Parlune", "Ctrl+R", R::command},
      {"separator-1", "", "", R::command},
      {"undo", "Undo", "Ctrl+Z", R::undo},
      {"redo", "Redo", "Ctrl+Shift+Z", R::redo},
      {"cut", "Cut", "Ctrl+X", R::cut},
      {"copy", "Copy", "Ctrl+C", R::copy},
      {"paste", "Paste", "Ctrl+V", R::paste},
      {"selectAll", "Select All", "Ctrl+A", R::selectAll},
      {"separator-2", "", "", R::command},
      {"meetingPreferences", "Meeting preferences…", "", R::command},
      {"account", "Parlune account…", "Ctrl+,", R::command},
      {"openBrowser", "Open in browser", "", R::command},
      {"separator-3", "", "", R::command},
      {"quit", "Quit Parlune", "Ctrl+Q", R::command},
  };
  const std::vector<WindowMenuEntry> got = windowMenuEntries(applicationMainMenu());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].title, expected[i].title);
    EXPECT_EQ(got[i].accelerator, expected[i].accelerator);
    EXPECT_EQ(got[i].role, expected[i].role);
    EXPECT_EQ(got[i].separator, expected[i].id.starts_with("separator-"));
  }
  const std::pair<std::string, MainMenuAction> actions[] = {
      {"quit", MainMenuAction::terminate},          {"closeWindow", MainMenuAction::closeWindow},
      {"reload", MainMenuAction::reloadPage},       {"account", MainMenuAction::openSettings},
      {"openBrowser", MainMenuAction::openBrowser}, {"meetingPreferences", MainMenuAction::openMeetingSettings},
  };
  for (const auto& [id, action] : actions) {
    EXPECT_EQ(mainMenuActionNamed(id), action) << id;
    EXPECT_EQ(mainMenuActionName(action), id);
  }
  EXPECT_EQ(mainMenuActionNamed("separator-1"), std::nullopt);
  // A menu without sections, or with empty ones, has no stray separators.
  EXPECT_TRUE(windowMenuEntries({}).empty());
  EXPECT_EQ(windowMenuEntries({MainMenu{"File", {}}, MainMenu{"", {{"Quit Parlune", "q", MainMenuAction::terminate}}}}),
            (std::vector<WindowMenuEntry>{{"quit", "Quit Parlune", "Ctrl+Q", R::command, false}}));
}

}  // namespace
}  // namespace parlune
