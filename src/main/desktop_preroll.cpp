// The preroll: a provisional page recording asked for the moment a start
// nudge is shown, kept as the recording's beginning when the nudge leads to a
// recording and discarded otherwise.
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

bool ParluneDesktop::prerollPageReady() const {
  if (!page_.loaded()) return false;
  const std::optional<Url> current = platform.web.url();
  if (!current || current->path() != "/app") return false;
  if (recorder_.busy()) return false;
  if (config.service.accountMode && !page_.scopeReady()) return false;
  return true;
}

void ParluneDesktop::startPreroll() {
  const PrerollAction action = prerollStep(
      PrerollEvent::shown(platform.preferences.boolForKey(MeetingKey::pagePrerolls),
                          platform.microphone.status() == MicrophoneAuthorization::authorized, prerollPageReady()),
      preroll_.running());
  if (action != PrerollAction::start) return;

  const std::string token = randomUUID(platform.random);
  const std::optional<std::string> start = desktopPrerollScript(PrerollScript::start, token);
  const std::optional<std::string> discard = desktopPrerollScript(PrerollScript::discard, token);
  if (!start || !discard) return;

  // The discard is guarded now, against this page load and account state,
  // so that it can never act on a later page.
  preroll_.begin(token, captureActionScript(*discard), now());
  preroll_.setAnswerTimer(
      platform.timers.after(prerollAnswerSeconds, liveness.guard([this, token] { preroll_.answerOverdue(token); })));
  syncPageHost();
  runPageAction(*start);
}

void ParluneDesktop::discardPreroll(const std::optional<std::string>& token) {
  if (const std::optional<std::string> script = preroll_.takeDiscard(token, now())) evaluatePageEvent(*script);
}

}  // namespace parlune
