#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/types.h"
#include "detection/audio_model.h"

namespace parlune {

// Readers of the capture status, the dictionary the page answers to a status
// read. A status that is null or not a JSON object counts as absent. Every
// reader is total: a missing member or one of the wrong type reads as false,
// 0 or absent. A Boolean member is never read as a number, nor a number as a
// Boolean.

// "no_plan" is the Boolean true.
bool captureSaysNoPlan(const Json& status);
// "offline" is the Boolean true.
bool captureSaysOffline(const Json& status);
// With no plan: "plan_end" when it is "plan" or "free".
std::optional<std::string> captureSaysPlanEnded(const Json& status);
// "cannot_record" when it is a non-empty string of at most 40 characters.
std::optional<std::string> captureCannotRecordReason(const Json& status);
// "waiting" when it is a whole number from 1 to 100000; otherwise 0.
int captureWaitingCount(const Json& status);
// A recording runs in an ordinary browser according to the status.
bool captureInBrowser(const Json& status);

// True when the value is a Boolean (and so must not be read as a number).
bool numberIsBool(const Json& n);

// Reads a number member as a whole number the way a counter is read: the
// value truncated toward zero and kept inside the Int range. Booleans and
// other types read as absent.
std::optional<int> captureIntegerValue(const Json& object, const std::string& key);

// Longest "cannot_record" reason and live line that are honoured, in characters.
inline constexpr std::size_t cannotRecordReasonMaxCharacters = 40;
inline constexpr std::size_t liveLineMaxCharacters = 80;

// The menu line for a reason the page cannot record, for the reasons the user
// can act on.
std::optional<std::string> cannotRecordLine(const std::optional<std::string>& reason);

// While true the window is not tucked away: the user has something to do there.
bool pageHoldsWindow(const std::optional<std::string>& cannotRecord, bool noPlan);

// No nudge while the recorder is open, a browser recording runs, the status is
// unknown, the account has no plan or the page cannot record.
bool captureBlocksNudge(bool pending, bool remote, bool known, bool noPlan, bool cannotRecord);

// Whether the status should be read on every tick: while anything is open or
// the status is unknown, and (with a plan) while any app uses the microphone.
bool captureWatching(const std::vector<MicProcess>& apps, bool open, bool statusKnown, bool noPlan);

// Without watching, the status is read again once this long has passed.
inline constexpr double captureReadIntervalSeconds = 58.5;

bool captureReadDue(TimeSeconds now, std::optional<TimeSeconds> lastRead, bool watching);

// What an activity tick does: start a status read (the check follows its
// answer), or check at once on the status already known.
enum class CaptureTickStep { read, checkNow };

CaptureTickStep captureTickStep(bool readDue, bool readWaiting);

// "1 recording waiting to send", "N recordings waiting to send", or nothing below 1.
std::optional<std::string> waitingToSendLine(int count);

// The page's short live line, trimmed; empty, over-long and analysis lines are dropped.
std::optional<std::string> liveLine(const Json& value);

// Elapsed seconds as minutes and two-digit seconds: 0:07, 12:30, 75:00.
std::string clockText(int seconds);

// Window texts that only the capture status line uses.
inline constexpr const char* offlineTakePlace = "saved on this computer";
inline constexpr const char* offlineIdleLine = "Can’t reach Parlune · recording still works";

// The inputs of the window's status line.
struct WindowStatus {
  bool unreachable = false;
  bool notStarted = false;
  bool stopped = false;
  bool signedIn = true;
  bool known = true;
  bool opening = false;  // no status read has been answered yet
  bool offline = false;
  bool recording = false;
  bool paused = false;
  int elapsed = 0;
  bool inBrowser = false;
  bool recorderOpen = false;
  bool canRecord = true;

  // The full status line: page trouble first, then sign-in, then the detail.
  std::string line() const;
  // What the recorder is doing, also used in the window title while recording.
  std::string detail() const;

  bool operator==(const WindowStatus&) const = default;
};

}  // namespace parlune
