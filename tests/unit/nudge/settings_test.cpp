/*
 * Pins down how meeting preferences are stored and read, the explanatory texts beside them, and
 * how often microphone help may appear. The reading tests put a SimPreferences store behind
 * MeetingPreferences and register the defaults before reading, so that a missing value resolves to
 * its default. The text and help tests call plain functions with explicit arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nudge/meeting_settings.h"
#include "platform/sim/sim_preferences.h"

namespace parlune {
namespace {

// These strings are the keys under which values are saved. Renaming one would leave an existing
// setting unread and bring its default back, so a change here needs a migration.
TEST(MeetingSettings, KeysAreTheStoredNames) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {MeetingKey::autoStart, "startAfterCountdown"},
      {MeetingKey::stopAtEnd, "stopOnMeetingEnd"},
      {MeetingKey::seconds, "meetingPromptSeconds"},
      {MeetingKey::promptsDisabled, "meetingPromptsDisabled"},
      {MeetingKey::pagePrerolls, "pagePrerolls"},
      {MeetingKey::pageCutsMeetings, "pageCutsMeetings"},
      {MeetingKey::startAtLoginOffered, "startAtLoginOffered"},
      {MeetingKey::notificationsAsked, "notificationsAsked"},
      {MeetingKey::menuBarIntroShown, "menuBarIntroShown"},
      {MeetingKey::microphoneHelpShown, "microphoneHelpShown"},
      {MeetingKey::moveToApplicationsAsked, "moveToApplicationsAsked"},
  };
  for (const auto& [constant, key] : keys) EXPECT_EQ(constant, key);
  EXPECT_EQ(meetingDefaults(), Json::parse(R"({"startAfterCountdown":true,"stopOnMeetingEnd":true,
                                               "meetingPromptSeconds":10})"));
  // JSON equality treats 10 and 10.0 as equal, so the comparison above cannot tell them apart; the
  // integer type is checked separately.
  EXPECT_TRUE(meetingDefaults()[MeetingKey::seconds].is_number_integer());
}

TEST(MeetingSettings, FreshInstallReadsRegisteredDefaultsWithoutWriting) {
  SimPreferences store;
  store.registerDefaults(meetingDefaults());
  MeetingPreferences prefs(store);
  EXPECT_TRUE(prefs.autoStart());
  EXPECT_TRUE(prefs.stopAtEnd());
  EXPECT_EQ(prefs.seconds(), 10.0);
  EXPECT_FALSE(store.boolForKey(MeetingKey::promptsDisabled));
  EXPECT_FALSE(store.boolForKey(MeetingKey::pagePrerolls));
  EXPECT_EQ(store.objectForKey(MeetingKey::microphoneHelpShown), std::nullopt);
  // Defaults live beside the stored values: registering and reading them must leave the store
  // empty and the write count at zero.
  EXPECT_EQ(store.stored, Json::object());
  EXPECT_EQ(store.writes, 0);
}

TEST(MeetingSettings, StoredValuesWinOverDefaults) {
  SimPreferences store(Json{{"startAfterCountdown", false}, {"stopOnMeetingEnd", false}, {"meetingPromptSeconds", 30}});
  store.registerDefaults(meetingDefaults());
  MeetingPreferences prefs(store);
  EXPECT_FALSE(prefs.autoStart());
  EXPECT_FALSE(prefs.stopAtEnd());
  EXPECT_EQ(prefs.seconds(), 30.0);
}

TEST(MeetingSettings, CountdownLengthIsOneOfTheOfferedChoices) {
  struct Case {
    Json stored;
    double expected;
  };
  // Only 10, 20, 30 and 45 are accepted; everything else becomes 10. Fractions are truncated
  // first, so 45.9 counts as 45. Strings, booleans and arrays are not converted. 4294967316 is
  // 2^32 + 20 and would pass as 20 if it were cut to 32 bits; 1e30 fits no integer type.
  const std::vector<Case> cases = {
      {10, 10},   {20, 20},   {30, 30},   {45, 45},           {60, 10},
      {15, 10},   {0, 10},    {-20, 10},  {20.0, 20},         {45.9, 45},
      {"20", 10}, {true, 10}, {1e30, 10}, {4294967316LL, 10}, {Json::array({20}), 10},
  };
  for (const auto& c : cases) {
    SimPreferences store(Json{{"meetingPromptSeconds", c.stored}});
    store.registerDefaults(meetingDefaults());
    EXPECT_EQ(MeetingPreferences(store).seconds(), c.expected) << c.stored.dump();
  }
}

TEST(MeetingSettings, StartPreferenceText) {
  struct Case {
    bool autoStart;
    bool held;
    std::string expected;
  };
  // With recordings held on the computer first, the automatic start setting no longer changes the
  // explanation, so both rows share this text.
  const std::string held =
      "When a meeting starts, Parlune records on this computer and asks you. Nothing leaves your computer unless you keep it.";
  const std::vector<Case> cases = {
      {true, false,
       "Recording starts when the countdown ends, unless you choose Not now. We record only your microphone. People "
       "nearby may still be heard."},
      {false, false,
       "The nudge closes when the countdown ends and nothing is recorded. We record only your microphone. People "
       "nearby may still be heard."},
      {true, true, held},
      {false, true, held},
  };
  for (const auto& c : cases) EXPECT_EQ(meetingStartPreferenceText(c.autoStart, c.held), c.expected);
}

TEST(MeetingSettings, EndPreferenceText) {
  EXPECT_EQ(meetingEndPreferenceText(false),
            "For recordings started from a meeting nudge: once that app has played and recorded no audio for 3 "
            "seconds, or it quits, a 10-second countdown offers Finish session or Keep going. When the countdown "
            "ends, the recording stops. A dropped connection can look like the end; Keep going turns this off for "
            "the current recording.");
  // This variant differs in where the recording ends: at the end of the call, not when the
  // countdown runs out.
  EXPECT_EQ(meetingEndPreferenceText(true),
            "For recordings started from a meeting nudge: once that app has played and recorded no audio for 3 "
            "seconds, or it quits, a 10-second countdown offers Finish session or Keep going. Finish session, the "
            "countdown or Finish recording ends the recording where the call ended; a second or two after it can "
            "remain. A dropped connection can look like the end; Keep going turns this off for the current "
            "recording.");
}

TEST(MeetingSettings, MicrophoneHelpAtMostDailyForAutomaticStarts) {
  const double last = 1'766'000'000;
  struct Case {
    bool automatic;
    std::optional<double> lastShown;
    double now;
    bool expected;
  };
  // A start by hand shows the help regardless of the last time. An automatic start needs a full
  // day since then: 86399 s is too early and 86400 s is enough. A clock set back gives a negative
  // age, which also counts as too early.
  const std::vector<Case> cases = {
      {false, last, last + 1, true},     {false, std::nullopt, last, true}, {true, std::nullopt, last, true},
      {true, last, last + 86399, false}, {true, last, last + 86400, true},  {true, last, last + 200000, true},
      {true, last, last, false},         {true, last, last - 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(microphoneHelpOnStart(c.automatic, c.lastShown, c.now), c.expected)
        << c.automatic << " " << (c.lastShown ? *c.lastShown : -1) << " " << c.now;
  }
}

}  // namespace
}  // namespace parlune
