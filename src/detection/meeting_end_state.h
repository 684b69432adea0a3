#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "detection/audio_model.h"
#include "detection/far_end.h"

namespace parlune {

// A quiet must last this long before the end is announced.
inline constexpr double meetingQuietSeconds = 3;
// No announcement within this long after a wake from sleep.
inline constexpr double meetingWakeQuietSeconds = 10;
// End sampler interval.
inline constexpr double meetingSampleSeconds = 0.5;
// The last microphone input within this long before the last audio is taken as the cut.
inline constexpr double meetingMicReleaseSeconds = 15;
// An untracked app unreadable this many times no longer keeps the end undecided.
inline constexpr int meetingOddMicPolls = 10;
// Undecided this long sets `endUnclear`.
inline constexpr double meetingEndUnclearSeconds = 300;
// Decided updates in a row that clear the unclear clock.
inline constexpr int meetingDecidedPollsToClear = 2;
// A browser with its microphone off this long is silent...
inline constexpr double browserMicOffSeconds = 20;
// ...or this long while the far end is quiet...
inline constexpr double browserMicOffQuietSeconds = 3;
// ...for at least this long.
inline constexpr double browserFarEndQuietSeconds = 3;
// How far back the quiet start may be placed.
inline constexpr double browserBackdateSeconds = 12;
// This application's own page capture counts as active this long after it was last active.
inline constexpr double ownWebGraceSeconds = 120;
// The last audio or input must lie within this long before the quiet start to move the cut.
inline constexpr double meetingCutWindowSeconds = 4;

// What the far-end detector says about the other participants' audio.
struct FarEndHeard {
  enum class Kind { quiet, unknown, sounding };
  Kind kind = Kind::unknown;
  TimeSeconds since = 0;  // for `quiet`

  static FarEndHeard quiet(TimeSeconds since) { return {Kind::quiet, since}; }
  static FarEndHeard unknown() { return {Kind::unknown, 0}; }
  static FarEndHeard sounding() { return {Kind::sounding, 0}; }
  std::optional<TimeSeconds> quietSince() const {
    if (kind == Kind::quiet) return since;
    return std::nullopt;
  }
  bool operator==(const FarEndHeard&) const = default;
};

// What must be sent to the page about the quiet.
struct QuietBridge {
  enum class Kind { quiet, none, release };
  Kind kind = Kind::none;
  TimeSeconds since = 0;  // for `quiet`

  static QuietBridge quiet(TimeSeconds since) { return {Kind::quiet, since}; }
  static QuietBridge none() { return {Kind::none, 0}; }
  static QuietBridge release() { return {Kind::release, 0}; }
  bool operator==(const QuietBridge&) const = default;
};

// What finishing a meeting does: stop the recording (cut where the call ended, when known) or carry on.
struct MeetingEndOutcome {
  enum class Kind { stop, restart };
  Kind kind = Kind::restart;
  std::optional<TimeSeconds> cut;  // for `stop`

  static MeetingEndOutcome stop(std::optional<TimeSeconds> cut) { return {Kind::stop, cut}; }
  static MeetingEndOutcome restart() { return {Kind::restart, std::nullopt}; }
  bool operator==(const MeetingEndOutcome&) const = default;
};

// When this application's own page capture was last active, and whether it is active now. The page
// records through the browser engine, which shows up as browser microphone use.
struct OwnWebCapture {
  std::optional<TimeSeconds> lastActive;
  bool holding = false;

  void observe(bool active, TimeSeconds now);
  // True for a web engine's helper (`isWebEngineBundle`) while the own capture is active or was
  // active within `ownWebGraceSeconds`; a browser is never hidden.
  bool ignores(const std::string& bundleID, TimeSeconds now) const;
  bool operator==(const OwnWebCapture&) const = default;
};

// Watches a recorded meeting for its end and places the cut where the call really stopped.
// A plain value: every operation is a pure function of the record and its arguments.
struct MeetingEndState {
  // The meeting's apps.
  AppSet tracked;
  // When the tracked apps went quiet (possibly backdated).
  std::optional<TimeSeconds> quietSince;
  // The end was announced for the current quiet.
  bool prompted = false;
  // When a tracked app quit.
  std::optional<TimeSeconds> quitAt;
  // Untracked microphone apps seen at the last decided update.
  AppSet micApps;
  // Untracked microphone apps present when the quiet began (not the meeting moving elsewhere).
  AppSet quietMicApps;
  // Wake from sleep during the current quiet.
  std::optional<TimeSeconds> wokeAt;
  // Per untracked app, how many updates its microphone use was unreadable while no tracked app was active.
  std::map<AppID, int> unreadableMicPolls;
  // Untracked microphone apps seen while the end was undecided.
  AppSet gapMicApps;
  // Untracked apps of unreadable microphone use seen while undecided.
  AppSet gapUnreadableApps;
  // `gapUnreadableApps` as they were when the quiet began.
  AppSet quietGapApps;
  // Apps added to `tracked` because the meeting moved to them during a gap.
  AppSet gapFollowed;
  // Since when the end cannot be decided.
  std::optional<TimeSeconds> unclearSince;
  // Consecutive updates in which the end could be decided.
  int decidedRun = 0;
  // Undecided for `meetingEndUnclearSeconds`.
  bool endUnclear = false;
  // Last sample that saw any tracked audio (or could not tell).
  std::optional<TimeSeconds> lastAudioOnAt;
  // Last sample that saw tracked microphone input (or could not tell).
  std::optional<TimeSeconds> lastInputOnAt;
  // When each tracked browser was first seen with its microphone off.
  std::map<AppID, TimeSeconds> browserMicOffSince;
  // `quietSince` was set earlier than the update that noticed the quiet.
  bool quietBackdated = false;
  // The user chose to keep recording after an ending nudge; end detection is off until a tracked app
  // uses the microphone again.
  bool keptGoing = false;
  // Wake from sleep while no quiet was running.
  std::optional<TimeSeconds> lastWokeAt;
  // Last time anything showed that the call was still live.
  std::optional<TimeSeconds> lastCallEvidenceAt;

  // Starts tracking a meeting's apps; every other field back to its initial value.
  void begin(const AppSet& apps);
  void reset();
  // Keeps `tracked`, resets the rest and turns end detection off until a tracked app uses the
  // microphone again.
  void keepRecording();
  // Ends the current quiet (only while tracking).
  void unknown();
  // The audio list could not be read.
  void pollFailed(TimeSeconds now, bool recording, bool enabled);
  void woke(TimeSeconds now);

  // Notes, once per inspection, call evidence and when each tracked browser turned its microphone off.
  void noteBrowserMicrophones(const AudioSnapshot& snapshot, TimeSeconds now);
  // The tracked browsers to treat as not sounding although they still play audio.
  AppSet silentBrowsers(const AudioSnapshot& snapshot, const FarEndHeard& farEnd, TimeSeconds now) const;
  // Where a quiet caused by the given silent browsers may be backdated to.
  std::optional<TimeSeconds> browserQuietFrom(const AppSet& browsers, const FarEndHeard& farEnd, TimeSeconds now) const;

  // One inspection. `active`: apps with any audio minus the silent browsers; `enabled`: the stop-at-end
  // preference; `newMeeting`: microphone apps of the snapshot; `unreadable`: what the snapshot could not
  // tell; `quietFrom`: where a quiet may be backdated to. True means the ending nudge is due now.
  bool update(const AppSet& active, TimeSeconds now, bool recording, bool enabled, const AppSet& newMeeting,
              const AudioUnreadable& unreadable, std::optional<TimeSeconds> quietFrom);

  // A tracked app quit. `othersActive` is the audio of the other tracked apps, absent when it cannot be
  // told. True means the ending nudge is due now.
  bool appQuit(const AppID& bundle, TimeSeconds now, bool recording, bool enabled,
               const std::optional<AppSet>& othersActive);

  // The end sampler: records when tracked audio and input were last on, until a quiet begins.
  void sample(const AudioSnapshot& snapshot, TimeSeconds now);

  // Where the recording should be cut; absent while no quiet is running.
  std::optional<TimeSeconds> cutAt() const;
  // The quiet start to tell the page; absent while no quiet runs or while the end is unclear.
  std::optional<TimeSeconds> announcedQuiet() const;

  bool undecided(const AppSet& active, const AudioUnreadable& unreadable) const;
  AppSet unseenMicApps(const AppSet& apps, const AppSet& active) const;

  bool operator==(const MeetingEndState&) const = default;

 private:
  void endQuiet();
  void endUnclearClock();
  void markUnclear(TimeSeconds now);
};

// Ids of the processes with microphone input; browsers left out while the recording runs in the browser.
AppSet meetingMicApps(const std::vector<MicProcess>& processes, bool remoteCapture);

// The snapshot without the processes whose id is in `silent`.
AudioSnapshot meetingEndSnapshot(const AudioSnapshot& snapshot, const AppSet& silent);

// Reads the far-end detector: whether it runs, when it started (seconds), and its last transition.
FarEndHeard farEndHeard(bool running, std::optional<TimeSeconds> startedAt,
                        const std::optional<FarEndTransition>& current);

QuietBridge quietBridgeStep(std::optional<TimeSeconds> sent, std::optional<TimeSeconds> quietSince);

// The terminated app when it is one of the meeting's apps and no other copy of it still runs.
std::optional<std::string> meetingAppQuit(const std::optional<std::string>& terminated, const AppSet& tracked,
                                          const AppSet& stillRunning);

MeetingEndOutcome meetingEndOutcome(bool manual, bool recording, bool accountReady, bool remoteCapture,
                                    const std::optional<AppSet>& audio, const AppSet& processes,
                                    std::optional<TimeSeconds> cutAt);

// Apps that free the microphone when muted, so that microphone silence alone is not trusted for them.
bool freesMicrophoneOnMute(const std::string& bundle);

// The ids (of a map from app id to bundle identifier) whose bundle the own page capture accounts for.
AppSet ownWebMicUsers(const std::map<AppID, std::string>& bundles, const OwnWebCapture& own, TimeSeconds now);

}  // namespace parlune
