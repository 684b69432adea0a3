#pragma once

// What the meeting preferences window shows, row by row, for the current
// settings: every text, choice and switch state, read from the store each
// time it changes.

#include <optional>
#include <string>
#include <vector>

#include "menubar/login_item_status.h"
#include "platform/preferences.h"
#include "window/main_window_state.h"

namespace parlune {

inline constexpr const char* meetingPreferencesWindowTitle = "Parlune · Meeting preferences";
inline constexpr const char* meetingPreferencesHeadline = "Make it fit your day.";
inline constexpr const char* meetingNudgesHeading = "Meeting nudges";
inline constexpr const char* showMeetingNudgesLabel = "Show meeting nudges";
inline constexpr const char* countdownEndsLabel = "When the countdown ends";
inline constexpr const char* countdownLabel = "Countdown";
inline constexpr const char* startAtLoginLabel = "Start Parlune at login";
inline constexpr const char* loginApprovalLine = "Allow Parlune in Login Items to start it at login.";
inline constexpr const char* consentLine =
    "Before recording, let the other participants know and get any permission required for the conversation. "
    "Parlune’s nudge is visible only to you; it does not notify people in the meeting.";
inline constexpr const char* quieterNudgeHeading = "A quieter nudge";
inline constexpr const char* appearanceLabel = "Appearance";
inline constexpr const char* compactNudgeLabel = "Compact nudge";
inline constexpr const char* compactNudgeLine = "Less space, with the same input disclosure, actions and countdown.";
inline constexpr const char* backgroundOpacityLabel = "Background opacity";
inline constexpr const char* opacitySliderName = "Nudge background opacity";
inline constexpr const char* solidNudgeLine = "High contrast is on, so the nudge stays solid.";
inline constexpr const char* opacityLine =
    "Only the background fades. Text and controls stay clear; 80% is the minimum for readability.";
inline constexpr const char* previewNudgeTitle = "Preview nudge";
inline constexpr const char* finishAtEndLabel = "Finish when the meeting appears to end";

inline constexpr double opacityMinimum = 0.8;
inline constexpr double opacityMaximum = 1.0;
inline constexpr double opacityStep = 0.05;

struct PreferencesChoice {
  std::string label;
  std::string tag;  // what the store keeps for it, as text
  bool operator==(const PreferencesChoice&) const = default;
};

// The themes offered, in order.
std::vector<PreferencesChoice> nudgeThemeChoices();
// The countdown lengths offered, in order ("10 seconds" tagged "10", ...).
std::vector<PreferencesChoice> countdownChoices();

// The whole number percentage of an opacity, halves away from zero; 100 for
// a value that is not finite.
int opacityPercent(double opacity);

struct MeetingPreferencesRows {
  bool showNudges = true;
  bool autoStart = true;
  std::string dismissLabel;      // the false option of "When the countdown ends"
  std::string startLabel;        // its true option
  std::optional<int> countdown;  // nothing when the stored length is not offered
  std::string startNote;
  bool loginOn = false;
  bool loginApprovalRow = false;
  std::optional<std::string> voiceNote;
  std::optional<std::string> theme;  // nothing when the stored theme is not offered
  bool compact = false;
  double opacity = 1.0;      // the slider's value, within its range
  std::string percentText;   // "85%"
  std::string opacityValue;  // "85 percent"
  bool opacityEnabled = true;
  std::string opacityNote;
  bool stopAtEnd = true;
  std::string endNote;
  std::string recordingNote;
  bool operator==(const MeetingPreferencesRows&) const = default;
};

MeetingPreferencesRows meetingPreferencesRows(const PreferencesStore& store, LoginItemStatus login, bool accountMode,
                                              bool reduceTransparency);

// The stored value a slider position stands for: the nearest step of 0.05
// within 0.8 and 1.0.
double opacityFromSlider(double value);

}  // namespace parlune
