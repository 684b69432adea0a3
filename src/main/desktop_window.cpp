// The window and page operations the rest of the controller relies on, in
// their plain form: the window shows and hides, the page loads once, and the
// far-end detector follows the page's capture.
#include "main/parlune_desktop.h"

namespace parlune {

namespace {
constexpr double pageLoadTimeoutSeconds = 60;
}

void ParluneDesktop::showWindow() {
  platform.window.makeKeyAndOrderFront();
  platform.app.activate();
  syncPageHost();
}

void ParluneDesktop::connect(const std::optional<std::string>& hash) {
  recorderLoading = false;
  std::optional<Url> url;
  if (hash) url = desktopPageURL(config.origin, *hash);
  if (!url) url = config.origin.appendingPathComponent("app");
  platform.web.load(*url, pageLoadTimeoutSeconds);
}

void ParluneDesktop::syncPageHost() {
  const bool capture = preroll.token.has_value() || capturePending || captureRecording || captureStarting.active(now());
  syncFarEnd(capture);
}

// Reloads come with the page watchdog; a wake or a network change leaves the page as it is until then.
void ParluneDesktop::reloadNow() {}

// The notification line comes with notifications.
void ParluneDesktop::refreshNotificationLine() {}

// The weekly focus hold comes with the weekly focus.
void ParluneDesktop::releaseWeeklyHold() {}

// The notification permission question comes with notifications.
void ParluneDesktop::askNotificationsIfNeeded() {}

// The meeting preferences window comes later; its settings button closes the
// nudge the way the window will (an end nudge keeps the recording going).
void ParluneDesktop::openMeetingSettings() {
  if (prompt && promptIsEnding) {
    endState.keepRecording();
    syncQuietHold();
  }
  closePrompt();
}

std::string ParluneDesktop::captureActionScript(const std::string& action) const {
  return parlune::captureActionScript(action, config.service.accountMode, loaded, accountScope, pageRevision);
}

bool ParluneDesktop::signedIn() const { return userSignedIn(config.service.accountMode, accountScope); }

void ParluneDesktop::runPageAction(const std::string& action) { platform.web.evaluate(captureActionScript(action)); }

}  // namespace parlune
