/*
 * Checks the builders of the JavaScript run in the page and of the workspace URLs, by comparing
 * their output as whole strings. Text from outside first passes an encoder or filter, such as a
 * JSON literal, a cleaned reason, a token check or percent escapes, and is then set into a fixed
 * template. The encoders are tested alone and again through the scripts that use them. Input that
 * cannot be carried makes a builder drop the field, fall back to a plain event or return nothing,
 * and the tables pin down which. Special characters are mostly spelled as UTF-8 bytes so that the
 * exact input is visible.
 */
#include "page/scripts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace parlune {
namespace {

// Serves as a valid preroll token: 36 characters, inside the limit of 64, with upper-case letters,
// digits and hyphens.
const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A script literal must read back, as JSON, to exactly the input.
std::string decoded(const std::string& literal) {
  // EXPECT is used because a gtest ASSERT cannot return from a function that has a result. The
  // marker text gives the caller something to compare instead of reading an empty optional.
  auto j = parseJson(literal);
  EXPECT_TRUE(j && j->is_string()) << literal;
  return j && j->is_string() ? j->get<std::string>() : std::string("<not a literal>");
}

TEST(ScriptEncoders, HostileTextStaysInsideOneLiteral) {
  // The nul row passes its length of 8, since a plain C string would end at the nul and test only
  // "nul".
  const std::vector<std::string> hostile = {
      "plain",
      "",
      "it's \"quoted\"",
      "back\\slash\\",
      "</script><script>alert(1)</script>",
      "line\xE2\x80\xA8sep\xE2\x80\xA9para",
      std::string("nul\0byte", 8),
      "tab\tnew\nline\rcr\x01\x1f\x7f",
      "'); alert(1); ('",
      "\xC3\xA9\xF0\x9F\x8E\xA4",  // é and a microphone emoji
  };
  for (const auto& s : hostile) {
    auto a = jsonScriptLiteral(s);
    ASSERT_TRUE(a) << s;
    std::string b = scriptString(s);
    // Both encoders are held to the same rules: quoted at both ends, at least two bytes long, and
    // reading back to the input.
    for (const auto& literal : {*a, b}) {
      ASSERT_GE(literal.size(), 2u);
      EXPECT_EQ(literal.front(), '"');
      EXPECT_EQ(literal.back(), '"');
      EXPECT_EQ(decoded(literal), s);
      // No raw line break or control byte survives: the literal is one line.
      for (const char c : literal) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << literal;
    }
    // Only the JSON encoder escapes the two JavaScript line terminators.
    EXPECT_EQ(a->find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(a->find("\xE2\x80\xA9"), std::string::npos);
  }
  EXPECT_EQ(*jsonScriptLiteral("a\xE2\x80\xA8z"), "\"a\\u2028z\"");
  EXPECT_EQ(scriptString("a\xE2\x80\xA8z"), "\"a\xE2\x80\xA8z\"");
}

// One encoder returns nothing, so a caller can leave the field out. The other returns an empty
// literal, so a script built around it still parses, as the version script shows.
TEST(ScriptEncoders, InvalidUtf8FailsEachEncoderItsOwnWay) {
  const std::string broken = "bad\xFF\xFE";
  EXPECT_FALSE(jsonScriptLiteral(broken));
  EXPECT_EQ(scriptString(broken), "\"\"");
  EXPECT_EQ(desktopVersionScript(broken), "window.parluneDesktopVersion = [\"\"][0];");
}

// Upper-case ASCII letters become lower case, and spaces, punctuation and non-ASCII characters
// each become one underscore. In "x'); evil('" the four characters after x give four underscores
// and the last two give two. An empty reason becomes "unknown", and a long one is cut at 40.
TEST(ScriptEncoders, ReasonsAreSanitised) {
  struct Case {
    std::string reason, sent;
  };
  const std::vector<Case> cases = {
      {"tap", "tap"},
      {"Aggregate Device", "aggregate_device"},
      {"", "unknown"},
      {"x'); evil('", "x____evil__"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {"\xC3\x89t\xC3\xA9", "_t_"},  // "Été": lower-cased, then non-ASCII falls away
      {"\xFF", "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scriptReason(c.reason), c.sent) << c.reason;
    // The script puts the reason between single quotes with no further escaping, so it is the
    // cleaning above that keeps a quote from ending the literal.
    EXPECT_EQ(
        farEndUnavailableScript(c.reason),
        "window.dispatchEvent(new CustomEvent('parlune:far-end-unavailable',{detail:{reason:'" + c.sent + "'}}))");
  }
  // The cut counts Unicode scalars, not bytes.
  std::string accented;
  // Fifty two-byte letters are 100 bytes. Cutting at 40 bytes before replacing would leave 20
  // letters and so only 20 underscores.
  for (int i = 0; i < 50; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(scriptReason(accented), std::string(40, '_'));
}

// autoStart and source are sent in every case, and nudge and stopsAtEnd only with a meeting. The
// app name and token follow when present and valid. A bad token or name drops just that field, so
// the recording request still goes out.
TEST(RecordScript, DetailFieldsInOrder) {
  struct Case {
    bool autoStart;
    std::optional<DesktopMeetingStart> meeting;
    std::string detail;
  };
  const std::string tail = ",source:'desktop-meeting'";
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: in "\xA8Call" the C and a would be read as part of the number.
  const std::vector<Case> cases = {
      {true, std::nullopt, "autoStart:true" + tail},
      {false, std::nullopt, "autoStart:false" + tail},
      {true, DesktopMeetingStart{std::nullopt, false, std::nullopt},
       "autoStart:true" + tail + ",nudge:true,stopsAtEnd:false"},
      {false, DesktopMeetingStart{"Zoom", true, uuid},
       "autoStart:false" + tail + ",nudge:true,stopsAtEnd:true,meetingApp:\"Zoom\",preroll:\"" + uuid + "\""},
      {true,
       DesktopMeetingStart{"Zoom\xE2\x80\xA8"
                           "Call",
                           true, std::nullopt},
       "autoStart:true" + tail + ",nudge:true,stopsAtEnd:true,meetingApp:\"Zoom\\u2028Call\""},
      {true, DesktopMeetingStart{"\"}});alert(1)//", false, std::nullopt},
       "autoStart:true" + tail + ",nudge:true,stopsAtEnd:false,meetingApp:\"\\\"}});alert(1)//\""},
      // Tokens that are not preroll tokens are left out.
      {true, DesktopMeetingStart{std::nullopt, true, std::string(65, 'A')},
       "autoStart:true" + tail + ",nudge:true,stopsAtEnd:true"},
      {true, DesktopMeetingStart{std::nullopt, true, "ab_cd"}, "autoStart:true" + tail + ",nudge:true,stopsAtEnd:true"},
      {true, DesktopMeetingStart{std::nullopt, true, "x\"+alert(1)+\""},
       "autoStart:true" + tail + ",nudge:true,stopsAtEnd:true"},
      // An app name that is not valid text is left out too.
      {true, DesktopMeetingStart{"\xFF", true, std::nullopt}, "autoStart:true" + tail + ",nudge:true,stopsAtEnd:true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopRecordScript(c.autoStart, c.meeting),
              "window.dispatchEvent(new CustomEvent('parlune:record',{detail:{" + c.detail + "}}))");
  }
  EXPECT_EQ(
      desktopRecordScript(true, std::nullopt),
      "window.dispatchEvent(new CustomEvent('parlune:record',{detail:{autoStart:true,source:'desktop-meeting'}}))");
}

// Times come in as seconds and go out as whole milliseconds. 1.0625 seconds is 1062.5 ms and
// becomes 1063, where rounding half to even would give 1062.
TEST(TimedScripts, MillisecondsRoundHalfAwayFromZero) {
  const std::string plainStop = "window.dispatchEvent(new Event('parlune:stop-recording'))";
  auto stopAt = [](const std::string& ms) {
    return "window.dispatchEvent(new CustomEvent('parlune:stop-recording',{detail:{meetingEndedAt:" + ms + "}}))";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct StopCase {
    std::optional<double> at;
    std::string script;
  };
  // An absent, zero, negative, non-finite or huge time still sends the stop, only without a time.
  // The test for positive is made on the seconds before rounding: 0.0004 passes it and is sent as
  // 0.
  const std::vector<StopCase> stops = {
      {std::nullopt, plainStop},
      {0.0, plainStop},
      {-5.0, plainStop},
      {nan, plainStop},
      {inf, plainStop},
      {-inf, plainStop},
      {1e300, plainStop},  // beyond any JavaScript date
      {1766070000.25, stopAt("1766070000250")},
      {0.0005, stopAt("1")},  // exactly half a millisecond rounds up
      {0.0004, stopAt("0")},
      {1.0625, stopAt("1063")},  // 1062.5 ms
      {1700000000.0, stopAt("1700000000000")},
  };
  // An absent time is printed as -1, because an empty optional must not be dereferenced even for a
  // failure message.
  for (const auto& c : stops) EXPECT_EQ(desktopStopScript(c.at), c.script) << (c.at ? *c.at : -1);

  EXPECT_EQ(desktopQuietScript(1700000000.0625),
            "window.dispatchEvent(new CustomEvent('parlune:meeting-quiet',{detail:{since:1700000000063}}))");
  // The quiet script accepts negative times, unlike the stop script, and so shows the rounding
  // below zero: -2.5 ms becomes -3.
  EXPECT_EQ(desktopQuietScript(-0.0025),
            "window.dispatchEvent(new CustomEvent('parlune:meeting-quiet',{detail:{since:-3}}))");
  EXPECT_EQ(desktopQuietScript(nan), "window.dispatchEvent(new Event('parlune:meeting-quiet'))");
  EXPECT_EQ(desktopAudioBackScript(), "window.dispatchEvent(new Event('parlune:meeting-audio'))");
}

// These times are already in milliseconds, so they are rounded but not multiplied. The limits of
// plus and minus 9e15 are themselves refused, and they lie below 2^53, so whole numbers in the
// range are exact in a double. A time out of range gives no script at all, not a plain event.
TEST(TimedScripts, FarEndTimesAreBounded) {
  auto farEnd = [](const std::string& active, const std::string& at) {
    return "window.dispatchEvent(new CustomEvent('parlune:far-end',{detail:{active:" + active + ",at:" + at + "}}))";
  };
  struct Case {
    bool active;
    double at;
    std::optional<std::string> script;
  };
  const std::vector<Case> cases = {
      {true, 1700000000000.5, farEnd("true", "1700000000001")},
      {false, 1700000000000.4, farEnd("false", "1700000000000")},
      {true, -2.5, farEnd("true", "-3")},
      {true, 8.99e15, farEnd("true", "8990000000000000")},
      {true, 9e15, std::nullopt},
      {true, -9e15, std::nullopt},
      {true, 1.0e16, std::nullopt},
      {true, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {false, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(farEndScript(c.active, c.at), c.script) << c.at;
}

// A token has 1 to 64 characters, and ASCII letters, digits and hyphens are accepted. Underscores,
// spaces, quotes, accented letters and an embedded nul are refused.
TEST(PrerollScripts, OnlyForPrerollTokens) {
  struct Case {
    std::string token;
    bool valid;
  };
  const std::vector<Case> cases = {
      {uuid, true},
      {"a", true},
      {std::string(64, 'z'), true},
      {"", false},
      {std::string(65, 'z'), false},
      {"ab_cd", false},
      {"ab cd", false},
      {"ab'cd", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {std::string("ab\0cd", 5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPrerollToken(c.token), c.valid) << c.token;
    auto start = desktopPrerollScript(PrerollScript::start, c.token);
    auto discard = desktopPrerollScript(PrerollScript::discard, c.token);
    // Both builders check the token themselves and return nothing for a bad one. This matters
    // because the token is set between the quotes unescaped, as the expected texts below show.
    if (!c.valid) {
      EXPECT_FALSE(start);
      EXPECT_FALSE(discard);
      continue;
    }
    EXPECT_EQ(start,
              "window.dispatchEvent(new CustomEvent('parlune:preroll-start',{detail:{token:\"" + c.token + "\"}}))");
    EXPECT_EQ(discard,
              "window.dispatchEvent(new CustomEvent('parlune:preroll-discard',{detail:{token:\"" + c.token + "\"}}))");
  }
}

TEST(FixedScripts, Texts) {
  // The event names are shared with the page's listeners, so changing one here means changing it
  // there as well.
  EXPECT_EQ(desktopPauseScript(), "window.dispatchEvent(new Event('parlune:pause-recording'))");
  EXPECT_EQ(desktopResumeScript(), "window.dispatchEvent(new Event('parlune:resume-recording'))");
  EXPECT_EQ(workspaceUpdateCheckScript(), "window.dispatchEvent(new Event('parlune:check-workspace-update'))");
  EXPECT_EQ(desktopVersionScript("1.4.2"), "window.parluneDesktopVersion = [\"1.4.2\"][0];");
  // The quote inside the version is escaped, so the bracket and the call after it stay text within
  // the literal.
  EXPECT_EQ(desktopVersionScript("1.0\"];alert(1);//"),
            "window.parluneDesktopVersion = [\"1.0\\\"];alert(1);//\"][0];");
}

TEST(UserScripts, InstalledInOrderWhenWanted) {
  const std::string account = "window.parluneAccountRequired = true; window.parluneDesktopKnowsNoPlan = true;";
  const std::string version = "window.parluneDesktopVersion = [\"2.0\"][0];";
  const std::string mic = "window.parluneNativeMicVersion = 1;";
  const std::string prints = "window.parluneDesktopPrints = true;";
  using V = std::vector<std::string>;
  // The four calls cover each combination of the two flags. The first flag puts the account script
  // in front and the last one adds the microphone script before the prints script. The version and
  // prints scripts are there in all four.
  EXPECT_EQ(desktopUserScripts(true, "2.0", true), (V{account, version, mic, prints}));
  EXPECT_EQ(desktopUserScripts(false, "2.0", true), (V{version, mic, prints}));
  EXPECT_EQ(desktopUserScripts(true, "2.0", false), (V{account, version, prints}));
  EXPECT_EQ(desktopUserScripts(false, "2.0", false), (V{version, prints}));
}

// Control and invisible characters are removed, outer Unicode spaces are trimmed and the result is
// cut to 60 characters. The two placeholder names count as no name, compared with case after
// trimming, so "another app" is kept. An invalid byte turns into U+FFFD here, while the record
// script leaves out a name that still contains one.
TEST(MeetingAppName, CleanedOrAbsent) {
  struct Case {
    std::optional<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"Zoom", "Zoom"},
      {"  Microsoft Teams \n", "Microsoft Teams"},
      {"\xE2\x80\x83Zoom\xC2\xA0", "Zoom"},          // em space, no-break space
      {"Zo\x07om\xE2\x80\x8B\xE2\x80\x8E", "Zoom"},  // bell, zero-width space, LTR mark
      {"Zoom\xE2\x80\xA8"
       "Call",
       "Zoom\xE2\x80\xA8"
       "Call"},  // an inner separator stays
      {"\xE2\x80\xA8Zoom\xE2\x80\xA9", "Zoom"},
      {"Another app", std::nullopt},
      {" Your meeting app\t", std::nullopt},
      {"another app", "another app"},
      {"   \n\t ", std::nullopt},
      {"", std::nullopt},
      {std::string(80, 'x'), std::string(60, 'x')},
      {"\xFF"
       "Zoom",
       "\xEF\xBF\xBD"
       "Zoom"},  // invalid bytes read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(desktopMeetingAppName(c.in), c.out) << (c.in ? *c.in : "<none>");

  // The cut counts characters: an accented letter written with a combining
  // mark is one character and is never split from its mark.
  std::string decomposed;
  // Each copy is three bytes and two code points but one visible character. A cut at 60 code
  // points would keep only 30 letters.
  for (int i = 0; i < 70; ++i) decomposed += "e\xCC\x81";
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "e\xCC\x81";
  EXPECT_EQ(desktopMeetingAppName(decomposed), expected);
}

// The route goes after the '#', so it cannot change the host, port or path.
TEST(PageUrls, WorkspaceRoutes) {
  auto origin = Url::parse("https://parlune.example");
  ASSERT_TRUE(origin);
  auto page = desktopPageURL(*origin, "settings/account");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->string(), "https://parlune.example/app#settings/account");
  auto fromDeep = Url::parse("https://parlune.example:8443/some/where?x=1#old");
  ASSERT_TRUE(fromDeep);
  // The old path, query and fragment are replaced and the port is kept. An empty route still
  // leaves the '#'.
  EXPECT_EQ(desktopPageURL(*fromDeep, "")->string(), "https://parlune.example:8443/app#");
  // Whatever the route holds, it stays in the fragment of the origin's "/app".
  for (const std::string hash : {"//evil.example/x", "../../etc", "a b", "x#y", "@evil.example", "caf\xC3\xA9"}) {
    // "//evil.example/x" would name another host if it were resolved as a relative link, and
    // "../../etc" would climb the path. As fragment text they do neither.
    auto url = desktopPageURL(*origin, hash);
    ASSERT_TRUE(url) << hash;
    EXPECT_EQ(url->host(), "parlune.example") << hash;
    EXPECT_EQ(url->path(), "/app") << hash;
    EXPECT_EQ(url->port(), std::nullopt) << hash;
  }
  // A percent sign without two hex digits after it is no valid escape, and a nul cannot be
  // carried, so neither gives a URL.
  EXPECT_FALSE(desktopPageURL(*origin, "bad%zzescape"));
  EXPECT_FALSE(desktopPageURL(*origin, std::string("nul\0", 4)));

  struct Case {
    bool autoStart;
    std::optional<DesktopMeetingStart> meeting;
    std::string route;
    std::string url;  // the same route in normal URL form
  };
  const std::string r1 = "record?autoStart=1&source=desktop-meeting";
  const std::string r0 = "record?autoStart=0&source=desktop-meeting";
  const std::string base = "https://parlune.example/app#";
  // The app name keeps letters and digits and escapes the rest, even the dot in "zoom.us". An
  // accented letter stays raw in the route, and the URL then writes it as %C3%A9, which is why the
  // two columns differ. The preroll token is left out of the route although two rows supply one,
  // and a name of invalid text is dropped.
  const std::vector<Case> cases = {
      {true, std::nullopt, r1, base + r1},
      {false, std::nullopt, r0, base + r0},
      {true, DesktopMeetingStart{std::nullopt, false, uuid}, r1 + "&nudge=1&stopsAtEnd=0",
       base + r1 + "&nudge=1&stopsAtEnd=0"},
      {false, DesktopMeetingStart{"Zoom Workplace", true, uuid},
       r0 + "&nudge=1&stopsAtEnd=1&meetingApp=Zoom%20Workplace",
       base + r0 + "&nudge=1&stopsAtEnd=1&meetingApp=Zoom%20Workplace"},
      {true, DesktopMeetingStart{"zoom.us", true, std::nullopt}, r1 + "&nudge=1&stopsAtEnd=1&meetingApp=zoom%2Eus",
       base + r1 + "&nudge=1&stopsAtEnd=1&meetingApp=zoom%2Eus"},
      // A combining mark is not a letter: it is escaped, the letter it follows is not.
      {true, DesktopMeetingStart{"e\xCC\x81", true, std::nullopt}, r1 + "&nudge=1&stopsAtEnd=1&meetingApp=e%CC%81",
       base + r1 + "&nudge=1&stopsAtEnd=1&meetingApp=e%CC%81"},
      {true, DesktopMeetingStart{"Caf\xC3\xA9 2", true, std::nullopt},
       r1 + "&nudge=1&stopsAtEnd=1&meetingApp=Caf\xC3\xA9%202",
       base + r1 + "&nudge=1&stopsAtEnd=1&meetingApp=Caf%C3%A9%202"},
      {true, DesktopMeetingStart{"a&b=c#d'e", false, std::nullopt},
       r1 + "&nudge=1&stopsAtEnd=0&meetingApp=a%26b%3Dc%23d%27e",
       base + r1 + "&nudge=1&stopsAtEnd=0&meetingApp=a%26b%3Dc%23d%27e"},
      {true, DesktopMeetingStart{"\xE2\x80\xA8", false, std::nullopt},
       r1 + "&nudge=1&stopsAtEnd=0&meetingApp=%E2%80%A8", base + r1 + "&nudge=1&stopsAtEnd=0&meetingApp=%E2%80%A8"},
      {true, DesktopMeetingStart{"\xFF", false, std::nullopt}, r1 + "&nudge=1&stopsAtEnd=0",
       base + r1 + "&nudge=1&stopsAtEnd=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopRecordRoute(c.autoStart, c.meeting), c.route);
    auto url = desktopRecordURL(*origin, c.autoStart, c.meeting);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->string(), c.url);
    EXPECT_EQ(url->path(), "/app");
    EXPECT_EQ(url->host(), "parlune.example");
  }
}

// The verb must come first and have a space after it: "Deleted items" and a bare "Delete" both
// give OK. Leading Unicode spaces and letter case are ignored, but the label keeps its fixed
// spelling. A verb later in the sentence does not count.
TEST(ConfirmationLabels, ByLeadingVerb) {
  struct Case {
    std::string message, first;
  };
  const std::vector<Case> cases = {
      {"Delete this recording?", "Delete"},
      {"  \n DELETE this take", "Delete"},
      {"\xE2\x80\x83"
       "dElEtE it",
       "Delete"},
      {"Discard changes?", "Discard"},
      {"Replace the file?", "Replace"},
      {"Deleted items", "OK"},
      {"Delete", "OK"},  // the verb alone, with nothing after it
      {"Remove this?", "OK"},
      {"", "OK"},
      {"Are you sure you want to delete it?", "OK"},
  };
  for (const auto& c : cases) {
    auto labels = parluneConfirmationLabels(c.message);
    EXPECT_EQ(labels.first, c.first) << c.message;
    EXPECT_EQ(labels.second, "Cancel");
  }
}

}  // namespace
}  // namespace parlune
