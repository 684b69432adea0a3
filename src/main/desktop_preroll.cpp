// The preroll: a provisional page recording asked for the moment a start
// nudge is shown, kept as the recording's beginning when the nudge leads to a
// recording and discarded otherwise.
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

bool ParluneDesktop::prerollPageReady() const {
  if (!loaded) return false;
  const std::optional<Url> current = platform.web.url();
  if (!current || current->path() != "/app") return false;
  if (capturePending || captureRecording || remoteCapture) return false;
  if (config.service.accountMode && !(accountScope && accountScope->ready)) return false;
  return true;
}

void ParluneDesktop::startPreroll() {
  const PrerollAction action = prerollStep(
      PrerollEvent::shown(platform.preferences.boolForKey(MeetingKey::pagePrerolls),
                          platform.microphone.status() == MicrophoneAuthorization::authorized, prerollPageReady()),
      preroll.token.has_value());
  if (action != PrerollAction::start) return;

  const std::string token = randomUUID(platform.random);
  const std::optional<std::string> start = desktopPrerollScript(PrerollScript::start, token);
  const std::optional<std::string> discard = desktopPrerollScript(PrerollScript::discard, token);
  if (!start || !discard) return;

  // The discard is guarded now, against this page load and account state,
  // so that it can never act on a later page.
  prerollDiscard = std::make_pair(token, captureActionScript(*discard));
  preroll.begin(token);
  prerollBanner.setAsked(true);
  prerollAnswerTimer = platform.timers.after(prerollAnswerSeconds, liveness.guard([this, token] {
    if (preroll.token == token && !preroll.held) prerollBanner.setAsked(false);
  }));
  prerollHeldAt = now();
  syncPageHost();
  runPageAction(*start);
}

void ParluneDesktop::discardPreroll(const std::optional<std::string>& token) {
  if (!token || !prerollDiscard || prerollDiscard->first != *token) return;
  const std::string script = prerollDiscard->second;
  prerollDiscard.reset();
  prerollHeldAt = now();
  platform.web.evaluate(script);
}

}  // namespace parlune
