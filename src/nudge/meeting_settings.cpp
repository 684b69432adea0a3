/*
 * Supplies the meeting settings, their registered defaults and the sentences that explain them.
 * The MeetingPreferences getters read the store on each call and keep no copy, so a changed
 * setting shows at the next read; they count on meetingDefaults() having been registered. The text
 * functions take plain flags and do not touch the store.
 */
#include "nudge/meeting_settings.h"

#include <climits>
#include <cmath>

#include "detection/meeting_end_state.h"
#include "nudge/prompt_timing.h"

namespace parlune {

namespace {

// The countdown of every end nudge, as its sentence states it.
constexpr double endConfirmSeconds = 10;

// Rounding to an integer first avoids the six decimals std::to_string gives a double: 10.0 becomes
// "10".
std::string wholeNumber(double value) { return std::to_string(std::llround(value)); }

}  // namespace

Json meetingDefaults() {
  return Json{{MeetingKey::autoStart, true}, {MeetingKey::stopAtEnd, true}, {MeetingKey::seconds, 10}};
}

bool MeetingPreferences::autoStart() const { return store_.boolForKey(MeetingKey::autoStart); }

bool MeetingPreferences::stopAtEnd() const { return store_.boolForKey(MeetingKey::stopAtEnd); }

double MeetingPreferences::seconds() const {
  long long stored = store_.integerForKey(MeetingKey::seconds);
  // Anything outside int cannot be one of the offered lengths.
  if (stored < INT_MIN || stored > INT_MAX) stored = 0;
  return meetingPromptDuration(static_cast<int>(stored));
}

std::string meetingStartPreferenceText(bool autoStart, bool held) {
  // While recordings are held, this sentence applies whatever autoStart says.
  if (held) {
    return "When a meeting starts, Parlune records on this computer and asks you. Nothing leaves your computer unless you keep "
           "it.";
  }
  std::string text = autoStart ? "Recording starts when the countdown ends, unless you choose Not now."
                               : "The nudge closes when the countdown ends and nothing is recorded.";
  return text + " We record only your microphone. People nearby may still be heard.";
}

std::string meetingEndPreferenceText(bool cuts) {
  std::string text = "For recordings started from a meeting nudge: once that app has played and recorded no audio for ";
  text += wholeNumber(meetingQuietSeconds);
  text += " seconds, or it quits, a ";
  text += wholeNumber(endConfirmSeconds);
  text += "-second countdown offers Finish session or Keep going.";
  text += cuts ? " Finish session, the countdown or Finish recording ends the recording where the call ended; a second "
                 "or two after it can remain."
               : " When the countdown ends, the recording stops.";
  text += " A dropped connection can look like the end; Keep going turns this off for the current recording.";
  return text;
}

bool microphoneHelpOnStart(bool automatic, std::optional<TimeSeconds> lastShown, TimeSeconds now) {
  if (!automatic) return true;
  if (!lastShown) return true;
  // Exactly one day is enough: last shown at 1000, the help returns at 87400. If the clock has
  // been set back the difference is negative and the help stays hidden.
  return now - *lastShown >= 86400;
}

}  // namespace parlune
