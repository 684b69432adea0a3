/*
 * Interprets the page's capture status and turns it into decisions and short lines for the user.
 * Readers go through isStatus and the typed lookups, so a missing or mistyped field falls back to
 * a default instead of failing. The results feed the nudge and polling rules, which are plain
 * functions without state. WindowStatus picks one line for the window by testing its conditions in
 * order of priority.
 */
#include "page/capture_status.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "page/scripts_text.h"
#include "window/main_window_state.h"

namespace parlune {

namespace {

// Status lines the window also shows for page trouble.
constexpr const char* unreachableText = "Can’t reach Parlune · trying again by itself";
constexpr const char* notStartedText = "Parlune is taking a while to open · trying again by itself";
constexpr const char* stoppedText = "Account service unavailable · choose Open Parlune to retry";

// An empty object counts as no status, which is how CaptureFields starts out and what
// forgetAccount returns it to.
bool isStatus(const Json& status) { return status.is_object() && !status.empty(); }

std::optional<bool> statusBool(const Json& status, const std::string& key) {
  if (!isStatus(status)) return std::nullopt;
  return jsonBool(status, key);
}

std::optional<std::string> statusString(const Json& status, const std::string& key) {
  if (!isStatus(status)) return std::nullopt;
  return jsonString(status, key);
}

// Unicode scalars of valid UTF-8 text; text that is not valid UTF-8 has none.
std::optional<std::size_t> scalarCount(const std::string& text) {
  // g_utf8_strlen expects valid text, so validation comes first. Given a length, g_utf8_validate
  // also rejects embedded NUL bytes.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::optional<std::string> trimmed(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return trimmingBlanks(text);
}

}  // namespace

bool numberIsBool(const Json& n) { return n.is_boolean(); }

std::optional<int> captureIntegerValue(const Json& object, const std::string& key) {
  const Json* v = jsonMember(object, key);
  if (!v || numberIsBool(*v) || !v->is_number()) return std::nullopt;
  // Unsigned values are capped before narrowing. They need their own branch because one above the
  // signed 64-bit range could turn negative if read as int64.
  if (v->is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT_MAX));
  if (v->is_number_integer())
    return static_cast<int>(std::clamp<std::int64_t>(v->get<std::int64_t>(), INT_MIN, INT_MAX));
  double d = v->get<double>();
  // NaN would pass both range tests below, and converting it to int is undefined.
  if (std::isnan(d)) return 0;
  // Drops the fraction towards zero, so 12.9 gives 12 and -0.5 gives 0; the bounds then keep the
  // conversion within int.
  d = std::trunc(d);
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

bool captureSaysNoPlan(const Json& status) { return statusBool(status, "no_plan").value_or(false); }

bool captureSaysOffline(const Json& status) { return statusBool(status, "offline").value_or(false); }

std::optional<std::string> captureSaysPlanEnded(const Json& status) {
  // The plan_end field is heeded only together with no_plan; alone it means nothing here.
  if (!captureSaysNoPlan(status)) return std::nullopt;
  auto end = statusString(status, "plan_end");
  if (end == "plan" || end == "free") return end;
  return std::nullopt;
}

std::optional<std::string> captureCannotRecordReason(const Json& status) {
  auto reason = statusString(status, "cannot_record");
  if (!reason || reason->empty()) return std::nullopt;
  auto count = scalarCount(*reason);
  // The limit counts Unicode characters, not bytes, so accented text is not cut off sooner. A
  // reason over the limit is ignored whole rather than shortened.
  if (!count || *count > cannotRecordReasonMaxCharacters) return std::nullopt;
  return reason;
}

int captureWaitingCount(const Json& status) {
  if (!isStatus(status)) return 0;
  const Json* v = jsonMember(status, "waiting");
  if (!v || numberIsBool(*v) || !v->is_number()) return 0;
  double d = v->get<double>();
  // Unlike captureIntegerValue, a fraction is refused rather than cut: 3.0 gives 3 but 2.5 gives
  // 0. A count above 100000 also gives 0 instead of being capped.
  if (!std::isfinite(d) || d < 1 || d > 100000 || std::floor(d) != d) return 0;
  return static_cast<int>(d);
}

bool captureInBrowser(const Json& status) {
  if (!isStatus(status)) return false;
  if (captureSaysOffline(status)) return false;
  if (statusString(status, "source") != "browser") return false;
  auto state = statusString(status, "state");
  // A browser source without a state still counts as a browser recording, though
  // BrowserTakeHold::read does not mark it known, since that needs recording or paused.
  if (state) return *state != "idle";
  return true;
}

std::optional<std::string> cannotRecordLine(const std::optional<std::string>& reason) {
  if (reason == "first_reading") return "Finish setup to record meetings";
  if (reason == "workspace") return "Couldn’t open your workspace · choose Open Parlune to retry";
  return std::nullopt;
}

bool pageHoldsWindow(const std::optional<std::string>& cannotRecord, bool noPlan) {
  // These are the same two reasons cannotRecordLine has words for; a change to one list should be
  // weighed against the other.
  return noPlan || cannotRecord == "first_reading" || cannotRecord == "workspace";
}

bool captureBlocksNudge(bool pending, bool remote, bool known, bool noPlan, bool cannotRecord) {
  return pending || remote || !known || noPlan || cannotRecord;
}

bool captureWatching(const std::vector<MicProcess>& apps, bool open, bool statusKnown, bool noPlan) {
  bool watch = open || !statusKnown;
  // Without a plan, apps using the microphone are no cause to watch; only an open recording or an
  // unknown status is.
  if (noPlan || watch) return watch;
  return std::any_of(apps.begin(), apps.end(), [](const MicProcess& p) { return p.input; });
}

bool captureReadDue(TimeSeconds now, std::optional<TimeSeconds> lastRead, bool watching) {
  // While watching, each tick is due; otherwise a read waits for the interval, except that the
  // first is due at once.
  return !lastRead || watching || now - *lastRead >= captureReadIntervalSeconds;
}

CaptureTickStep captureTickStep(bool readDue, bool readWaiting) {
  // A due read that is already waiting is not doubled; the tick goes straight to its check.
  return readDue && !readWaiting ? CaptureTickStep::read : CaptureTickStep::checkNow;
}

std::optional<std::string> waitingToSendLine(int count) {
  if (count < 1) return std::nullopt;
  if (count == 1) return "1 recording waiting to send";
  return std::to_string(count) + " recordings waiting to send";
}

std::optional<std::string> liveLine(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto line = trimmed(value.get<std::string>());
  // Tested after trimming, so a line of blanks counts as empty and leading blanks cannot hide the
  // prefix.
  if (!line || line->empty() || line->starts_with("Analysed ")) return std::nullopt;
  auto count = scalarCount(*line);
  if (!count || *count > liveLineMaxCharacters) return std::nullopt;
  return line;
}

std::string clockText(int seconds) {
  int s = std::max(0, seconds);
  char text[32];
  // Minutes are not split into hours: 3725 seconds reads 62:05. Negative input has already become
  // 0:00.
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

std::string WindowStatus::detail() const {
  if (recording) {
    // A browser take is named as such even when offline is set as well.
    std::string place = inBrowser ? "browser" : offline ? offlineTakePlace : "desktop";
    return std::string(paused ? "Paused" : "Listening") + " · " + clockText(elapsed) + " · " + place;
  }
  if (recorderOpen) return "Session open · finish or save in its window";
  if (offline && canRecord) return offlineIdleLine;
  return "Ready for your next speaking moment";
}

std::string WindowStatus::line() const {
  // Trouble with the page comes before the sign-in line, so a user is not told to sign in while
  // the page cannot be reached.
  if (unreachable) return unreachableText;
  if (notStarted) return notStartedText;
  if (stopped) return stoppedText;
  if (!signedIn) return "Sign in to use your Parlune account";
  if (known) return detail();
  // Reached only while the status is unknown, so the interrupted line below is left for when
  // opening is over.
  if (opening) return openingLabel;
  return "Connection interrupted · check your session window";
}

}  // namespace parlune
