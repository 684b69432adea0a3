/*
 * Exercises the simulated preference store through typed reads, registered defaults, writes and
 * change observers. One table of values drives two tests, first with the value stored and then
 * with it registered as a default, so both sources have to convert alike. The other tests settle
 * which source wins, how defaults merge, what removal uncovers and what observers hear. Stores are
 * built anew for each table row or test, so nothing carries over.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/sim/sim_preferences.h"

namespace parlune {
namespace {

// What each typed read gives for one stored value.
struct ReadCase {
  const char* name;
  // Empty means that nothing is written for the key, so the row shows what reads of an absent
  // value give.
  std::optional<Json> stored;
  // Numbers other than zero read as true, while strings, arrays and objects read as false, even
  // the text YES.
  bool asBool;
  // Fractions are cut toward zero, so 2.75 gives 2 and -2.75 gives -2. Values too large for the
  // type, such as 1e300, stop at its maximum.
  long long asInteger;
  double asDouble;
  // Filled only for stored strings: a number is not turned into text, and an empty string stays
  // distinct from no string.
  std::optional<std::string> asString;
};

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"missing", std::nullopt, false, 0, 0, std::nullopt},
      {"true", Json(true), true, 0, 0, std::nullopt},
      {"false", Json(false), false, 0, 0, std::nullopt},
      {"integer", Json(30), true, 30, 30, std::nullopt},
      {"zero", Json(0), false, 0, 0, std::nullopt},
      {"negative", Json(-7), true, -7, -7, std::nullopt},
      {"floating", Json(2.75), true, 2, 2.75, std::nullopt},
      {"negative floating", Json(-2.75), true, -2, -2.75, std::nullopt},
      {"floating zero", Json(0.0), false, 0, 0, std::nullopt},
      {"huge floating", Json(1e300), true, std::numeric_limits<long long>::max(), 1e300, std::nullopt},
      {"huge unsigned", Json(18446744073709551615ULL), true, std::numeric_limits<long long>::max(),
       18446744073709551615.0, std::nullopt},
      {"numeric string", Json("10"), false, 0, 0, "10"},
      {"YES string", Json("YES"), false, 0, 0, "YES"},
      {"empty string", Json(""), false, 0, 0, ""},
      {"array", Json::array({1}), false, 0, 0, std::nullopt},
      {"object", Json{{"a", 1}}, false, 0, 0, std::nullopt},
  };
  return cases;
}

TEST(Preferences, TypedReadsOfStoredValues) {
  for (const auto& c : readCases()) {
    SimPreferences store;
    if (c.stored) store.setObject(*c.stored, "k");
    EXPECT_EQ(store.objectForKey("k"), c.stored) << c.name;
    EXPECT_EQ(store.boolForKey("k"), c.asBool) << c.name;
    EXPECT_EQ(store.integerForKey("k"), c.asInteger) << c.name;
    EXPECT_EQ(store.doubleForKey("k"), c.asDouble) << c.name;
    EXPECT_EQ(store.stringForKey("k"), c.asString) << c.name;
  }
}

TEST(Preferences, RegisteredDefaultsReadTheSameAndAreNeverStored) {
  for (const auto& c : readCases()) {
    // The missing row has no value to register.
    if (!c.stored) continue;
    SimPreferences store;
    store.registerDefaults(Json{{"k", *c.stored}});
    EXPECT_EQ(store.boolForKey("k"), c.asBool) << c.name;
    EXPECT_EQ(store.integerForKey("k"), c.asInteger) << c.name;
    EXPECT_EQ(store.stringForKey("k"), c.asString) << c.name;
    // Defaults live apart from the stored values, so after the reads the store is still empty and
    // no write was counted.
    EXPECT_EQ(store.stored, Json::object()) << c.name;
    EXPECT_EQ(store.writes, 0) << c.name;
  }
}

TEST(Preferences, StoredValueWinsOverDefaultWhateverItsType) {
  SimPreferences store;
  store.registerDefaults(Json{{"on", true}, {"n", 10}, {"theme", "slate"}});
  store.setBool(false, "on");
  store.setString("20", "n");  // a string shadows the number: it is not read as 20, nor as the default
  EXPECT_FALSE(store.boolForKey("on"));
  EXPECT_EQ(store.integerForKey("n"), 0);
  EXPECT_EQ(store.stringForKey("theme"), "slate");

  // Removing the stored values uncovers the defaults again: on goes from false back to true, and n
  // from 0 to 10.
  store.removeObjectForKey("on");
  store.removeObjectForKey("n");
  EXPECT_TRUE(store.boolForKey("on"));
  EXPECT_EQ(store.integerForKey("n"), 10);
  EXPECT_EQ(store.stored, Json::object());
}

TEST(Preferences, RegisteringAgainMergesAndIgnoresNonObjects) {
  SimPreferences store;
  store.registerDefaults(Json{{"a", 1}, {"b", 2}});
  // Merging goes key by key: b changes from 2 to 3, while a stays although this call does not name
  // it.
  store.registerDefaults(Json{{"b", 3}, {"c", 4}});
  store.registerDefaults(Json::array({1, 2}));
  store.registerDefaults(Json("x"));
  EXPECT_EQ(store.registeredDefaults(), (Json{{"a", 1}, {"b", 3}, {"c", 4}}));
}

TEST(Preferences, WritesReplaceAndNullRemoves) {
  SimPreferences store(Json{{"keep", "me"}});
  store.setInteger(3, "n");
  store.setDouble(1.5, "n");
  EXPECT_EQ(store.objectForKey("n"), Json(1.5));
  store.setObject(Json(nullptr), "n");
  EXPECT_EQ(store.objectForKey("n"), std::nullopt);
  store.setObject(Json{{"nested", Json::array({1, "two"})}}, "o");
  // The null left no entry for n behind, and the value given at construction is untouched.
  EXPECT_EQ(store.stored, (Json{{"keep", "me"}, {"o", {{"nested", Json::array({1, "two"})}}}}));
}

TEST(Preferences, ObserversHearEveryChangeOnce) {
  SimPreferences store(Json{{"present", true}});
  std::vector<std::string> heard;
  auto token = store.addObserver([&](const std::string& key) { heard.push_back(key); });
  store.setBool(true, "a");
  store.setInteger(5, "b");
  store.removeObjectForKey("missing");  // nothing stored: no change, no call
  store.removeObjectForKey("present");
  store.setObject(Json(nullptr), "a");
  store.registerDefaults(Json{{"c", 1}});  // defaults are not a change of the store
  // Key a is heard twice, once for its write and once for the null that removed it.
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "present", "a"}));

  store.removeObserver(token);
  store.setBool(true, "a");
  EXPECT_EQ(heard.size(), 4u);
}

TEST(Preferences, ObserversMayRemoveObserversWhileCalled) {
  SimPreferences store;
  std::vector<std::string> calls;
  // Declared before the first callback, which captures it by reference and reads it only when
  // called, after the real token has been assigned below.
  PreferencesObserverToken second = 0;
  PreferencesObserverToken first = store.addObserver([&](const std::string&) {
    calls.push_back("first");
    store.removeObserver(first);   // itself
    store.removeObserver(second);  // one not yet called in this round
  });
  second = store.addObserver([&](const std::string&) { calls.push_back("second"); });
  store.addObserver([&](const std::string& key) {
    calls.push_back("third");
    if (key == "x") store.setBool(true, "y");  // a write from inside a notification
  });
  store.setBool(true, "x");
  // The write of x calls first, which drops itself and second, and then third. That one writes y,
  // and in the nested round only third is left, hence two entries. Its test for x keeps the nested
  // call from writing again without end.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
  EXPECT_TRUE(store.boolForKey("y"));
}

}  // namespace
}  // namespace parlune
