#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/types.h"

namespace parlune {

// The countdown lengths, in seconds, that can be chosen for start nudges.
inline constexpr std::array<int, 4> meetingPromptChoices = {10, 20, 30, 45};
// The countdown of a start nudge when the stored choice is not one of them.
inline constexpr double meetingPromptDefaultSeconds = 10.0;
// Period of the watch that follows an accepted start.
inline constexpr double quietStartTickSeconds = 2.0;
// Longest wait for an accepted start before the main window is shown.
inline constexpr double quietStartLimitSeconds = 45.0;
// A countdown expiry acted on this long after it ran out is stale.
inline constexpr double promptFreshSeconds = 5.0;

// The moment a shown nudge's countdown runs out; it fires once.
struct PromptDeadline {
  TimeSeconds expires = 0;
  bool consumed = false;

  // True the first time it is asked at or after `expires`.
  bool take(TimeSeconds now);
  // The expiry is acted on in time (not after the computer slept through it).
  bool isFresh(TimeSeconds now) const;

  bool operator==(const PromptDeadline&) const = default;
};

// What to do when a nudge's countdown runs out.
enum class PromptTimeout { accept, restartEnd, close };

// One tick of the watch that follows an accepted start nudge.
enum class QuietStartStep { wait, done, showWindow, dropped };

// The words of the nudge at one instant.
struct MeetingPromptCopy {
  std::string headline;
  std::string accept;
  std::string dismiss;
  std::optional<std::string> countdown;  // absent when the headline counts down

  bool operator==(const MeetingPromptCopy&) const = default;
};

PromptTimeout promptTimeoutStep(bool fresh, bool example, bool ending, bool autoStart);

// Whether an accepted nudge may really start a recording.
bool promptMayStart(bool example, bool known, bool noPlan, bool pageRefuses, bool remote, bool signedIn);

// Whether an automatic acceptance still fits the audio: a start only while one
// of the meeting's apps has audio, a finish only when none has. `audio` is
// absent when it cannot be told which apps have audio.
bool promptMayProceed(bool manual, bool ending, const std::optional<AppSet>& audio, const AppSet& processes);

// The countdown length for a stored choice.
double meetingPromptDuration(int n);

MeetingPromptCopy meetingPromptCopy(bool ending, bool autoStart, double remaining, bool held);

// The line that tells the user what is being captured, if any.
std::optional<std::string> meetingStartBannerLine(bool held, bool compact, bool autoStart);

std::optional<std::string> meetingVoiceText(bool accountMode);
std::string meetingRecordingText(bool accountMode);
inline constexpr const char* meetingPreviewText =
    "Previews stay open until you dismiss them. Real nudges appear in the bottom-right corner without taking focus.";

QuietStartStep quietStartStep(bool recording, bool failed, double waited, bool cannotRecord);

// True when an accepted start never reached the page and must be let go.
bool quietStartLetsGo(bool recorderOpen, bool recording);

}  // namespace parlune
