/*
 * Pins how text is counted and cut by whole visible characters, trimmed, lower-cased, and
 * converted to or repaired as UTF-8. The tests feed fixed strings straight to the helpers and
 * share no state. Texts outside ASCII are mostly spelled as byte escapes, so each case shows
 * exactly which bytes go in and come out.
 */
#include "page/scripts_text.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

TEST(ScriptText, CharactersKeepTheirMarksAndPairs) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string firstTwo;
  };
  const std::string eAcute = "e\xCC\x81";                     // e + combining acute
  const std::string fr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // flag: two indicators
  const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  const std::string thumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // In the odd indicator case three indicators stand in a row: the first two pair into one flag
  // and the leftover counts by itself, giving 2, so asking for two characters returns the whole
  // text.
  const std::vector<Case> cases = {
      {"ascii", "abc", 3, "ab"},
      {"empty", "", 0, ""},
      {"combining marks", eAcute + eAcute + eAcute, 3, eAcute + eAcute},
      {"flags", fr + de + "x", 3, fr + de},
      {"odd indicator", fr + "\xF0\x9F\x87\xAB", 2, fr + "\xF0\x9F\x87\xAB"},
      {"skin tone", thumbTone + thumbTone + thumbTone, 3, thumbTone + thumbTone},
      {"joined family", family + "a" + "b", 3, family + "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(characterCount(c.text), c.count) << c.name;
    EXPECT_EQ(firstCharacters(c.text, 2), c.firstTwo) << c.name;
  }
}

TEST(ScriptText, TrimCaseAndRepair) {
  struct Case {
    std::string in, trimmed;
  };
  // Literals are split after an escape because a hex escape takes in every hex digit that follows:
  // \x0C and a would merge into one.
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {"\t\n\r\x0B\x0C"
       "a",
       "a"},
      {"\xC2\x85"
       "a\xC2\xA0",
       "a"},  // next line, no-break space
      {"\xE2\x80\xA8"
       "a\xE2\x80\xA9",
       "a"},  // line and paragraph separators
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // a zero-width space is no blank
      {" ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmingBlanks(c.in), c.trimmed) << c.in;

  EXPECT_EQ(unicodeLowercased("\xC3\x89"
                              "COLE Zoom"),
            "\xC3\xA9"
            "cole zoom");
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(unicodeLowercased(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(validUtf8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Three bytes become five, as the bad one grows into a three-byte replacement character.
  EXPECT_EQ(validUtf8(std::string("a\0\xFF", 3)), std::string("a\0\xEF\xBF\xBD", 5));
  EXPECT_EQ(unicodeScalars("a\xC3\xA9"), (std::vector<char32_t>{U'a', U'\u00E9'}));
  EXPECT_EQ(utf8FromScalars({U'a', U'\u2028'}), "a\xE2\x80\xA8");
}

}  // namespace
}  // namespace parlune
