/*
 * Builds the contents of the meeting preferences window from the store and a few facts about the
 * system. meetingPreferencesRows reads each setting, falls back to a default when nothing is
 * stored, and hands the results to the shared text functions. It only reads; opacityFromSlider
 * covers the way back, turning a slider position into a value to store.
 */
#include "nudge/preferences_view_model.h"

#include <algorithm>
#include <cmath>

#include "nudge/meeting_settings.h"
#include "nudge/prompt_timing.h"

namespace parlune {

std::vector<PreferencesChoice> nudgeThemeChoices() {
  return {{"Slate blue", "slate"}, {"Dark", "dark"}, {"Soft blue", "light"}, {"Match the system", "system"}};
}

std::vector<PreferencesChoice> countdownChoices() {
  std::vector<PreferencesChoice> choices;
  // The same list decides below whether a stored length counts as offered, so the choices and the
  // selected row stay in step.
  for (const int n : meetingPromptChoices) choices.push_back({std::to_string(n) + " seconds", std::to_string(n)});
  return choices;
}

int opacityPercent(double opacity) {
  if (!std::isfinite(opacity)) return 100;
  const double percent = std::round(opacity * 100);
  // The clamp keeps a huge finite opacity within int before the cast.
  return static_cast<int>(std::clamp(percent, -1e9, 1e9));
}

double opacityFromSlider(double value) {
  if (!std::isfinite(value)) return opacityMaximum;
  // Counts whole steps from the minimum: 0.87 is 1.4 steps, rounds to 1 and gives 0.85, while 0.88
  // is 1.6 steps and gives 0.9.
  const double steps = std::round((std::clamp(value, opacityMinimum, opacityMaximum) - opacityMinimum) / opacityStep);
  // Rounding to two decimals removes the small binary error the multiplication and addition can
  // leave.
  return std::round((opacityMinimum + steps * opacityStep) * 100) / 100;
}

MeetingPreferencesRows meetingPreferencesRows(const PreferencesStore& store, LoginItemStatus login, bool accountMode,
                                              bool reduceTransparency) {
  // Every setting reads with the default the table of settings gives it
  // while nothing is stored.
  const auto boolean = [&](const char* key, bool fallback) {
    // Asking for the object tells an unset key from a stored false, which must not be replaced by
    // the fallback.
    const std::optional<Json> value = store.objectForKey(key);
    return value ? preferencesBool(value) : fallback;
  };
  MeetingPreferencesRows rows;
  rows.showNudges = !boolean(MeetingKey::promptsDisabled, false);
  rows.autoStart = boolean(MeetingKey::autoStart, true);
  // This one setting changes both option labels and the note, because the countdown then decides
  // about a recording that already exists.
  const bool held = boolean(MeetingKey::pagePrerolls, false);
  rows.dismissLabel = held ? "Delete the recording" : "Dismiss without recording";
  rows.startLabel = held ? "Keep recording" : "Start recording automatically";
  const std::optional<Json> seconds = store.objectForKey(MeetingKey::seconds);
  // The 10 repeats the value in meetingDefaults(), as the true fallbacks for autoStart and
  // stopAtEnd do; change them together.
  const long long stored = seconds ? preferencesInteger(seconds) : 10;
  for (const int n : meetingPromptChoices) {
    // A stored length outside the list leaves countdown empty, so no choice appears selected.
    if (stored == n) rows.countdown = n;
  }
  rows.startNote = meetingStartPreferenceText(rows.autoStart, held);
  rows.loginOn = loginItemIsOn(login);
  rows.loginApprovalRow = loginItemNeedsApproval(login);
  rows.voiceNote = meetingVoiceText(accountMode);
  const std::string theme = store.stringForKey("meetingBannerTheme").value_or("slate");
  for (const PreferencesChoice& choice : nudgeThemeChoices()) {
    // An unknown theme name likewise leaves the row empty instead of falling back to "slate",
    // which stands only for a missing value.
    if (choice.tag == theme) rows.theme = theme;
  }
  rows.compact = boolean("meetingBannerCompact", false);
  const std::optional<Json> opacity = store.objectForKey("meetingBannerOpacity");
  // A stored value that is not a number counts as fully opaque.
  const double value = opacity && opacity->is_number() ? opacity->get<double>() : 1.0;
  const int percent = opacityPercent(value);
  rows.opacity = std::isfinite(value) ? std::clamp(value, opacityMinimum, opacityMaximum) : opacityMaximum;
  rows.percentText = std::to_string(percent) + "%";
  rows.opacityValue = std::to_string(percent) + " percent";
  // Under reduced transparency the slider is disabled but still carries the stored opacity, and
  // the note explains why.
  rows.opacityEnabled = !reduceTransparency;
  rows.opacityNote = reduceTransparency ? solidNudgeLine : opacityLine;
  rows.stopAtEnd = boolean(MeetingKey::stopAtEnd, true);
  rows.endNote = meetingEndPreferenceText(boolean(MeetingKey::pageCutsMeetings, false));
  rows.recordingNote = meetingRecordingText(accountMode);
  return rows;
}

}  // namespace parlune
