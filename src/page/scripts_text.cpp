/*
 * Cleans, trims, lower-cases and cuts Unicode text with GLib's character tables. The public
 * functions that take arbitrary text pass it through validUtf8 first, then work on a vector of
 * scalars or, for lower-casing, on runs of bytes. unicodeScalars is the exception: it expects text
 * that is already valid. characterEnds supplies the boundaries for both counting and cutting, so
 * the two agree on what one character is.
 */
#include "page/scripts_text.h"

#include <glib.h>

#include <memory>

namespace parlune {
namespace {

struct CharDeleter {
  void operator()(char* s) const { g_free(s); }
};
using GText = std::unique_ptr<char, CharDeleter>;

// Applies a GLib text function to each NUL-free run of `s`, keeping the NULs.
template <typename F>
std::string perRun(const std::string& s, F f) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = s.find('\0', start);
    std::size_t len = (nul == std::string::npos ? s.size() : nul) - start;
    GText part(f(s.data() + start, static_cast<gssize>(len)));
    out += part.get();
    if (nul == std::string::npos) return out;
    out.push_back('\0');
    start = nul + 1;
  }
}

bool isBlank(char32_t c) {
  // These are control characters in GLib's categories, so the switch below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// The index one past the end of each user-perceived character.
std::vector<std::size_t> characterEnds(const std::vector<char32_t>& cs) {
  std::vector<std::size_t> ends;
  // True while the last character is a lone regional indicator that may still take a partner. Four
  // indicators in a row thus give ends 2 and 4, two flags, rather than one long character.
  bool opensFlag = false;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    char32_t c = cs[i];
    bool extends = false;
    if (i > 0) {
      char32_t prev = cs[i - 1];
      extends = g_unichar_ismark(c) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200D || prev == 0x200D ||
                (isRegionalIndicator(c) && isRegionalIndicator(prev) && opensFlag);
    }
    if (extends && !ends.empty()) {
      ends.back() = i + 1;
      if (isRegionalIndicator(c)) opensFlag = false;
    } else {
      ends.push_back(i + 1);
      opensFlag = isRegionalIndicator(c);
    }
  }
  return ends;
}

}  // namespace

std::string validUtf8(const std::string& s) {
  const char* end = nullptr;
  // GLib also reports failure for an embedded NUL, so valid text with NULs takes the slower path
  // and comes back unchanged.
  if (g_utf8_validate_len(s.data(), s.size(), &end)) return s;
  return perRun(s, [](const char* p, gssize n) { return g_utf8_make_valid(p, n); });
}

std::vector<char32_t> unicodeScalars(const std::string& s) {
  std::vector<char32_t> out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    if (*p == '\0') {
      out.push_back(0);
      ++p;
      continue;
    }
    // Neither GLib call checks its input, so invalid UTF-8 must not get this far.
    out.push_back(g_utf8_get_char(p));
    p = g_utf8_next_char(p);
  }
  return out;
}

std::string utf8FromScalars(const std::vector<char32_t>& scalars) {
  std::string out;
  char buf[6];
  for (char32_t c : scalars) out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  return out;
}

std::string trimmingBlanks(const std::string& s) {
  auto cs = unicodeScalars(validUtf8(s));
  std::size_t from = 0, to = cs.size();
  while (from < to && isBlank(cs[from])) ++from;
  while (to > from && isBlank(cs[to - 1])) --to;
  return utf8FromScalars(std::vector<char32_t>(cs.begin() + static_cast<std::ptrdiff_t>(from),
                                               cs.begin() + static_cast<std::ptrdiff_t>(to)));
}

std::string unicodeLowercased(const std::string& s) {
  return perRun(validUtf8(s), [](const char* p, gssize n) { return g_utf8_strdown(p, n); });
}

std::size_t characterCount(const std::string& s) { return characterEnds(unicodeScalars(validUtf8(s))).size(); }

std::string firstCharacters(const std::string& s, std::size_t limit) {
  auto cs = unicodeScalars(validUtf8(s));
  auto ends = characterEnds(cs);
  if (ends.size() <= limit) return utf8FromScalars(cs);
  // Cuts between characters, not scalars: "e", U+0301, "x" has ends 2 and 3, so a limit of 1 keeps
  // the accent. Zero is split off because limit - 1 would wrap around.
  std::size_t cut = limit == 0 ? 0 : ends[limit - 1];
  cs.resize(cut);
  return utf8FromScalars(cs);
}

}  // namespace parlune
