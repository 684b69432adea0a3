// Notifications and the weekly focus: the permission and its one question,
// the window's hint, the recording-ready notice, the weekly banner with its
// hold, and the meeting preferences window.
#include "core/log.h"
#include "install/app_move.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

// --- Permission and the window's hint ---------------------------------------------

void ParluneDesktop::readNotificationPermission(std::function<void(NotificationPermission)> completion) {
  notifier_.readPermission(liveness.guard(std::move(completion)));
}

void ParluneDesktop::askNotificationsIfNeeded(std::function<void(bool allowed)> then) {
  notifier_.askIfNeeded(std::move(then));
}

void ParluneDesktop::refreshNotificationLine() { notifier_.refreshLine(); }

void ParluneDesktop::openNotificationSettings() { notifier_.openSettings(); }

void ParluneDesktop::explainNotificationSettings() {
  platform.window.setNotificationLineText(notificationSettingsMissingLine);
}

void ParluneDesktop::listenToNotifications() { notifier_.listen(); }

// --- A result is ready ---------------------------------------------------------------

void ParluneDesktop::notifyRecordingReady(const Json& body) {
  const std::optional<NotificationRequest> notice = recordingReadyNotification(body);
  if (!notice) return;  // no usable recording id
  // On this desktop the application is active exactly when one of its windows has the focus.
  const bool windowInFront = platform.window.isVisible() && platform.window.isKey();
  window_.state().ready(windowInFront);
  updateStatusIcon();
  notifier_.listen();
  askNotificationsIfNeeded(liveness.guard([this, notice = *notice](bool allowed) {
    if (allowed) notifier_.post(notice);
  }));
}

// --- The weekly focus ------------------------------------------------------------------

void ParluneDesktop::weeklyFocusReport(const Json& entry) { weekly_.receive(&entry); }

void ParluneDesktop::considerWeeklyBanner() { weekly_.consider(); }

void ParluneDesktop::releaseWeeklyHold() { weekly_.releaseHold(); }

bool ParluneDesktop::weeklyBusy() const { return recorder_.busy() || nudge_.shown() || recorder_.starting(now()); }

std::optional<std::string> ParluneDesktop::weeklyAccount() const {
  const std::optional<DesktopAccountScope>& scope = page_.scope();
  return scope ? scope->accountID : std::nullopt;
}

void ParluneDesktop::showWeeklyItem(bool shown) {
  MenuEntry item;
  item.id = std::string(menuBarCommandName(MenuBarCommand::weeklyFocus));
  item.title = "Weekly focus ready";
  item.visible = shown;
  item.enabled = validateMenuItem(MenuBarCommand::weeklyFocus);
  tray_.update(item);
}

// --- The meeting preferences window ------------------------------------------------------

void ParluneDesktop::openMeetingSettings() {
  // An end nudge closes as dismissing it would: the recording goes on.
  if (nudge_.shows(PromptKind::ending)) {
    meetingEnd_.end().keepRecording();
    syncQuietHold();
  }
  closePrompt();

  PreferencesWindowContent content;
  content.accountMode = config.service.accountMode;
  // Whether the application runs from outside its place, as read when the window is made.
  if (moveOffer_.outsideApplications()) {
    content.move = PreferencesMoveRow{moveToApplicationsLine, moveToApplicationsTitle};
  }
  PreferencesWindowActions actions;
  actions.preview = liveness.guard([this] {
    if (nudge_.shows(PromptKind::example)) closePrompt();
    previewPrompt();
  });
  actions.moveToApplications = liveness.guard([this] { moveToApplications(); });
  actions.setLoginItem = liveness.guard([this](bool on) {
    loginItem_.set(on);
    updateLoginMenu();
  });
  actions.openLoginSettings = liveness.guard([this] { loginItem_.openSettings(); });
  PreferencesWindow& window = preferencesWindow_.window(content, std::move(actions), loginItem_.status());
  // The switch shows the login item's current state.
  loginItem_.refresh();
  updateLoginMenu();
  window.present();
  platform.app.activate();
}

}  // namespace parlune
