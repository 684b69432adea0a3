/*
 * Follows a weekly report from JSON to the decision about its banner. WeeklyFocusMac::from
 * validates the report with the rules for week ids and heard phrases, weeklyBanner then chooses
 * post, hold or none, and the text and key helpers serve the posting. WeeklyState ties these
 * together: receive() stores a week, decide() judges it and may set a hold, and release() ends
 * that hold once the app is no longer busy. The state tests therefore depend on the order of their
 * calls.
 */
#include "notifications/weekly_focus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune {
namespace {

// Each parameter is Json rather than bool or string, so that the tables can pass values of the
// wrong type. A nullptr argument leaves the key present with a null value, which is not the same
// as a missing key.
Json report(Json weekId, Json ready, Json opened, Json heard) {
  return Json{{"weekId", weekId}, {"ready", ready}, {"opened", opened}, {"heard", heard}};
}

// The accepted form is eight digits, a capital T, four digits and a capital Z, 14 characters with
// nothing after them. The last row begins with a full-width digit two, which is not an ASCII digit
// and must not pass as one.
TEST(WeeklyWeekIdTest, CompactUtcStamp) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"20270104T0000Z", true},   {"20270104t0000Z", false},  {"20270104T000Z", false},
      {"2027010xT0000Z", false},  {"20270104T00a0Z", false},  {"20270104T0000z", false},
      {"20270104T00000", false},  {"20270104T0000Z ", false}, {"", false},
      {"２0270104T0000Z", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWeeklyWeekId(c.id), c.valid) << c.id;
}

// A phrase passes unchanged or not at all; nothing is trimmed or cut to fit. The limits are 1 to
// 40 characters.
TEST(WeeklyHeardTest, ShortPlainPhrasesOnly) {
  EXPECT_EQ(cleanWeeklyHeard("Clearer vowels"), "Clearer vowels");
  EXPECT_EQ(cleanWeeklyHeard(std::string(40, 'a')), std::string(40, 'a'));
  // Forty characters of two bytes each are still forty characters.
  std::string accents;
  // This makes 80 bytes, twice the limit if bytes were counted.
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(cleanWeeklyHeard(accents), accents);
  EXPECT_EQ(cleanWeeklyHeard(std::string(41, 'a')), std::nullopt);
  EXPECT_EQ(cleanWeeklyHeard(""), std::nullopt);
  // Refused here are ASCII and two-byte control characters, the right-to-left override U+202E,
  // which could reorder the text around it, and bytes that are not UTF-8. The override literal is
  // split before "b" because b is a hex digit and would otherwise be read as part of the escape.
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"), std::string("a\xC2\x85"),
        std::string("a\xE2\x80\xAE"
                    "b"),
        std::string("bad \xFF utf")}) {
    EXPECT_EQ(cleanWeeklyHeard(bad), std::nullopt) << bad;
  }
}

// Types are strict: 1 is no substitute for true, and a number is no week id. One bad field rejects
// the whole report, so a phrase of 41 characters loses the week too. The "heard" key may be null
// but must be there, as the row without it shows.
TEST(WeeklyFocusTest, BuildsFromTheReport) {
  struct Case {
    Json value;
    std::optional<WeeklyFocusMac> week;
  };
  const std::vector<Case> cases = {
      {report("20270104T0000Z", true, false, "Clearer vowels"),
       WeeklyFocusMac{"20270104T0000Z", true, false, "Clearer vowels"}},
      {report("20270104T0000Z", true, true, nullptr), WeeklyFocusMac{"20270104T0000Z", true, true, std::nullopt}},
      // No week id: kept, but never ready.
      {report(nullptr, true, false, nullptr), WeeklyFocusMac{std::nullopt, false, false, std::nullopt}},
      {report("20270104t0000Z", true, false, nullptr), std::nullopt},
      {report(20270104, true, false, nullptr), std::nullopt},
      {report("20270104T0000Z", 1, false, nullptr), std::nullopt},
      {report("20270104T0000Z", true, "no", nullptr), std::nullopt},
      {report("20270104T0000Z", true, false, std::string(41, 'a')), std::nullopt},
      {report("20270104T0000Z", true, false, 3), std::nullopt},
      {Json{{"weekId", "20270104T0000Z"}, {"ready", true}, {"opened", false}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WeeklyFocusMac::from(c.value), c.week) << c.value.dump();
}

// The arguments after the week are the id last notified, whether the app is busy, and whether
// banners are allowed. Busy turns post into hold. The last id is compared for equality with this
// week's, so an id from another week does not stop the banner.
TEST(WeeklyFocusTest, BannerSummary) {
  const WeeklyFocusMac week{"20270104T0000Z", true, false, std::nullopt};
  EXPECT_EQ(weeklyBanner(week, std::nullopt, false, true), WeeklyBanner::post);
  EXPECT_EQ(weeklyBanner(week, std::nullopt, true, true), WeeklyBanner::hold);
  EXPECT_EQ(weeklyBanner(week, std::nullopt, false, false), WeeklyBanner::none);
  EXPECT_EQ(weeklyBanner(week, "20270104T0000Z", false, true), WeeklyBanner::none);
  EXPECT_EQ(weeklyBanner(week, "20261228T0000Z", false, true), WeeklyBanner::post);
  EXPECT_EQ(weeklyBanner(WeeklyFocusMac{"20270104T0000Z", true, true, std::nullopt}, std::nullopt, false, true),
            WeeklyBanner::none);
}

TEST(WeeklyFocusTest, TextsAndKeys) {
  EXPECT_EQ(weeklyBannerBody(WeeklyFocusMac{"20270104T0000Z", true, false, "Clearer vowels"}),
            "Clearer vowels of your English this week.");
  EXPECT_EQ(weeklyBannerBody(WeeklyFocusMac{"20270104T0000Z", true, false, std::nullopt}), "Open Parlune to see it.");
  // The account id is part of the key, so what was notified for one account does not silence
  // another. Without an account the bare key is used, with no trailing dot.
  EXPECT_EQ(weeklyNotifiedKey(std::string("acct-7")), "weeklyFocusNotified.acct-7");
  EXPECT_EQ(weeklyNotifiedKey(std::nullopt), "weeklyFocusNotified");
}

// receive() reports whether the value was usable and changes the stored week only if it was. The
// bad report carries a later week id, which makes it visible that nothing of it was taken over.
// reset() clears both the week and the hold.
TEST(WeeklyStateTest, ReceiveKeepsThePreviousWeekOnBadInput) {
  WeeklyState state;
  const Json good = report("20270104T0000Z", true, false, nullptr);
  EXPECT_TRUE(state.receive(&good));
  const Json bad = report("20270111T0000Z", true, false, std::string(41, 'a'));
  EXPECT_FALSE(state.receive(&bad));
  EXPECT_FALSE(state.receive(nullptr));
  ASSERT_TRUE(state.week);
  EXPECT_EQ(state.week->weekId, "20270104T0000Z");
  state.held = true;
  state.reset();
  EXPECT_FALSE(state.week);
  EXPECT_FALSE(state.held);
}

// decide() takes the week id the decision was made for and answers nullopt if the stored week has
// another id. release() does not post by itself: it returns true once, and the caller then has to
// call decide() again, which now gives post.
TEST(WeeklyStateTest, DecideHoldsWhileBusyAndReleasesOnce) {
  WeeklyState state;
  const Json value = report("20270104T0000Z", true, false, nullptr);
  ASSERT_TRUE(state.receive(&value));
  EXPECT_EQ(state.decide("20261228T0000Z", std::nullopt, false, true), std::nullopt) << "another week's decision";
  EXPECT_EQ(state.decide("20270104T0000Z", std::nullopt, true, true), WeeklyBanner::hold);
  EXPECT_TRUE(state.held);
  EXPECT_FALSE(state.release(true)) << "still busy";
  EXPECT_TRUE(state.release(false));
  EXPECT_FALSE(state.release(false)) << "released once";
  EXPECT_EQ(state.decide("20270104T0000Z", std::nullopt, false, true), WeeklyBanner::post);
  EXPECT_FALSE(state.held);

  // Any other decision clears a hold.
  for (const auto& [last, allowed] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::string("20270104T0000Z"), true}, {std::nullopt, false}}) {
    // Set again in each round, because the decide() call below clears it.
    state.held = true;
    EXPECT_EQ(state.decide("20270104T0000Z", last, true, allowed), WeeklyBanner::none);
    EXPECT_FALSE(state.held);
  }
  const Json opened = report("20270104T0000Z", true, true, nullptr);
  ASSERT_TRUE(state.receive(&opened));
  // Set after receive(), so that the cleared flag below can be credited to decide() alone.
  state.held = true;
  EXPECT_EQ(state.decide("20270104T0000Z", std::nullopt, true, true), WeeklyBanner::none);
  EXPECT_FALSE(state.held);
}

}  // namespace
}  // namespace parlune
