// The nudge on screen: previews, the preference that turns nudges off, and
// the web-engine processes a preroll leaves on the microphone.
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

TEST(DesktopNudge, APreviewTakesFocusHasNoCountdownAndIsReplacedByAnotherPreview) {
  auto run = runToEnd(
      baseScenario(Json::array({Json{{"at", 1}, {"menu", "preview"}}, Json{{"at", 20}, {"menu", "preview"}}}), 40));
  ASSERT_TRUE(run);
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].fields["panel"], "example");
  EXPECT_EQ(shown[0].fields["title"], "Parlune · Example nudge");
  EXPECT_EQ(shown[0].fields["name"], "Zoom");
  EXPECT_EQ(shown[0].fields["key"], true);
  // Still there 19 seconds later: only the second preview closed it.
  const auto closed = entries(*run, "panelClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NEAR(closed[0].t, 20.0, 1e-3);
  EXPECT_TRUE(scripts(*run, "parlune:record").empty());
}

TEST(DesktopNudge, APreviewLeavesARealNudgeAlone) {
  auto run = runToEnd(baseScenario(Json::array({zoomAudio(4.5), Json{{"at", 8}, {"menu", "preview"}}}), 9));
  ASSERT_TRUE(run);
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fields["panel"], "start");
  EXPECT_TRUE(entries(*run, "panelClosed").empty());
}

TEST(DesktopNudge, AcceptingAPreviewStartsNothing) {
  auto run = runToEnd(
      baseScenario(Json::array({Json{{"at", 1}, {"menu", "preview"}}, Json{{"at", 2}, {"nudge", "accept"}}}), 3));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "panelClosed").size(), 1u);
  EXPECT_TRUE(scripts(*run, "parlune:record").empty());
  EXPECT_FALSE(run->desktop().capture().captureStarting.since.has_value());
}

TEST(DesktopNudge, TurningNudgesOffClosesAStartNudgeButNotAnEndingOne) {
  // A start nudge from 7 s; nudges turned off at 8 s: the 9 s inspection closes it.
  {
    auto run = runToEnd(baseScenario(
        Json::array({zoomAudio(4.5), Json{{"at", 8}, {"settings", {{"meetingPromptsDisabled", true}}}}}), 10));
    ASSERT_TRUE(run);
    const auto closed = entries(*run, "panelClosed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_NEAR(closed[0].t, 9.0, 1e-3);
    EXPECT_TRUE(scripts(*run, "parlune:record").empty());
  }
  // An ending nudge from 24 s stays up after nudges are turned off at 25 s.
  {
    auto run =
        runToEnd(baseScenario(Json::array({zoomAudio(4.5), Json{{"at", 8}, {"nudge", "accept"}},
                                           recorderReport(9, {{"busy", true}, {"recording", true}}), silence(20.1),
                                           Json{{"at", 25}, {"settings", {{"meetingPromptsDisabled", true}}}}}),
                              30));
    ASSERT_TRUE(run);
    ASSERT_EQ(entries(*run, "panelShown", "panel", "ending").size(), 1u);
    EXPECT_TRUE(entries(*run, "panelClosed", "panel", "ending").empty());
  }
}

TEST(DesktopNudge, NoStartNudgeWhileTheStatusIsUnknownOrTheAccountHasNoPlan) {
  struct Case {
    Json status;  // the standing capture status; null: reads never answer
    bool nudged;
  };
  const Case cases[] = {
      {Json{{"state", "idle"}}, true},
      {Json(), false},
      {Json{{"state", "idle"}, {"no_plan", true}}, false},
      {Json{{"state", "recording"}, {"source", "browser"}}, false},
  };
  for (const Case& c : cases) {
    Json scenario = baseScenario(Json::array({zoomAudio(4.5)}), 12);
    scenario["page"]["captureStatus"] = c.status;
    auto run = runToEnd(scenario);
    ASSERT_TRUE(run);
    EXPECT_EQ(entries(*run, "panelShown").size(), c.nudged ? 1u : 0u) << c.status.dump();
  }
}

TEST(DesktopNudge, AnAcceptedStartThatNeverRecordsShowsTheWindow) {
  // Accepted at 8 s; the watch looks every 2 seconds after that.
  struct Case {
    std::optional<Json> report;  // what the page says at 12 s
    std::optional<double> windowAt;
  };
  const Case cases[] = {
      {std::nullopt, 54.0},                                       // 45 seconds without a recording
      {Json{{"busy", true}, {"failed", true}}, 14.0},             // the start failed
      {Json{{"busy", true}, {"recording", true}}, std::nullopt},  // it records: the watch ends
  };
  for (const Case& c : cases) {
    Json steps = Json::array({zoomAudio(4.5), Json{{"at", 8}, {"nudge", "accept"}}});
    if (c.report) steps.push_back(recorderReport(12, *c.report));
    auto run = runToEnd(baseScenario(steps, 60));
    ASSERT_TRUE(run);
    const auto fronts = entries(*run, "window", "action", "front");
    if (!c.windowAt) {
      EXPECT_TRUE(fronts.empty());
    } else {
      ASSERT_EQ(fronts.size(), 1u) << (c.report ? c.report->dump() : "no report");
      // At the latest when the watch next looks (recording control may show it at once).
      EXPECT_LE(fronts[0].t, *c.windowAt + 1e-3);
      if (!c.report) {
        EXPECT_NEAR(fronts[0].t, *c.windowAt, 1e-3);
      }
    }
    EXPECT_FALSE(run->desktop().nudge().watchingQuietStart());
  }
}

TEST(DesktopNudge, WebEngineMicrophoneUseIsIgnoredForTenSecondsAfterAPreroll) {
  struct Case {
    std::string bundle;
    std::optional<double> heldAgo;
    bool ignored;
  };
  const Case cases[] = {
      {"com.apple.WebKit.GPU", 3, true},   {"com.apple.webkit", 9.9, true},
      {"com.apple.WebKit.GPU", 10, false}, {"com.apple.WebKit.GPU", std::nullopt, false},
      {"com.apple.webkitx", 1, false},     {"us.zoom.xos", 1, false},
  };
  const TimeSeconds now = 1000;
  for (const Case& c : cases) {
    const std::optional<TimeSeconds> heldAt = c.heldAgo ? std::optional<TimeSeconds>(now - *c.heldAgo) : std::nullopt;
    const AppSet users = prerollMicUsers({{"app.id", c.bundle}}, heldAt, now);
    EXPECT_EQ(users.contains("app.id"), c.ignored) << c.bundle << " " << c.heldAgo.value_or(-1);
  }
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

// Setting the wall clock an hour forward or back during a countdown changes
// nothing: the countdown runs on the monotonic clock. Only the times sent to
// the page follow the wall clock.
TEST(DesktopNudge, TheCountdownIgnoresAWallClockChange) {
  const auto firstRecord = [](const Json& shift) -> std::optional<TraceEntry> {
    Json steps = Json::array({zoomAudio(4.5)});
    if (!shift.is_null()) steps.push_back(Json{{"at", 8}, {"wallClock", shift}});
    auto run = runToEnd(baseScenario(steps, 60));
    if (!run) return std::nullopt;
    const auto records = scripts(*run, "parlune:record");
    if (records.empty()) return std::nullopt;
    return records.front();
  };
  const std::optional<TraceEntry> plain = firstRecord(Json());
  ASSERT_TRUE(plain);
  for (const double shift : {3600.0, -3600.0}) {
    const std::optional<TraceEntry> shifted = firstRecord(shift);
    ASSERT_TRUE(shifted) << shift;
    EXPECT_NEAR(shifted->t, plain->t, 1e-9) << shift;
  }
}

}  // namespace
}  // namespace parlune::testing
