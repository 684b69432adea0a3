#include "menubar/menu_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace parlune {
namespace {

// Every flag that a higher rule must outrank, set at once.
MenuStatus everythingLower() {
  // Leaves the top rules at their defaults: unreachable, notStarted, stopped, signedIn and
  // recording. A case sets those itself, and must do so after taking this state, because the
  // assignment replaces the whole object.
  MenuStatus s;
  s.recorderOpen = true;
  s.takeEnded = "Recording ended by itself";
  s.resultReady = true;
  s.noPlan = true;
  s.planEnded = "plan";
  s.cannotRecord = "workspace";
  s.connected = false;
  s.micOff = true;
  s.offline = true;
  s.nudgesOn = false;
  s.detecting = false;
  s.snoozed = true;
  return s;
}

TEST(MenuStatus, LineInPriorityOrder) {
  struct Case {
    const char* name;
    std::function<void(MenuStatus&)> set;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unreachable outranks everything",
       [](MenuStatus& s) {
         s = everythingLower();
         s.unreachable = s.notStarted = s.stopped = true;
         s.signedIn = false;
         s.recording = true;
       },
       "Can’t reach Parlune · retrying"},
      {"page not started",
       [](MenuStatus& s) {
         s = everythingLower();
         s.notStarted = s.stopped = true;
         s.signedIn = false;
         s.recording = true;
       },
       "Parlune didn’t open · trying again by itself"},
      {"retrying stopped",
       [](MenuStatus& s) {
         s = everythingLower();
         s.stopped = true;
         s.signedIn = false;
         s.recording = true;
       },
       "Account service unavailable · choose Open Parlune to retry"},
      {"sign-in outranks a recording",
       [](MenuStatus& s) {
         s = everythingLower();
         s.signedIn = false;
         s.recording = true;
         s.elapsed = 42;
       },
       "Sign in to use Parlune"},
      {"unclear end outranks offline and the live line",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recording = s.endUnclear = true;
         s.elapsed = 247;
         s.liveLine = "Great pace";
       },
       "Recording · 4:07 · Can’t tell when this meeting ends. Finish when you’re done."},
      {"offline recording",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recording = true;
         s.elapsed = 42;
         s.liveLine = "Great pace";
       },
       "Listening · 0:42 · saved on this computer"},
      {"offline paused recording, unclear end hidden while paused",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recording = s.paused = s.endUnclear = true;
         s.elapsed = 42;
       },
       "Paused · 0:42 · saved on this computer"},
      {"paused online hides the live line",
       [](MenuStatus& s) {
         s.recording = s.paused = s.endUnclear = true;
         s.elapsed = 750;
         s.liveLine = "Great pace";
       },
       "Paused · 12:30"},
      {"recording with live line",
       [](MenuStatus& s) {
         s.recording = true;
         s.elapsed = 4500;
         s.liveLine = "Great pace";
       },
       "Recording · 75:00 · Great pace"},
      {"recording without live line, negative elapsed",
       [](MenuStatus& s) {
         s.recording = true;
         s.elapsed = -5;
       },
       "Recording · 0:00"},
      {"recorder open", [](MenuStatus& s) { s = everythingLower(); }, "Recorder open"},
      {"take ended",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = false;
       },
       "Recording ended by itself"},
      {"result ready",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = false;
         s.takeEnded.reset();
       },
       "Result ready"},
      {"plan ended",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = false;
         s.takeEnded.reset();
       },
       "Plan ended · choose Open Parlune to pick a plan"},
      {"free access ended",
       [](MenuStatus& s) {
         s.noPlan = true;
         s.planEnded = "free";
       },
       "Free access ended · choose Open Parlune to pick a plan"},
      {"no plan, unknown plan end",
       [](MenuStatus& s) {
         s.noPlan = true;
         s.planEnded = "trial";
       },
       "No plan on this account · choose Open Parlune to pick one"},
      {"plan end without no plan is ignored", [](MenuStatus& s) { s.planEnded = "plan"; }, "Watching for meetings"},
      {"workspace cannot open",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = s.noPlan = false;
         s.takeEnded.reset();
       },
       "Couldn’t open your workspace · choose Open Parlune to retry"},
      {"first reading",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = s.noPlan = false;
         s.takeEnded.reset();
         s.cannotRecord = "first_reading";
       },
       "Finish setup to record meetings"},
      {"connection interrupted",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = s.noPlan = false;
         s.takeEnded.reset();
         s.cannotRecord = "suspended";
       },
       "Connection interrupted"},
      {"microphone off",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = s.noPlan = false;
         s.connected = true;
         s.takeEnded.reset();
         s.cannotRecord.reset();
       },
       "Microphone is off for Parlune"},
      {"offline idle",
       [](MenuStatus& s) {
         s = everythingLower();
         s.recorderOpen = s.resultReady = s.noPlan = s.micOff = false;
         s.connected = true;
         s.takeEnded.reset();
         s.cannotRecord.reset();
       },
       "Can’t reach Parlune · recording still works"},
      {"another refusal hides the offline line and shows none of its own",
       [](MenuStatus& s) {
         s.offline = true;
         s.cannotRecord = "suspended";
       },
       "Watching for meetings"},
      {"nudges off",
       [](MenuStatus& s) {
         s.nudgesOn = s.detecting = false;
         s.snoozed = true;
       },
       "Meeting nudges are off"},
      {"detection unavailable",
       [](MenuStatus& s) {
         s.detecting = false;
         s.snoozed = true;
       },
       "Meeting detection unavailable"},
      {"snoozed", [](MenuStatus& s) { s.snoozed = true; }, "Nudges paused"},
      {"live line without a recording", [](MenuStatus& s) { s.liveLine = "Great pace"; }, "Watching for meetings"},
      {"defaults", [](MenuStatus&) {}, "Watching for meetings"},
  };
  for (const auto& c : cases) {
    MenuStatus s;
    c.set(s);
    EXPECT_EQ(s.line(), c.expected) << c.name;
  }
}

TEST(MenuStatus, MemberwiseConstructorKeepsFieldOrder) {
  // Most of the arguments are bool, so two fields that change places would still compile.
  // Comparing with a status filled in by name catches a swap wherever the two values differ, as
  // with connected false beside offline true.
  const MenuStatus s(false, true, true, 61, true, std::string("ended"), true, true, std::string("free"),
                     std::string("workspace"), false, true, false, false, true, std::string("live"), true, true, true,
                     true, true);
  MenuStatus expected;
  expected.signedIn = false;
  expected.recording = expected.paused = expected.recorderOpen = expected.resultReady = expected.noPlan = true;
  expected.elapsed = 61;
  expected.takeEnded = "ended";
  expected.planEnded = "free";
  expected.cannotRecord = "workspace";
  expected.connected = false;
  expected.offline = true;
  expected.nudgesOn = expected.detecting = false;
  expected.snoozed = true;
  expected.liveLine = "live";
  expected.unreachable = expected.notStarted = expected.stopped = expected.micOff = expected.endUnclear = true;
  EXPECT_EQ(s, expected);
}

TEST(MenuStatus, LineBreaks) {
  struct Case {
    std::string text;
    // The most characters a row may hold. With menuLineCharacters a row of 34 still fits, while
    // "Plan ended · choose Open Parlune to" would be 35 and breaks before "to".
    int limit;
    std::string expected;
  };
  // Words fill a row until the next would exceed the limit, and a word longer than the limit gets
  // a row of its own unsplit. With limit 10, "abc ·" cannot take "defghijk" (14 characters), so
  // the row ends and drops its dot, while "abc · def" is 9 and stays whole. Runs of spaces shrink
  // to one, blank text becomes empty, and a dot attached to a word is part of that word.
  const std::vector<Case> cases = {
      {"Can’t reach Parlune · recording still works", menuLineCharacters,
       "Can’t reach Parlune · recording\nstill works"},
      {"Plan ended · choose Open Parlune to pick a plan", menuLineCharacters,
       "Plan ended · choose Open Parlune\nto pick a plan"},
      // Rows are measured in characters: the first row is 34 characters but 40 bytes.
      {"Recording · 4:07 · Can’t tell when this meeting ends. Finish when you’re done.", menuLineCharacters,
       "Recording · 4:07 · Can’t tell when\nthis meeting ends. Finish when\nyou’re done."},
      {"Watching for meetings", menuLineCharacters, "Watching for meetings"},
      {std::string(40, 'x'), menuLineCharacters, std::string(40, 'x')},
      {"short " + std::string(40, 'x') + " tail", menuLineCharacters, "short\n" + std::string(40, 'x') + "\ntail"},
      // A row that ends with the separator loses it, except the last.
      {"abc · defghijk", 10, "abc\ndefghijk"},
      {"abc defghijk ·", 10, "abc\ndefghijk ·"},
      {"abc · def", 10, "abc · def"},
      {"· leading", 34, "· leading"},
      {"  spaced   out  ", 34, "spaced out"},
      {"a\xC2\xB7 b", 34, "a\xC2\xB7 b"},
      {"", 34, ""},
      {"   ", 34, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(menuLineBreaks(c.text, c.limit), c.expected) << c.text;
}

TEST(MenuStatus, PlanEndedAndPauseTitles) {
  EXPECT_EQ(planEndedLine(std::string("plan")), "Plan ended");
  EXPECT_EQ(planEndedLine(std::string("free")), "Free access ended");
  // The match is exact, so a capital letter, an empty string or no value gives no line, and the
  // caller needs a fallback.
  EXPECT_EQ(planEndedLine(std::string("Plan")), std::nullopt);
  EXPECT_EQ(planEndedLine(std::string("")), std::nullopt);
  EXPECT_EQ(planEndedLine(std::nullopt), std::nullopt);
  // The argument is the present state and the title names what choosing the row will do, so paused
  // gives Resume.
  EXPECT_EQ(recordingPauseTitle(true), "Resume recording");
  EXPECT_EQ(recordingPauseTitle(false), "Pause recording");
  EXPECT_EQ(nudgePauseTitle(true), "Resume nudges");
  EXPECT_EQ(nudgePauseTitle(false), "Pause nudges for 1 h");
}

}  // namespace
}  // namespace parlune
