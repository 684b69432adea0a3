// The page lifecycle driven through the simulated platform's faults: loads
// that fail by class, the web process ending, a page that never paints,
// answers that fail or come late, a lost sound server, unreadable processes,
// sleeping through a countdown and the page's own preroll answers.
#include <gtest/gtest.h>

#include "../controller/scenario_fixture.h"
#include "detection/audio_reader.h"
#include "window/page_reload.h"

namespace parlune::testing {
namespace {

constexpr const char* accountOrigin = "https://parlune.example";

Json accountScenario(Json steps, double until) {
  Json s = baseScenario(std::move(steps), until);
  s["configuration"]["accountOrigin"] = accountOrigin;
  return s;
}

std::vector<double> loadTimes(const ScenarioRun& run) {
  std::vector<double> times;
  for (const TraceEntry& e : entries(run, "load")) times.push_back(e.t);
  return times;
}

bool statusShown(const ScenarioRun& run, const std::string& text) {
  return !entries(run, "statusText", "text", text).empty();
}

TEST(PageFaults, EachLoadErrorClassIsHandledAsItsKind) {
  struct Case {
    const char* error;
    const char* status;  // the window's status line afterwards, or nothing
    std::size_t loadsWithin60s;
  };
  // The first load fails at once; retryable errors retry after 5, 10 and 20 s.
  const Case cases[] = {
      {.error = "network", .status = pageUnreachableLabel, .loadsWithin60s = 4},
      {.error = "timedOut", .status = pageUnreachableLabel, .loadsWithin60s = 4},
      {.error = "policy", .status = pageStoppedLine, .loadsWithin60s = 1},
      {.error = "other", .status = pageStoppedLine, .loadsWithin60s = 1},
  };
  for (const Case& c : cases) {
    Json scenario = accountScenario(Json::array(), 60);
    scenario["page"]["loadsFail"] = c.error;
    auto run = runToEnd(scenario);
    ASSERT_TRUE(run) << c.error;
    EXPECT_EQ(loadTimes(*run).size(), c.loadsWithin60s) << c.error;
    EXPECT_EQ(run->sim().window.statusText, c.status) << c.error;
    EXPECT_FALSE(run->desktop().page().loaded()) << c.error;
  }
  // A cancelled load changes nothing: no retry, no status line.
  Json cancelledScenario = accountScenario(Json::array(), 60);
  cancelledScenario["page"]["loadsFail"] = "cancelled";
  auto cancelled = runToEnd(cancelledScenario);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(loadTimes(*cancelled).size(), 1u);
  EXPECT_FALSE(statusShown(*cancelled, pageUnreachableLabel));
}

TEST(PageFaults, RetriesBackOffAndTheFirstLoadThatWorksEndsThem) {
  Json scenario = accountScenario(Json::array({Json{{"at", 20}, {"loadsFail", nullptr}}}), 40);
  scenario["page"]["loadsFail"] = "network";
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  const std::vector<double> loads = loadTimes(*run);
  // Fails at 0.2, retries at 5.2 (fails at 5.4), 15.4 (fails at 15.6), then
  // 35.6 with loads working again: it loads and nothing retries after.
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_NEAR(loads[1] - loads[0], 5.2, 1e-3);
  EXPECT_NEAR(loads[2] - loads[1], 10.2, 1e-3);
  EXPECT_NEAR(loads[3] - loads[2], 20.2, 1e-3);
  EXPECT_TRUE(run->desktop().page().loaded());
  EXPECT_EQ(run->desktop().page().reload().failures, 0);
}

TEST(PageFaults, AStoppedPageLoadsAgainWhenTheUserOpensTheWindow) {
  Json scenario = accountScenario(
      Json::array({Json{{"at", 300}, {"loadsFail", nullptr}}, Json{{"at", 301}, {"menu", "reopen"}}}), 303);
  scenario["page"]["loadsFail"] = "policy";
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  const std::vector<double> loads = loadTimes(*run);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_NEAR(loads[1], 301, 1e-3);
  EXPECT_TRUE(run->desktop().page().loaded());
}

TEST(PageFaults, TheWebProcessEndingDuringARecordingReopensThePageAndSays) {
  auto run = runToEnd(baseScenario(
      Json::array({recorderReport(2, {{"busy", true}, {"recording", true}}), Json{{"at", 5}, {"webProcess", "ended"}}}),
      8));
  ASSERT_TRUE(run);
  EXPECT_TRUE(statusShown(*run, reopeningLabel));
  const std::vector<double> loads = loadTimes(*run);
  ASSERT_GE(loads.size(), 2u);
  EXPECT_NEAR(loads[1], 5, 0.05);
  EXPECT_TRUE(run->desktop().page().loaded());
  EXPECT_FALSE(run->desktop().recorder().recording());
  EXPECT_TRUE(run->desktop().detection().meeting().snoozed(run->desktop().now()));
  EXPECT_FALSE(run->desktop().page().recoveryMessage());  // shown as the page came back
}

TEST(PageFaults, APageThatNeverPaintsIsRedrawnThenReloadedWhenTheWindowBecomesKey) {
  // Local mode: the window is closed for a minute, then the user clicks into it.
  const Json steps = Json::array(
      {Json{{"at", 1}, {"menu", "reopen"}}, Json{{"at", 2}, {"window", "close"}}, Json{{"at", 70}, {"window", "key"}}});
  auto blank = runToEnd(baseScenario(steps, 80));
  ASSERT_TRUE(blank);
  EXPECT_EQ(entries(*blank, "log", "message", "Page drew nothing after the window came back: redrawing it").size(), 1u);
  EXPECT_EQ(entries(*blank, "log", "message", "Page still drew nothing: loading it again").size(), 1u);
  // The reload really loads the page again.
  ASSERT_EQ(entries(*blank, "reload").size(), 1u);
  EXPECT_EQ(loadTimes(*blank).size(), 2u);
  EXPECT_EQ(entries(*blank, "loadFinished").size(), 2u);

  Json painting = baseScenario(steps, 80);
  painting["page"]["paints"] = true;
  auto fine = runToEnd(painting);
  ASSERT_TRUE(fine);
  EXPECT_EQ(entries(*fine, "pageCall").size(), 1u);  // the check ran and was answered
  EXPECT_TRUE(entries(*fine, "reload").empty());
}

TEST(PageFaults, FailedOrLateStatusAnswersLeaveTheStatusUnknownOrWaitForTheReadInFlight) {
  // Failed answers: the recorder's status is not known, which the menu says.
  auto failing = runToEnd(baseScenario(Json::array({Json{{"at", 0}, {"answers", {{"fail", "refused"}}}}}), 10));
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing->desktop().capture().captureKnown);
  EXPECT_EQ(failing->sim().statusItem.toolTip, "Connection interrupted");
  // Late answers: while one read is out, the window coming forward again
  // starts no other; the late answer is stored when it comes.
  auto late =
      runToEnd(baseScenario(Json::array({Json{{"at", 1}, {"answers", {{"delay", 7.5}}}},
                                         Json{{"at", 2}, {"window", "key"}}, Json{{"at", 4}, {"window", "key"}}}),
                            10));
  ASSERT_TRUE(late);
  std::size_t reads = 0;
  for (const TraceEntry& e : entries(*late, "http")) {
    if (e.t > 1 && e.fields["url"].get<std::string>().ends_with("/api/capture")) ++reads;
  }
  EXPECT_EQ(reads, 1u);
  EXPECT_TRUE(late->desktop().capture().captureKnown);
}

TEST(PageFaults, ALostSoundServerTurnsDetectionOffUntilItIsBack) {
  auto run = runToEnd(baseScenario(Json::array({zoomAudio(0.5), Json{{"at", 1}, {"soundServer", "lost"}},
                                                Json{{"at", 10}, {"soundServer", "back"}}}),
                                   20));
  ASSERT_TRUE(run);
  EXPECT_TRUE(statusShown(*run, detectionUnavailableLine));
  EXPECT_EQ(entries(*run, "log", "message", "Audio process list unreadable").size(), 1u);
  // Back at 10 s: Zoom is seen at 12 s, the quick check nudges at 13 s.
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].t, 13, 1e-3);
}

TEST(PageFaults, UnreadableFlagsAndUnnamedOwnersAreReportedAndNudgeNobody) {
  struct Case {
    Json process;
    const char* logged;
  };
  const Case cases[] = {
      {.process = {{"app", zoom}, {"input", "unreadable"}, {"output", true}},
       .logged = "Audio processes unreadable: true (activity 0, microphone 1, unnamed false)"},
      {.process = {{"app", zoom}, {"input", false}, {"output", "unreadable"}},
       .logged = "Audio processes unreadable: true (activity 1, microphone 0, unnamed false)"},
      {.process = {{"app", "x.helper"}, {"owner", "unnamed"}, {"input", true}},
       .logged = "Audio processes unreadable: true (activity 0, microphone 0, unnamed true)"},
  };
  for (const Case& c : cases) {
    auto run = runToEnd(baseScenario(Json::array({Json{{"at", 1}, {"audio", Json::array({c.process})}}}), 10));
    ASSERT_TRUE(run) << c.logged;
    EXPECT_EQ(entries(*run, "log", "message", c.logged).size(), 1u) << run->trace().jsonLines();
    EXPECT_TRUE(entries(*run, "panelShown").empty()) << c.logged;
  }
}

TEST(PageFaults, SleepingThroughACountdownStartsNothing) {
  // The nudge is up from 7 s with a 10-second countdown; the machine sleeps
  // from 9 s for a minute.
  auto run = runToEnd(baseScenario(Json::array({zoomAudio(4.5), Json{{"at", 9}, {"sleep", 60}}}), 80));
  ASSERT_TRUE(run);
  EXPECT_TRUE(scripts(*run, "parlune:record").empty());
  EXPECT_EQ(entries(*run, "panelClosed").size(), 1u);
  EXPECT_EQ(entries(*run, "wake").size(), 1u);
}

TEST(PageFaults, ThePageAnswersThePrerollThisRunAskedFor) {
  Json scenario = baseScenario(
      Json::array({zoomAudio(4.5), Json{{"at", 8}, {"message", {{"preroll", {{"token", "$preroll"}, {"held", true}}}}}},
                   Json{{"at", 9}, {"nudge", "accept"}}}),
      10);
  scenario["settings"]["pagePrerolls"] = true;
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  // Asked for and not answered yet, the nudge already says it records.
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fields["headline"], "Recording this meeting");
  const auto started = scripts(*run, "parlune:preroll-start");
  ASSERT_EQ(started.size(), 1u);
  const std::string script = started[0].fields["script"];
  const std::string token = script.substr(script.find("token:\"") + 7, 36);
  const auto banner = entries(*run, "panelBanner");
  ASSERT_FALSE(banner.empty());
  EXPECT_EQ(banner.back().fields, (Json{{"held", true}, {"asked", false}}));
  const auto record = scripts(*run, "parlune:record");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_NE(record[0].fields["script"].get<std::string>().find("preroll:\"" + token + "\""), std::string::npos);
}

}  // namespace
}  // namespace parlune::testing
