/*
 * Checks the functions that read the page's capture status from JSON, turn it into short lines of
 * text and decide when to nudge, watch and read again. Most tests walk a table of cases in one
 * loop, and a trace or case number names the row that failed. The readers take loosely typed JSON,
 * so the tables mix good values with wrong types, which must read as false, zero or nullopt. The
 * decision functions get their times and flags as arguments, so no clock or timer runs here. The
 * WindowStatus tests set fields on a plain struct and compare the text it gives back.
 */
#include "page/capture_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace parlune {
namespace {

// Parsing text keeps the JSON kinds apart: 3 is an integer, 3.0 a float and true a boolean.
// Building the values in C++ would hide which kind a case tests. Malformed text throws, so a
// mistyped case fails its test.
Json status(const std::string& text) { return Json::parse(text); }

// n counts copies, not bytes: forty copies of a two-byte letter make 80 bytes, which is how the
// length limits below are shown to count characters. Zero or less gives an empty string.
std::string repeated(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(CaptureStatus, AbsentOrMalformedStatusReadsAsNothing) {
  // Apart from the empty object, none of these values has keys to look up. The string "no_plan"
  // equals a key name, so a reader that searched text instead of object members would be caught.
  for (const Json& s : {Json(), Json::object(), Json::array({true}), Json("no_plan"), Json(1)}) {
    SCOPED_TRACE(s.dump());
    EXPECT_FALSE(captureSaysNoPlan(s));
    EXPECT_FALSE(captureSaysOffline(s));
    EXPECT_EQ(captureSaysPlanEnded(s), std::nullopt);
    EXPECT_EQ(captureCannotRecordReason(s), std::nullopt);
    EXPECT_EQ(captureWaitingCount(s), 0);
    EXPECT_FALSE(captureInBrowser(s));
  }
}

// An ended plan is reported only when no_plan is the boolean true and plan_end is exactly "plan"
// or "free". An unknown word such as "trial", or "Free" with a capital, leaves no_plan true and
// only the ending absent. With no_plan as the number 1, both readers answer as if nothing was
// said.
TEST(CaptureStatus, NoPlanAndPlanEndAreReadOnlyFromBooleansAndKnownStrings) {
  struct Case {
    std::string status;
    bool noPlan;
    std::optional<std::string> planEnded;
  };
  const std::vector<Case> cases = {
      {R"({"no_plan": true})", true, std::nullopt},
      {R"({"no_plan": true, "plan_end": "plan"})", true, "plan"},
      {R"({"no_plan": true, "plan_end": "free"})", true, "free"},
      {R"({"no_plan": true, "plan_end": "trial"})", true, std::nullopt},
      {R"({"no_plan": true, "plan_end": "Free"})", true, std::nullopt},
      {R"({"no_plan": true, "plan_end": true})", true, std::nullopt},
      {R"({"no_plan": false, "plan_end": "plan"})", false, std::nullopt},
      {R"({"no_plan": 1, "plan_end": "plan"})", false, std::nullopt},
      {R"({"no_plan": "true"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(captureSaysNoPlan(status(c.status)), c.noPlan);
    EXPECT_EQ(captureSaysPlanEnded(status(c.status)), c.planEnded);
  }
}

TEST(CaptureStatus, OfflineIsOnlyTheBooleanTrue) {
  EXPECT_TRUE(captureSaysOffline(status(R"({"offline": true})")));
  EXPECT_FALSE(captureSaysOffline(status(R"({"offline": false})")));
  EXPECT_FALSE(captureSaysOffline(status(R"({"offline": 1})")));
  EXPECT_FALSE(captureSaysOffline(status(R"({"offline": "true"})")));
}

TEST(CaptureStatus, WaitingCountIsAWholeNumberInRangeAndNeverABoolean) {
  struct Case {
    std::string waiting;
    int count;
  };
  const std::vector<Case> cases = {
      {"1", 1},
      {"2", 2},
      {"3.0", 3},
      {"100000", 100000},
      {"100000.0", 100000},
      {"true", 0},
      {"false", 0},
      {"2.5", 0},
      {"0", 0},
      {"-1", 0},
      {"100001", 0},
      {"1e300", 0},
      {"\"3\"", 0},
      {"null", 0},
      {"[3]", 0},
      {"0.999", 0},
      {"18446744073709551615", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    // The case text is pasted in unquoted, so each row chooses its own JSON type: "\"3\"" arrives
    // as a string and "[3]" as an array.
    EXPECT_EQ(captureWaitingCount(status(R"({"waiting": )" + c.waiting + "}")), c.count);
  }
  // JSON text has no spelling for NaN or infinity, so these two are built as values instead of
  // parsed.
  EXPECT_EQ(captureWaitingCount(Json{{"waiting", std::nan("")}}), 0);
  EXPECT_EQ(captureWaitingCount(Json{{"waiting", std::numeric_limits<double>::infinity()}}), 0);
}

// The reader limits type and length but not vocabulary: "something_new" comes through unchanged,
// and it is cannotRecordLine that has no words for it. Forty characters is the last length kept. A
// longer reason is dropped whole, not shortened.
TEST(CaptureStatus, CannotRecordReasonKeepsShortNonEmptyStrings) {
  struct Case {
    Json value;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"first_reading", "first_reading"},
      {"workspace", "workspace"},
      {"something_new", "something_new"},
      {repeated("x", 40), repeated("x", 40)},
      {repeated("x", 41), std::nullopt},
      // Characters are counted, not bytes: forty two-byte letters are kept.
      {repeated("é", 40), repeated("é", 40)},
      {repeated("é", 41), std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(captureCannotRecordReason(Json{{"cannot_record", c.value}}), c.reason);
  }
}

// The source must be exactly "browser". A missing state, or one that is not a string such as 3,
// still counts as active, because only the string "idle" rules it out. Boolean offline overrides
// an active state, while offline as the number 1 is ignored.
TEST(CaptureStatus, InBrowserNeedsABrowserSourceAndANonIdleState) {
  struct Case {
    std::string status;
    bool inBrowser;
  };
  const std::vector<Case> cases = {
      {R"({"source": "browser"})", true},
      {R"({"source": "browser", "state": "recording"})", true},
      {R"({"source": "browser", "state": "paused"})", true},
      {R"({"source": "browser", "state": "starting"})", true},
      {R"({"source": "browser", "state": "idle"})", false},
      {R"({"source": "browser", "state": 3})", true},
      {R"({"source": "browser", "state": "recording", "offline": true})", false},
      {R"({"source": "browser", "state": "recording", "offline": 1})", true},
      {R"({"source": "desktop", "state": "recording"})", false},
      {R"({"source": "Browser", "state": "recording"})", false},
      {R"({"state": "recording"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(captureInBrowser(status(c.status)), c.inBrowser);
  }
}

// 1 and 0 are the numbers a loose conversion would confuse with true and false, so they are
// checked as integers and as floats.
TEST(CaptureStatus, NumberIsBoolTellsBooleansFromNumbers) {
  struct Case {
    std::string value;
    bool isBool;
  };
  const std::vector<Case> cases = {{"true", true}, {"false", true}, {"1", false},
                                   {"0", false},   {"1.0", false},  {"0.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(numberIsBool(Json::parse(c.value)), c.isBool);
  }
}

// Unlike the waiting count, this reader accepts fractions, dropping them toward zero: 12.9 gives
// 12 and -3.7 gives -3. Values beyond the int range stop at its ends, so 1e20 gives 2147483647
// instead of an overflowing conversion.
TEST(CaptureStatus, IntegerValueTruncatesAndRefusesBooleans) {
  struct Case {
    std::string value;
    std::optional<int> read;
  };
  const std::vector<Case> cases = {
      {"12", 12},
      {"12.9", 12},
      {"-3.7", -3},
      {"0", 0},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"1e20", 2147483647},
      {"-1e20", -2147483648},
      {"9223372036854775807", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(captureIntegerValue(status(R"({"n": )" + c.value + "}"), "n"), c.read);
  }
}

// Only the two known reasons have a line and hold the window. The match is case-sensitive, so
// "Workspace" is treated like any unknown reason.
TEST(CaptureLines, CannotRecordLineAndWindowHold) {
  struct Case {
    std::optional<std::string> reason;
    std::optional<std::string> line;
    bool holdsWindow;
  };
  const std::vector<Case> cases = {
      {"first_reading", "Finish setup to record meetings", true},
      {"workspace", "Couldn’t open your workspace · choose Open Parlune to retry", true},
      {"something_new", std::nullopt, false},
      {"Workspace", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("(absent)"));
    EXPECT_EQ(cannotRecordLine(c.reason), c.line);
    EXPECT_EQ(pageHoldsWindow(c.reason, false), c.holdsWindow);
    // The second argument is enough by itself: when true, the window is held for every row, even
    // with no reason at all.
    EXPECT_TRUE(pageHoldsWindow(c.reason, true));
  }
}

// Zero and negative counts give no line, and 1 takes the singular. 100000 is the largest count
// captureWaitingCount can hand over, and it is printed without separators.
TEST(CaptureLines, WaitingToSendLine) {
  EXPECT_EQ(waitingToSendLine(-2), std::nullopt);
  EXPECT_EQ(waitingToSendLine(0), std::nullopt);
  EXPECT_EQ(waitingToSendLine(1), "1 recording waiting to send");
  EXPECT_EQ(waitingToSendLine(2), "2 recordings waiting to send");
  EXPECT_EQ(waitingToSendLine(100000), "100000 recordings waiting to send");
}

// Trimming comes first and covers Unicode spaces, while spaces inside the text stay. The length is
// checked afterwards, so 80 letters with two spaces on each side pass although the input has 84
// characters. A line is dropped when the trimmed text starts with "Analysed" and an ordinary
// space. The bare word, a lower-case start or a no-break space does not match.
TEST(CaptureLines, LiveLineIsTrimmedAndFiltered) {
  struct Case {
    Json value;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"Speaking well", "Speaking well"},
      {"  \t Speaking well \n\r", "Speaking well"},
      {"\u00a0\u2028Speaking\u3000well\u2029\u0085\u000b", "Speaking\u3000well"},
      {"Analysed 3 moments", std::nullopt},
      {"   Analysed 3 moments", std::nullopt},
      {"Analysed", "Analysed"},
      {" Analysed \n", "Analysed"},
      {"Analysed\u00a0now", "Analysed\u00a0now"},
      {"analysed 3 moments", "analysed 3 moments"},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {repeated("a", 80), repeated("a", 80)},
      {"  " + repeated("a", 80) + "  ", repeated("a", 80)},
      {repeated("a", 81), std::nullopt},
      {repeated("ü", 80), repeated("ü", 80)},
      {repeated("ü", 81), std::nullopt},
      {std::string("\xff\xfe broken"), std::nullopt},
      {5, std::nullopt},
      {true, std::nullopt},
      {Json(), std::nullopt},
      {Json::array({"Speaking"}), std::nullopt},
  };
  for (const auto& c : cases) {
    // By default dump throws on invalid UTF-8, which the "\xff\xfe" row contains. Replace mode
    // lets the trace print that row too.
    SCOPED_TRACE(c.value.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(liveLine(c.value), c.line);
  }
}

// Minutes never roll over into hours: 4500 seconds is 75:00. Negative input reads as 0:00, down to
// the smallest int, which has no positive counterpart to negate into.
TEST(CaptureLines, ClockText) {
  const std::vector<std::pair<int, std::string>> cases = {
      {-5, "0:00"},    {0, "0:00"},     {7, "0:07"},
      {59, "0:59"},    {60, "1:00"},    {750, "12:30"},
      {3600, "60:00"}, {4500, "75:00"}, {-2147483647 - 1, "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clockText(seconds), text) << seconds;
}

TEST(CaptureDecisions, AnyBlockerStopsTheNudge) {
  // pending, remote, known, noPlan, cannotRecord: only the clear picture lets a nudge through.
  EXPECT_FALSE(captureBlocksNudge(false, false, true, false, false));
  // From here each call changes one argument of the clear picture, so an ignored blocker fails on
  // its own line. known works the other way round and blocks when false.
  EXPECT_TRUE(captureBlocksNudge(true, false, true, false, false));
  EXPECT_TRUE(captureBlocksNudge(false, true, true, false, false));
  EXPECT_TRUE(captureBlocksNudge(false, false, false, false, false));
  EXPECT_TRUE(captureBlocksNudge(false, false, true, true, false));
  EXPECT_TRUE(captureBlocksNudge(false, false, true, false, true));
}

TEST(CaptureDecisions, WatchingFollowsOpennessKnowledgeAndMicrophoneUse) {
  const MicProcess zoomMic{"us.zoom.xos", "zoom.us", "us.zoom.xos", true, true};
  const MicProcess musicOut{"com.apple.Music", "Music", "com.apple.Music", false, true};
  struct Case {
    std::vector<MicProcess> apps;
    bool open, known, noPlan, watching;
  };
  // An open recorder or an unknown status is watched whatever the plan or the apps. When closed
  // and known, watching needs a plan and an app like zoomMic, whose first flag is set. musicOut
  // has only the second flag set and does not count.
  const std::vector<Case> cases = {
      {{}, false, true, false, false},
      {{musicOut}, false, true, false, false},
      {{musicOut, zoomMic}, false, true, false, true},
      {{zoomMic}, false, true, true, false},  // no plan: a microphone alone is no reason
      {{}, true, true, true, true},
      {{}, true, true, false, true},
      {{}, false, false, true, true},
      {{}, false, false, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(captureWatching(c.apps, c.open, c.known, c.noPlan), c.watching) << "case " << i;
  }
}

// Reads become due 58.5 seconds after the last one. With ticks 3 seconds apart, the nineteenth
// comes at 57 and is too early, and the twentieth at 60 is due even if it fires up to 1.5 seconds
// ahead of time.
TEST(CaptureDecisions, IdleReadsComeOnTheTwentiethTick) {
  const TimeSeconds first = 1'700'000'000.0;
  EXPECT_TRUE(captureReadDue(first, std::nullopt, false));
  int ticks = 0;
  TimeSeconds now = first;
  // The cap of 100 makes a reading that never becomes due fail the count below instead of looping
  // forever.
  do {
    now += 3;
    ++ticks;
  } while (!captureReadDue(now, first, false) && ticks < 100);
  EXPECT_EQ(ticks, 20);
  EXPECT_FALSE(captureReadDue(first + 58.4, first, false));
  EXPECT_TRUE(captureReadDue(first + 58.5, first, false));
  // With the last argument true, 0.1 seconds is already enough, so the long spacing applies only
  // when it is false.
  EXPECT_TRUE(captureReadDue(first + 0.1, first, true));
}

// A due tick that finds a read still in flight gets checkNow, so a second read is not started on
// top of the first.
TEST(CaptureDecisions, TickReadsOnlyWhenDueAndNothingInFlight) {
  EXPECT_EQ(captureTickStep(true, false), CaptureTickStep::read);
  EXPECT_EQ(captureTickStep(true, true), CaptureTickStep::checkNow);
  EXPECT_EQ(captureTickStep(false, false), CaptureTickStep::checkNow);
  EXPECT_EQ(captureTickStep(false, true), CaptureTickStep::checkNow);
}

// Every other field keeps its default, and the tests below lean on those: signed in, known, able
// to record, not paused and on the desktop.
WindowStatus recordingStatus(int elapsed) {
  WindowStatus s;
  s.recording = true;
  s.elapsed = elapsed;
  return s;
}

// The detail is picked in order: a recording, then an open recorder, then being offline, then the
// ready text. While recording on the desktop, offline only changes the last part, from "desktop"
// to "saved on this computer".
TEST(WindowStatusText, DetailSaysWhatTheRecorderDoes) {
  struct Case {
    WindowStatus status;
    std::string detail;
  };
  std::vector<Case> cases;
  cases.push_back({recordingStatus(65), "Listening · 1:05 · desktop"});
  {
    auto s = recordingStatus(7);
    s.paused = true;
    s.inBrowser = true;
    s.offline = true;  // the browser is named even while offline
    cases.push_back({s, "Paused · 0:07 · browser"});
  }
  {
    auto s = recordingStatus(3600);
    s.offline = true;
    cases.push_back({s, "Listening · 60:00 · saved on this computer"});
  }
  {
    WindowStatus s;
    s.recorderOpen = true;
    s.offline = true;
    cases.push_back({s, "Session open · finish or save in its window"});
  }
  {
    WindowStatus s;
    s.offline = true;
    cases.push_back({s, "Can’t reach Parlune · recording still works"});
  }
  {
    WindowStatus s;
    s.offline = true;
    // The offline text promises that recording still works. With canRecord false that would be
    // untrue, so the ready text is expected.
    s.canRecord = false;
    cases.push_back({s, "Ready for your next speaking moment"});
  }
  cases.push_back({WindowStatus{}, "Ready for your next speaking moment"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].status.detail(), cases[i].detail) << "case " << i;
    // With no page trouble set, line() must give exactly the detail text.
    EXPECT_EQ(cases[i].status.line(), cases[i].detail) << "case " << i;
  }
}

// The rows run from the strongest trouble to none. The first four also set weaker troubles, so
// each passes only if its own message wins. The base is a running recording, which shows that
// trouble outranks the recording text.
TEST(WindowStatusText, LineTakesPageTroubleFirst) {
  auto base = recordingStatus(12);
  struct Case {
    void (*change)(WindowStatus&);
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](WindowStatus& s) { s.unreachable = s.notStarted = s.stopped = true, s.signedIn = false; },
       "Can’t reach Parlune · trying again by itself"},
      {[](WindowStatus& s) { s.notStarted = s.stopped = true, s.signedIn = false; },
       "Parlune is taking a while to open · trying again by itself"},
      {[](WindowStatus& s) { s.stopped = true, s.signedIn = false; },
       "Account service unavailable · choose Open Parlune to retry"},
      {[](WindowStatus& s) { s.signedIn = false, s.known = false; }, "Sign in to use your Parlune account"},
      {[](WindowStatus& s) { s.known = false; }, "Connection interrupted · check your session window"},
      {[](WindowStatus& s) {
         // The same unknown status reads as "Opening Parlune…" once opening is set, so opening is
         // looked at before the interrupted message.
         s.known = false;
         s.opening = true;
       },
       "Opening Parlune…"},
      {[](WindowStatus&) {}, "Listening · 0:12 · desktop"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto s = base;
    cases[i].change(s);
    EXPECT_EQ(s.line(), cases[i].line) << "case " << i;
  }
}

}  // namespace
}  // namespace parlune
