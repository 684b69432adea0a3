#pragma once

// Unicode text helpers shared by the page scripts and the page requests.
// Input need not be valid UTF-8: invalid sequences read as U+FFFD.

#include <cstddef>
#include <string>
#include <vector>

namespace parlune {

// The text with invalid UTF-8 sequences replaced by U+FFFD (NULs kept).
std::string validUtf8(const std::string& s);
// The Unicode scalars of valid UTF-8 text.
std::vector<char32_t> unicodeScalars(const std::string& s);
std::string utf8FromScalars(const std::vector<char32_t>& scalars);
// White space and line breaks (categories Zs, Zl, Zp, U+0009 to U+000D and
// U+0085) removed at both ends.
std::string trimmingBlanks(const std::string& s);
// Unicode lower case.
std::string unicodeLowercased(const std::string& s);
// User-perceived characters, approximated as a base scalar with its
// combining marks, skin-tone modifiers, or a regional-indicator pair.
std::size_t characterCount(const std::string& s);
std::string firstCharacters(const std::string& s, std::size_t limit);

}  // namespace parlune
