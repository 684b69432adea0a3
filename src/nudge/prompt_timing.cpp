/*
 * Decides when a meeting nudge's countdown fires, what follows from it and which words the nudge
 * shows meanwhile. PromptDeadline holds the only state, a flag that lets one expiry be reported
 * once; the other functions work from their arguments alone. The verdict of isFresh is what
 * promptTimeoutStep takes as `fresh`, so an expiry noticed late leads to a milder step than one
 * noticed in time.
 */
#include "nudge/prompt_timing.h"

#include <algorithm>
#include <cmath>

namespace parlune {

namespace {

// The whole seconds shown for the time left: rounded up, never below 0.
long long shownSeconds(double remaining) {
  // NaN needs its own test because it fails every comparison and would reach the integer
  // conversion.
  if (std::isnan(remaining) || remaining < 0) return 0;
  // The time left is always far below this; the bound keeps the conversion defined.
  constexpr double most = 1.0e15;
  // Rounding up keeps the count at 1 for the whole last second: 0.2 left shows 1, and 0 appears
  // only when no time is left.
  return static_cast<long long>(std::ceil(std::min(remaining, most)));
}

}  // namespace

bool PromptDeadline::take(TimeSeconds now) {
  if (consumed) return false;
  if (now >= expires) {
    consumed = true;
    return true;
  }
  return false;
}

// With an expiry at 100, 104.9 is still fresh and 105 is stale. A time before the expiry gives a
// negative difference and counts as fresh.
bool PromptDeadline::isFresh(TimeSeconds now) const { return now - expires < promptFreshSeconds; }

PromptTimeout promptTimeoutStep(bool fresh, bool example, bool ending, bool autoStart) {
  if (example) return PromptTimeout::close;
  // A stale finish nudge restarts the end tracking step instead of closing, and autoStart plays no
  // part in it.
  if (ending) return fresh ? PromptTimeout::accept : PromptTimeout::restartEnd;
  return fresh && autoStart ? PromptTimeout::accept : PromptTimeout::close;
}

bool promptMayStart(bool example, bool known, bool noPlan, bool pageRefuses, bool remote, bool signedIn) {
  return signedIn && known && !example && !noPlan && !pageRefuses && !remote;
}

bool promptMayProceed(bool manual, bool ending, const std::optional<AppSet>& audio, const AppSet& processes) {
  if (manual) return true;
  if (!audio) return false;
  bool disjoint = !intersects(processes, *audio);
  // A start with audio in a meeting app has disjoint false and ending false, so it proceeds; a
  // finish with that same audio has ending true and is refused.
  return disjoint == ending;
}

double meetingPromptDuration(int n) {
  bool offered = std::find(meetingPromptChoices.begin(), meetingPromptChoices.end(), n) != meetingPromptChoices.end();
  return offered ? static_cast<double>(n) : meetingPromptDefaultSeconds;
}

MeetingPromptCopy meetingPromptCopy(bool ending, bool autoStart, double remaining, bool held) {
  std::string n = std::to_string(shownSeconds(remaining));
  // Tested before `held`, so a finish nudge reads the same whether or not a preroll exists.
  if (ending) return {"All finished?", "Finish session", "Keep going", "Finishes in " + n + " s"};
  if (held) {
    std::string countdown = (autoStart ? "Kept in " : "Discarded in ") + n + " s";
    return {"Recording this meeting", "Record my microphone", "Not now", countdown};
  }
  if (autoStart) return {"Recording starts in " + n + " s", "Start now", "Not now", std::nullopt};
  return {"Make this call a little parlune.", "Record my microphone", "Not now", "Dismisses in " + n + " s"};
}

std::optional<std::string> meetingStartBannerLine(bool held, bool compact, bool autoStart) {
  if (held) return compact ? "Your microphone · on this computer" : "Only your microphone. On this computer until you choose.";
  if (autoStart) return "We record only your microphone.";
  return std::nullopt;
}

std::optional<std::string> meetingVoiceText(bool accountMode) {
  if (accountMode) return std::nullopt;
  return "No voice sample is needed when only your voice is audible. If the microphone picks up other people or "
         "speaker playback, confirm your moments after recording. Voice matching is optional and works by recorded "
         "voices, not device type.";
}

std::string meetingRecordingText(bool accountMode) {
  if (accountMode) {
    return "Each recording saves to your Parlune account, and feedback starts by itself while automatic feedback is "
           "on in Account › Recordings and privacy.";
  }
  return "Up to 90 minutes per recording. Finishing keeps a local preview for you to save; it does not start AI "
         "processing.";
}

QuietStartStep quietStartStep(bool recording, bool failed, double waited, bool cannotRecord) {
  if (recording) return QuietStartStep::done;
  // Comes before the failure and time tests, so a page that cannot record drops the start without
  // bringing up the window.
  if (cannotRecord) return QuietStartStep::dropped;
  if (failed) return QuietStartStep::showWindow;
  if (waited >= quietStartLimitSeconds) return QuietStartStep::showWindow;
  return QuietStartStep::wait;
}

bool quietStartLetsGo(bool recorderOpen, bool recording) { return !recorderOpen && !recording; }

}  // namespace parlune
