#pragma once

// Every text the application evaluates in, or installs into, the workspace
// page: the "parlune:" DOM events dispatched on `window`, the document-start
// globals, the two string encoders they use, and the two URL forms that open
// the workspace or its recorder. All functions are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/url.h"

namespace parlune {

// What a nudge tells the recorder about the meeting a recording is for.
struct DesktopMeetingStart {
  std::optional<std::string> app;      // cleaned display name (desktopMeetingAppName)
  bool stopsAtEnd = false;             // finish the recording when the meeting ends
  std::optional<std::string> preroll;  // token of a provisional recording to keep

  bool operator==(const DesktopMeetingStart&) const = default;
};

// Which preroll event to build.
enum class PrerollScript { start, discard };

// Design constants shared with the page's design system. Colours are 24-bit
// RGB; sizes are in points.
struct NativeToken {
  static constexpr std::uint32_t paper = 0xF8F6F1;        // color.surface.paper
  static constexpr std::uint32_t line = 0xE8E3D9;         // color.surface.line
  static constexpr std::uint32_t soft = 0xF1EEE7;         // color.surface.soft
  static constexpr std::uint32_t ink = 0x1D3245;          // color.text.ink
  static constexpr std::uint32_t primary = 0x2F5C93;      // color.brand.primary
  static constexpr std::uint32_t primarySoft = 0xE7EEF8;  // color.brand.primary-soft
  static constexpr std::uint32_t warning = 0xB7791F;      // color.state.warning
  static constexpr std::uint32_t danger = 0xB3433E;       // color.state.danger
  static constexpr double strokeTrack = 2.0;              // stroke width of tracks
  static constexpr double fontSmall = 14.0;               // small text size
  static constexpr double space2 = 8.0;                   // spacing step 2
  static constexpr double space4 = 16.0;                  // spacing step 4
};

// --- String literals inside scripts -----------------------------------------

// A string as one JSON string value (quotes included) with U+2028 and U+2029
// written as \u2028 and \u2029. Absent when the string is not valid UTF-8.
std::optional<std::string> jsonScriptLiteral(const std::string& s);

// A string as a script literal: the JSON serialisation of a one-element array
// with the brackets dropped. "\"\"" (an empty literal) when serialising fails.
std::string scriptString(const std::string& s);

// A short stage or reason name made safe for single quotes: lower-cased, cut
// to 40 Unicode scalars, every scalar outside a-z, 0-9 and "_" turned into
// "_"; "unknown" when nothing is left.
std::string scriptReason(const std::string& reason);

// A time in seconds since 1970 as whole milliseconds, rounded half away from
// zero. Absent when not finite or when the milliseconds reach 9e15 in
// magnitude (beyond any JavaScript time value).
std::optional<std::int64_t> pageMilliseconds(double seconds);

// --- Event scripts ------------------------------------------------------------

std::string desktopRecordScript(bool autoStart, const std::optional<DesktopMeetingStart>& meeting);
std::string desktopStopScript(std::optional<double> meetingEndedAt);
std::string desktopQuietScript(double since);
std::string desktopAudioBackScript();
// `at` is already in milliseconds since 1970.
std::optional<std::string> farEndScript(bool active, double at);
std::string farEndUnavailableScript(const std::string& reason);
std::optional<std::string> desktopPrerollScript(PrerollScript kind, const std::string& token);
std::string desktopPauseScript();
std::string desktopResumeScript();
std::string workspaceUpdateCheckScript();

// 1 to 64 characters, each an ASCII letter, an ASCII digit or "-".
bool isPrerollToken(const std::string& s);

// --- Document-start user scripts ------------------------------------------------

// Sets window.parluneDesktopVersion to the application's version string.
std::string desktopVersionScript(const std::string& version);
// Installed when the service runs with accounts.
inline constexpr const char* accountRequiredUserScript =
    "window.parluneAccountRequired = true; window.parluneDesktopKnowsNoPlan = true;";
// Always installed: the page may hand printing to the application.
inline constexpr const char* desktopPrintsUserScript = "window.parluneDesktopPrints = true;";

// The document-start scripts, main frame only, in installation order.
std::vector<std::string> desktopUserScripts(bool accountMode, const std::string& appVersion, bool nativeMicEnabled);

// --- Names, URLs and labels -----------------------------------------------------

// Control characters removed, blanks trimmed, placeholder names refused, cut
// to 60 characters.
std::optional<std::string> desktopMeetingAppName(const std::optional<std::string>& name);

// "/app#" + hash resolved against the origin.
std::optional<Url> desktopPageURL(const Url& origin, const std::string& hash);
// The recorder route inside the workspace: "record?autoStart=..." with the
// meeting's fields; the app name has every character other than a letter,
// mark or digit percent-encoded. The preroll token never travels in it.
std::string desktopRecordRoute(bool autoStart, const std::optional<DesktopMeetingStart>& meeting);
// "/app#" + the recorder route resolved against the origin, for a page that
// must be (re)loaded. The URL is kept in normal form, so escapes of
// unreserved characters read as the characters ("%2E" as ".") and non-ASCII
// letters as their escapes: the same URL to every reader.
std::optional<Url> desktopRecordURL(const Url& origin, bool autoStart,
                                    const std::optional<DesktopMeetingStart>& meeting);

// The two button labels of a confirmation dialog opened by the page.
std::pair<std::string, std::string> parluneConfirmationLabels(const std::string& message);

}  // namespace parlune
