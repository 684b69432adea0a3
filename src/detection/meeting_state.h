#pragma once

#include <map>
#include <optional>

#include "core/types.h"

namespace parlune {

// An app last seen less than this long ago stays present while its state cannot be read.
inline constexpr double unreadableHoldSeconds = 600;
// A prompted app absent this long is forgotten; with no app present at all for this long the whole
// tracking state is cleared.
inline constexpr double meetingForgetSeconds = 20;
// A dismissed app, or one still present when a recording ended, that stays absent this long is released.
inline constexpr double meetingReleaseSeconds = 5;
// The pause set by the menu's pause command.
inline constexpr double nudgePauseSeconds = 3600;
// The default length of `MeetingState::snooze`.
inline constexpr double defaultSnoozeSeconds = 600;
// Updates in a row that must see the same microphone set before a nudge.
inline constexpr int meetingConfirmUpdates = 2;

// Decides when to offer recording a meeting. Fed the microphone apps once per inspection; answers
// whether a start nudge is due. A plain value: every operation is a pure function of the record and
// its arguments, with time passed in as `now`.
struct MeetingState {
  // The microphone apps of the most recent updates while the set stays the same.
  AppSet candidate;
  // How many updates in a row saw exactly `candidate`.
  int consecutive = 0;
  // Apps already covered by a nudge (or a recording) that must not trigger another while present.
  AppSet prompted;
  // When no app was present any more; cleared whenever something is present.
  std::optional<TimeSeconds> quietSince;
  // Nudges are paused until this time.
  TimeSeconds snoozedUntil = 0;
  // Apps whose nudge the user dismissed.
  AppSet dismissedApps;
  // When each dismissed app was first seen absent.
  std::map<AppID, TimeSeconds> dismissedIdle;
  // The apps the most recent nudge was shown for.
  AppSet lastPrompt;
  // Prompted apps that were still present when a recording ended.
  AppSet afterCapture;
  // When each `afterCapture` app was first seen absent.
  std::map<AppID, TimeSeconds> idleSince;
  // When each other prompted app was first seen absent.
  std::map<AppID, TimeSeconds> promptedIdle;
  // Nudges are switched on.
  bool enabled = true;
  // When each app was last seen using the microphone.
  std::map<AppID, TimeSeconds> lastSeen;

  // One inspection. `active`: apps with microphone input; `capturing`: a recording is running, pending
  // or cannot be started; `ignored`: apps whose microphone use is this application's own recording;
  // `unsure`: apps of unknown microphone use; `unnamed`: some audio process could not be named.
  // True means a nudge is to be shown now for the apps of `lastPrompt`.
  bool update(const AppSet& active, TimeSeconds now, bool capturing, const AppSet& ignored = {},
              const AppSet& unsure = {}, bool unnamed = false);

  // A recording window closed; `recorded` tells whether a take was recorded since it opened.
  void captureEnded(const AppSet& active, TimeSeconds now, bool recorded, const AppSet& ignored = {},
                    const AppSet& unsure = {}, bool unnamed = false);

  // Forgets apps whose recording ended for good. An empty set changes nothing.
  void release(const AppSet& apps);

  // The process list could not be read at all: absence clocks restart from the next readable snapshot.
  void unknown();

  // Pauses nudges until `now + seconds`; a shorter snooze never shortens a longer one.
  void snooze(TimeSeconds now, double seconds = defaultSnoozeSeconds);
  bool snoozed(TimeSeconds now) const;
  void resume();

  // The user dismissed the start nudge shown for `lastPrompt`.
  void dismissed(TimeSeconds now);

  // Whether an app counts as present without being in the snapshot: its microphone use is unreadable
  // (or some process is unnamed) and it was seen less than `unreadableHoldSeconds` ago.
  bool holds(const AppID& app, TimeSeconds now, const AppSet& unsure, bool unnamed) const;

  bool operator==(const MeetingState&) const = default;
};

// Whether the inspection cycle should re-check soon: a first sighting not yet confirmed.
bool meetingQuickCheckDue(const MeetingState& state, bool busy, bool queued);

}  // namespace parlune
