/*
 * Checks how stored preferences and the login item status become the rows of the meeting
 * preferences. Each case goes through rowsFor, which fills a simulated store, registers the
 * defaults and builds the rows from both. Cases can therefore name just the keys they care about.
 * The last tests also call the opacity and countdown helpers directly.
 */
#include "nudge/preferences_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nudge/meeting_settings.h"
#include "platform/sim/sim_preferences.h"

namespace parlune {
namespace {

// The defaults are registered after the stored values are in place, yet do not replace them: a
// stored 45 seconds stays 45, while an empty object gives 10. The store lives for this one call,
// so no case can affect another.
MeetingPreferencesRows rowsFor(const Json& stored, LoginItemStatus login = LoginItemStatus::notRegistered,
                               bool accountMode = false, bool reduceTransparency = false) {
  SimPreferences store(stored);
  store.registerDefaults(meetingDefaults());
  return meetingPreferencesRows(store, login, accountMode, reduceTransparency);
}

TEST(MeetingPreferencesRowsTest, FreshInstallation) {
  const MeetingPreferencesRows rows = rowsFor(Json::object());
  EXPECT_TRUE(rows.showNudges);
  EXPECT_TRUE(rows.autoStart);
  EXPECT_EQ(rows.dismissLabel, "Dismiss without recording");
  EXPECT_EQ(rows.startLabel, "Start recording automatically");
  EXPECT_EQ(rows.countdown, 10);
  // The notes are compared with the functions that produce them, so a change of wording does not
  // need an edit here. The arguments are the automatic start and whether recordings are held.
  EXPECT_EQ(rows.startNote, meetingStartPreferenceText(true, false));
  EXPECT_EQ(rows.theme, "slate");
  EXPECT_FALSE(rows.compact);
  EXPECT_EQ(rows.percentText, "100%");
  EXPECT_TRUE(rows.stopAtEnd);
  EXPECT_EQ(rows.endNote, meetingEndPreferenceText(false));
  EXPECT_TRUE(rows.voiceNote.has_value());
  EXPECT_FALSE(rowsFor(Json::object(), LoginItemStatus::notRegistered, true).voiceNote.has_value());
}

// With "pagePrerolls" on, a recording already exists during the countdown, so the two choices
// become deleting or keeping it instead of starting one. "pageCutsMeetings" affects the note about
// the end.
TEST(MeetingPreferencesRowsTest, HeldRecordingsChangeTheCountdownChoice) {
  const MeetingPreferencesRows rows = rowsFor({{"pagePrerolls", true}, {"startAfterCountdown", false}});
  EXPECT_EQ(rows.dismissLabel, "Delete the recording");
  EXPECT_EQ(rows.startLabel, "Keep recording");
  EXPECT_FALSE(rows.autoStart);
  EXPECT_EQ(rows.startNote, meetingStartPreferenceText(false, true));
  EXPECT_EQ(rowsFor({{"pageCutsMeetings", true}}).endNote, meetingEndPreferenceText(true));
}

// A value that matches no option leaves the row without a selection instead of moving to the
// nearest one. The type counts too: the string "20" is refused although 20 seconds is offered.
TEST(MeetingPreferencesRowsTest, StoredValuesThatNoOptionCarries) {
  for (const Json& seconds : {Json(15), Json(60), Json(0), Json("20")}) {
    EXPECT_EQ(rowsFor({{"meetingPromptSeconds", seconds}}).countdown, std::nullopt) << seconds.dump();
  }
  EXPECT_EQ(rowsFor({{"meetingPromptSeconds", 45}}).countdown, 45);
  EXPECT_EQ(rowsFor({{"meetingBannerTheme", "neon"}}).theme, std::nullopt);
  EXPECT_EQ(rowsFor({{"meetingBannerTheme", "system"}}).theme, "system");
  EXPECT_FALSE(rowsFor({{"meetingPromptsDisabled", true}}).showNudges);
}

TEST(MeetingPreferencesRowsTest, OpacityPercentAndAccessibleValue) {
  struct Case {
    Json stored;
    std::string percent;
    double slider;
  };
  const std::vector<Case> cases = {
      {0.85, "85%", 0.85},  {0.95, "95%", 0.95}, {1.0, "100%", 1.0}, {0.8, "80%", 0.8},
      {"0.9", "100%", 1.0}, {0.125, "13%", 0.8}, {0.005, "1%", 0.8},
  };
  for (const Case& c : cases) {
    const MeetingPreferencesRows rows = rowsFor({{"meetingBannerOpacity", c.stored}});
    EXPECT_EQ(rows.percentText, c.percent) << c.stored.dump();
    // The spoken value is the same number with the sign replaced by a word: "85%" becomes "85
    // percent".
    EXPECT_EQ(rows.opacityValue, c.percent.substr(0, c.percent.size() - 1) + " percent");
    EXPECT_DOUBLE_EQ(rows.opacity, c.slider) << c.stored.dump();
  }
  EXPECT_EQ(opacityPercent(std::numeric_limits<double>::quiet_NaN()), 100);
  EXPECT_EQ(opacityPercent(0.845), 85) << "halves away from zero";
}

// The setting locks the slider and swaps the note but leaves the stored 85% on display, so the
// user's choice is still there when the setting goes off.
TEST(MeetingPreferencesRowsTest, ReduceTransparencyKeepsTheStoredPercent) {
  const MeetingPreferencesRows rows =
      rowsFor({{"meetingBannerOpacity", 0.85}}, LoginItemStatus::notRegistered, false, true);
  EXPECT_FALSE(rows.opacityEnabled);
  EXPECT_EQ(rows.percentText, "85%");
  EXPECT_EQ(rows.opacityNote, "High contrast is on, so the nudge stays solid.");
  EXPECT_EQ(rowsFor(Json::object()).opacityNote,
            "Only the background fades. Text and controls stay clear; 80% is the minimum for readability.");
}

// A login item waiting for approval counts as on, and it alone brings up the extra approval row.
TEST(MeetingPreferencesRowsTest, LoginRows) {
  EXPECT_TRUE(rowsFor(Json::object(), LoginItemStatus::requiresApproval).loginApprovalRow);
  EXPECT_TRUE(rowsFor(Json::object(), LoginItemStatus::requiresApproval).loginOn);
  EXPECT_FALSE(rowsFor(Json::object(), LoginItemStatus::enabled).loginApprovalRow);
  EXPECT_TRUE(rowsFor(Json::object(), LoginItemStatus::enabled).loginOn);
  EXPECT_FALSE(rowsFor(Json::object(), LoginItemStatus::notFound).loginOn);
}

// Steps are 0.05 wide: 0.86 is 17.2 steps and goes down to 0.85, 0.88 is 17.6 and goes up to 0.9.
// Values outside 0.8 to 1.0 end at the nearer limit.
TEST(MeetingPreferencesRowsTest, SliderSnapsToSteps) {
  EXPECT_DOUBLE_EQ(opacityFromSlider(0.86), 0.85);
  EXPECT_DOUBLE_EQ(opacityFromSlider(0.88), 0.9);
  EXPECT_DOUBLE_EQ(opacityFromSlider(0.5), 0.8);
  EXPECT_DOUBLE_EQ(opacityFromSlider(1.3), 1.0);
  EXPECT_EQ(countdownChoices().front(), (PreferencesChoice{"10 seconds", "10"}));
  EXPECT_EQ(countdownChoices().size(), 4u);
}

}  // namespace
}  // namespace parlune
