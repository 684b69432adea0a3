// The status menu and the window's main menu: building them, answering their
// rows, keeping the login rows current, and pausing nudges for an hour.
#include "core/log.h"
#include "detection/meeting_state.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

void ParluneDesktop::makeMenus() {
  if (tray_.built()) return;
  detection_.meeting().enabled = !platform.preferences.boolForKey(MeetingKey::promptsDisabled);

  std::vector<MenuEntry> menu;
  addMenuEntries(menuBarEntries(config.localTestBuild), menu);
  tray_.build(menu, liveness.guard([this](const std::string& id) { menuSelected(id); }),
              liveness.guard([this] { menuNeedsUpdate(); }));

  updateStatusIcon();
  updateLoginMenu();
  // The application's main menu, shown while the window is in front: on
  // Linux the window's own menu, its commands' keys working while the window
  // has the focus; chosen commands come back through windowMenuSelected.
  platform.window.setMenu(windowMenuEntries(applicationMainMenu()));
}

void ParluneDesktop::addMenuEntries(const std::vector<MenuBarItem>& entries, std::vector<MenuEntry>& menu) {
  tray_.setLoginStatus(loginItem_.status());
  for (MenuEntry& row : statusMenuEntries(entries, tray_.loginStatus(), outsideApplications())) {
    if (const std::optional<MenuBarCommand> command = menuBarCommandNamed(row.id)) {
      // Rows without an action only inform, and show greyed.
      const bool acts = menuAction(*command).has_value() || *command == MenuBarCommand::more;
      row.enabled = acts && validateMenuItem(*command);
    }
    menu.push_back(std::move(row));
  }
}

void ParluneDesktop::menuSelected(const std::string& id) {
  const std::optional<MenuBarCommand> command = menuBarCommandNamed(id);
  if (!command) return;  // a separator, or nothing the menu holds
  performMenuCommand(*command);
}

void ParluneDesktop::performMenuCommand(MenuBarCommand command) {
  const std::optional<MenuBarAction> action = menuAction(command);
  if (!action) return;
  if (!validateMenuItem(command)) return;  // a disabled row does nothing, whoever picked it
  switch (*action) {
    case MenuBarAction::showWindow:
      showWindow();
      break;
    case MenuBarAction::openRecorder:
      openRecorder();
      break;
    case MenuBarAction::openMeetingSettings:
      openMeetingSettings();
      break;
    case MenuBarAction::terminate:
      requestTerminate();
      break;
    case MenuBarAction::togglePauseSession:
      togglePauseSession();
      break;
    case MenuBarAction::toggleNudgePause:
      toggleNudgePause();
      break;
    case MenuBarAction::previewPrompt:
      previewPrompt();
      break;
    case MenuBarAction::openWeeklyFocus:
      openWeeklyFocus();
      break;
    case MenuBarAction::openWaitingRecordings:
      openWaitingRecordings();
      break;
    case MenuBarAction::showAbout:
      showAbout();
      break;
    case MenuBarAction::reloadPage:
      reloadPage();
      break;
    case MenuBarAction::toggleStartAtLogin:
      toggleStartAtLogin();
      break;
    case MenuBarAction::openLoginItemSettings:
      openLoginItemSettings();
      break;
    case MenuBarAction::moveToApplications:
      moveToApplications();
      break;
    case MenuBarAction::checkForUpdates:
      updates_.checkForUpdates();
      break;
    case MenuBarAction::offerAppUpdate:
      updates_.offerAppUpdate();
      break;
  }
}

void ParluneDesktop::windowMenuSelected(const std::string& id) {
  const std::optional<MainMenuAction> action = mainMenuActionNamed(id);
  if (!action) return;  // a separator, or nothing the menu holds
  performMainMenuAction(*action);
}

void ParluneDesktop::performMainMenuAction(MainMenuAction action) {
  switch (action) {
    case MainMenuAction::terminate:
      requestTerminate();
      break;
    case MainMenuAction::closeWindow:
      // The window whose menu it is has the focus: it hides as its close button does.
      if (platform.window.isVisible()) windowShouldClose();
      break;
    case MainMenuAction::reloadPage:
      reloadPage();
      break;
    case MainMenuAction::openMeetingSettings:
      openMeetingSettings();
      break;
    case MainMenuAction::openSettings:
      openSettings();
      break;
    case MainMenuAction::openBrowser:
      openBrowser();
      break;
    case MainMenuAction::undo:
    case MainMenuAction::redo:
    case MainMenuAction::cut:
    case MainMenuAction::copy:
    case MainMenuAction::paste:
    case MainMenuAction::selectAll:
      break;  // the window's focused view edits itself
  }
}

void ParluneDesktop::menuNeedsUpdate() {
  loginItem_.refresh();
  updateLoginMenu();
  updateMenuStatus();
  poll(StatusRead::only);
}

bool ParluneDesktop::validateMenuItem(MenuBarCommand command) const {
  if (command == MenuBarCommand::record) return capture().recordAvailable;
  return true;
}

void ParluneDesktop::updateLoginMenu() {
  tray_.setLoginStatus(loginItem_.status());
  if (tray_.built()) tray_.showLoginRows();
  preferencesWindow_.setLoginStatus(loginItem_.status());
}

void ParluneDesktop::toggleStartAtLogin() {
  loginItem_.set(!loginItemIsOn(loginItem_.status()));
  updateLoginMenu();
}

void ParluneDesktop::openLoginItemSettings() { loginItem_.openSettings(); }

void ParluneDesktop::toggleNudgePause() {
  const TimeSeconds t = now();
  MeetingState& state = detection_.meeting();
  if (state.snoozed(t)) {
    state.resume();
  } else {
    state.snooze(t, nudgePauseSeconds);
    if (nudge_.showsNonEnding()) closePrompt();
  }
  updateMenuStatus();
}

void ParluneDesktop::openWaitingRecordings() {
  if (const std::optional<std::string> hash = menuPageHash(MenuBarCommand::waiting)) openPage(*hash);
}

void ParluneDesktop::openWeeklyFocus() {
  if (const std::optional<std::string> hash = menuPageHash(MenuBarCommand::weeklyFocus)) openPage(*hash);
}

}  // namespace parlune
