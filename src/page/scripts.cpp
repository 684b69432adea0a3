/*
 * Builds the JavaScript and the URLs through which the desktop app drives the page. Most scripts
 * dispatch a window event, with any values placed in its detail object; the record request can
 * also travel as a route in the URL fragment. Text from outside is made into a JSON literal,
 * reduced to a small alphabet or percent-encoded before it is joined to script or route text.
 * Values that cannot be expressed are left out, replaced by a fallback or make the whole result
 * absent, depending on the function.
 */
#include "page/scripts.h"

#include <glib.h>

#include <cmath>
#include <memory>

#include "core/json.h"
#include "page/native_mic_rules.h"
#include "page/scripts_text.h"

namespace parlune {
namespace {

// Compact JSON with non-ASCII characters left as they are. The strict handler throws on invalid
// UTF-8, which becomes an absent result here.
std::optional<std::string> serialised(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Continues behind the inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty, or the search would match at every position without end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

bool isAsciiTokenScalar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Both arguments are pasted in unescaped: `event` must fit between single quotes, and `detail`
// must already be valid object members.
std::string dispatchDetail(const std::string& event, const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent('" + event + "',{detail:{" + detail + "}}))";
}

std::string dispatchPlain(const std::string& event) { return "window.dispatchEvent(new Event('" + event + "'))"; }

bool keptInRecordUrl(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Every scalar that is not a letter or digit (combining marks included) becomes its UTF-8 bytes as
// %XX; absent for text that is not valid UTF-8.
std::optional<std::string> percentEncodeNonAlphanumerics(const std::string& s) {
  // The text counts as valid when validUtf8() gives it back unchanged.
  if (validUtf8(s) != s) return std::nullopt;
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char32_t c : unicodeScalars(s)) {
    std::string bytes = utf8FromScalars({c});
    if (c != 0 && keptInRecordUrl(c)) {
      out += bytes;
      continue;
    }
    // Escapes byte by byte, high half first: "&" is 0x26 and becomes %26, so "A & B" becomes
    // "A%20%26%20B".
    for (const char raw : bytes) {
      const auto b = static_cast<unsigned char>(raw);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> jsonScriptLiteral(const std::string& s) {
  auto encoded = serialised(Json(s));
  if (!encoded) return std::nullopt;
  // JSON allows U+2028 and U+2029 raw inside a string, but older JavaScript engines treat them as
  // line ends and reject the literal. The escapes stand for the same characters.
  return replaceAll(replaceAll(*encoded, "\xE2\x80\xA8", "\\u2028"), "\xE2\x80\xA9", "\\u2029");
}

// Serialises a one-element array and cuts off the brackets: ["a"] is five characters, and the
// middle three are the quoted string. Text that cannot be serialised gives an empty literal, where
// jsonScriptLiteral() answers absent.
std::string scriptString(const std::string& s) {
  auto encoded = serialised(Json::array({s}));
  if (!encoded || encoded->size() < 2) return "\"\"";
  return encoded->substr(1, encoded->size() - 2);
}

// Lowercases, keeps the first 40 scalars and turns everything outside a-z, 0-9 and "_" into "_",
// so "No Device!" becomes "no_device_". The result therefore needs no escaping inside the single
// quotes of farEndUnavailableScript().
std::string scriptReason(const std::string& reason) {
  auto cs = unicodeScalars(unicodeLowercased(reason));
  if (cs.size() > 40) cs.resize(40);
  std::string out;
  for (char32_t c : cs) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out.empty() ? "unknown" : out;
}

std::optional<std::int64_t> pageMilliseconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double ms = std::round(seconds * 1000.0);  // std::round rounds halves away from zero
  // Multiplying can overflow a finite input, as 1e306 seconds does, hence the second finiteness
  // test. The bound lies below 2^53, so the rounded value is an exact integer and fits the cast.
  if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

// An app name that cannot be encoded or a token that fails isPrerollToken() is left out, and the
// recording request still goes out. Without a meeting the detail holds just `autoStart` and
// `source`.
std::string desktopRecordScript(bool autoStart, const std::optional<DesktopMeetingStart>& meeting) {
  std::string detail = std::string("autoStart:") + boolText(autoStart) + ",source:'desktop-meeting'";
  if (meeting) {
    detail += std::string(",nudge:true,stopsAtEnd:") + boolText(meeting->stopsAtEnd);
    if (meeting->app) {
      if (auto app = jsonScriptLiteral(*meeting->app)) detail += ",meetingApp:" + *app;
    }
    if (meeting->preroll && isPrerollToken(*meeting->preroll)) {
      if (auto token = jsonScriptLiteral(*meeting->preroll)) detail += ",preroll:" + *token;
    }
  }
  return dispatchDetail("parlune:record", detail);
}

// Takes seconds and sends milliseconds, so 12.5 becomes meetingEndedAt:12500. An absent,
// non-finite, zero or negative time means a plain stop with no cut time.
std::string desktopStopScript(std::optional<double> meetingEndedAt) {
  if (!meetingEndedAt || !std::isfinite(*meetingEndedAt) || !(*meetingEndedAt > 0)) {
    return dispatchPlain("parlune:stop-recording");
  }
  auto ms = pageMilliseconds(*meetingEndedAt);
  // A cut time beyond any JavaScript date cannot be sent; stopping now is the
  // sound reading of it.
  if (!ms) return dispatchPlain("parlune:stop-recording");
  return dispatchDetail("parlune:stop-recording", "meetingEndedAt:" + std::to_string(*ms));
}

std::string desktopQuietScript(double since) {
  auto ms = pageMilliseconds(since);
  // The quiet event is sent even when its time cannot be expressed, then without a detail. Zero is
  // an ordinary time here, unlike in desktopStopScript().
  if (!ms) return dispatchPlain("parlune:meeting-quiet");
  return dispatchDetail("parlune:meeting-quiet", "since:" + std::to_string(*ms));
}

std::string desktopAudioBackScript() { return dispatchPlain("parlune:meeting-audio"); }

std::optional<std::string> farEndScript(bool active, double at) {
  // `at` is already in milliseconds, so it is rounded but not scaled. The range is tested before
  // the cast to an integer, and a value outside it yields no script at all.
  if (!std::isfinite(at) || std::fabs(at) >= 9.0e15) return std::nullopt;
  auto ms = static_cast<std::int64_t>(std::round(at));
  return dispatchDetail("parlune:far-end", std::string("active:") + boolText(active) + ",at:" + std::to_string(ms));
}

std::string farEndUnavailableScript(const std::string& reason) {
  return dispatchDetail("parlune:far-end-unavailable", "reason:'" + scriptReason(reason) + "'");
}

bool isPrerollToken(const std::string& s) {
  // Counts bytes, which equal characters for a token that passes, since the loop admits ASCII
  // alone.
  if (s.empty() || s.size() > 64) return false;
  for (const char raw : s) {
    const auto c = static_cast<unsigned char>(raw);
    if (!isAsciiTokenScalar(c)) return false;
  }
  return true;
}

std::optional<std::string> desktopPrerollScript(PrerollScript kind, const std::string& token) {
  if (!isPrerollToken(token)) return std::nullopt;
  auto encoded = jsonScriptLiteral(token);
  if (!encoded) return std::nullopt;
  const char* name = kind == PrerollScript::start ? "parlune:preroll-start" : "parlune:preroll-discard";
  return dispatchDetail(name, "token:" + *encoded);
}

std::string desktopPauseScript() { return dispatchPlain("parlune:pause-recording"); }
std::string desktopResumeScript() { return dispatchPlain("parlune:resume-recording"); }
std::string workspaceUpdateCheckScript() { return dispatchPlain("parlune:check-workspace-update"); }

std::string desktopVersionScript(const std::string& version) {
  // The script assigns element 0 of an array literal, so the serialised array is used whole:
  // version 1.2 gives ["1.2"][0].
  auto array = serialised(Json::array({version}));
  return "window.parluneDesktopVersion = " + (array ? *array : std::string("[\"\"]")) + "[0];";
}

std::vector<std::string> desktopUserScripts(bool accountMode, const std::string& appVersion, bool nativeMicEnabled) {
  std::vector<std::string> out;
  if (accountMode) out.emplace_back(accountRequiredUserScript);
  out.push_back(desktopVersionScript(appVersion));
  if (nativeMicEnabled) out.emplace_back(nativeMicVersionScript);
  out.emplace_back(desktopPrintsUserScript);
  return out;
}

std::optional<std::string> desktopMeetingAppName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::vector<char32_t> kept;
  for (char32_t c : unicodeScalars(validUtf8(*name))) {
    GUnicodeType t = g_unichar_type(c);
    // Dropped before trimming, so a blank behind an invisible character is still at the edge when
    // trimmingBlanks() runs. A line break vanishes without leaving a space.
    if (t == G_UNICODE_CONTROL || t == G_UNICODE_FORMAT) continue;
    kept.push_back(c);
  }
  std::string text = trimmingBlanks(utf8FromScalars(kept));
  // Placeholder names count as no name. They are compared after the clean-up and with exact letter
  // case.
  if (text.empty() || text == "Another app" || text == "Your meeting app") return std::nullopt;
  return firstCharacters(text, 60);
}

std::optional<Url> desktopPageURL(const Url& origin, const std::string& hash) {
  if (hash.find('\0') != std::string::npos) return std::nullopt;
  return origin.resolving("/app#" + hash);
}

std::string desktopRecordRoute(bool autoStart, const std::optional<DesktopMeetingStart>& meeting) {
  std::string route = std::string("record?autoStart=") + (autoStart ? "1" : "0") + "&source=desktop-meeting";
  if (meeting) {
    route += std::string("&nudge=1&stopsAtEnd=") + (meeting->stopsAtEnd ? "1" : "0");
    if (meeting->app) {
      // Encoding keeps an "&" or "=" in the name from being read as the start of another
      // parameter. Unlike the script form, the route carries no preroll token.
      if (auto app = percentEncodeNonAlphanumerics(*meeting->app)) route += "&meetingApp=" + *app;
    }
  }
  return route;
}

std::optional<Url> desktopRecordURL(const Url& origin, bool autoStart,
                                    const std::optional<DesktopMeetingStart>& meeting) {
  // The route goes in exactly as built: its escapes are what the page decodes.
  const std::optional<Url> page = origin.resolving("/app");
  if (!page) return std::nullopt;
  // Escaping the route a second time would turn %20 into %2520.
  return page->withEncodedFragment(desktopRecordRoute(autoStart, meeting));
}

std::pair<std::string, std::string> parluneConfirmationLabels(const std::string& message) {
  // Lowercasing and trimming let " Delete this note?" match. The space in each prefix demands a
  // whole word with more text after it, so "Deleted items" or a bare "delete" keeps "OK".
  std::string text = unicodeLowercased(trimmingBlanks(message));
  std::string first = "OK";
  if (text.starts_with("delete ")) {
    first = "Delete";
  } else if (text.starts_with("discard ")) {
    first = "Discard";
  } else if (text.starts_with("replace ")) {
    first = "Replace";
  }
  return {first, "Cancel"};
}

}  // namespace parlune
