// One meeting from the first microphone use to the stop at the cut, and the
// ways a start nudge can go, driven through scenarios.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

// Zoom starts at 4.5 s, the page records from 19 s, Zoom goes silent at
// 40.2 s and the page closes its recorder at 62 s.
Json oneMeeting() {
  return baseScenario(
      Json::array({zoomAudio(4.5), recorderReport(19, {{"busy", true}, {"recording", true}, {"live", true}}),
                   silence(40.2), recorderReport(62, {{"busy", false}, {"recording", false}})}),
      70);
}

TEST(DesktopMeetingRoad, NudgesRecordsGoesQuietAndStopsAtTheCut) {
  auto run = runToEnd(oneMeeting());
  ASSERT_TRUE(run);

  // First sighting at the 6 s tick, quick check one second later.
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NEAR(shown[0].t, 7.0, 1e-3);
  EXPECT_EQ(shown[0].fields["panel"], "start");
  EXPECT_EQ(shown[0].fields["title"], "Parlune · Speaking moment?");
  EXPECT_EQ(shown[0].fields["name"], "zoom.us");
  EXPECT_EQ(shown[0].fields["headline"], "Recording starts in 10 s");
  EXPECT_EQ(shown[0].fields["key"], false);

  // The countdown runs out and the record event goes into the loaded page.
  const auto record = scripts(*run, "parlune:record");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_NEAR(record[0].t, 17.0, 0.05);
  EXPECT_EQ(record[0].fields["script"],
            "window.dispatchEvent(new CustomEvent('parlune:record',{detail:{autoStart:true,source:'desktop-meeting',"
            "nudge:true,stopsAtEnd:true,meetingApp:\"zoom.us\"}}))");

  // Zoom went silent at 40.2 s: the 0.5 s sampler last heard it at 40.0 s,
  // which is the quiet the page hears at the next inspection.
  const auto quiet = scripts(*run, "parlune:meeting-quiet");
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_NEAR(quiet[0].t, 42.0, 1e-3);
  EXPECT_NE(quiet[0].fields["script"].get<std::string>().find("since:" + std::to_string(pageMs(40.0))),
            std::string::npos);

  // Three seconds of quiet: the ending nudge, counting down 10 seconds.
  EXPECT_NEAR(shown[1].t, 45.0, 1e-3);
  EXPECT_EQ(shown[1].fields["panel"], "ending");
  EXPECT_EQ(shown[1].fields["title"], "Parlune · Finish recording?");
  EXPECT_EQ(shown[1].fields["name"], "Your meeting app");
  EXPECT_EQ(shown[1].fields["countdown"], "Finishes in 10 s");

  // It runs out: the stop event carries the cut.
  const auto stop = scripts(*run, "parlune:stop-recording");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NEAR(stop[0].t, 55.0, 0.05);
  EXPECT_EQ(stop[0].fields["script"],
            "window.dispatchEvent(new CustomEvent('parlune:stop-recording',{detail:{"
            "meetingEndedAt:" +
                std::to_string(pageMs(40.0)) + "}}))");
  // The quiet is not withdrawn after the stop, and nothing else is nudged.
  EXPECT_TRUE(scripts(*run, "parlune:meeting-audio").empty());
}

TEST(DesktopMeetingRoad, SameScenarioSameTraceByteForByte) {
  const auto first = runScenario(oneMeeting());
  const auto second = runScenario(oneMeeting());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_GT(first.value().size(), 1000u);
}

std::optional<Json> readExample(const std::string& name) {
  const auto path = std::filesystem::path(PARLUNE_SOURCE_DIR) / "docs/examples" / name;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return parseJson(text.str());
}

TEST(DesktopMeetingRoad, DocumentedExamplesRunAsDescribed) {
  {
    const std::optional<Json> scenario = readExample("one-meeting.json");
    ASSERT_TRUE(scenario);
    auto run = runToEnd(*scenario);
    ASSERT_TRUE(run);
    EXPECT_EQ(scripts(*run, "parlune:record").size(), 1u);
    const auto stop = scripts(*run, "parlune:stop-recording");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_NEAR(stop[0].t, 55.0, 0.05);
  }
  {
    const std::optional<Json> scenario = readExample("account-quit.json");
    ASSERT_TRUE(scenario);
    auto run = runToEnd(*scenario);
    ASSERT_TRUE(run);
    const auto alerts = entries(*run, "alert");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].fields["message"], "A recording is in progress.");
    EXPECT_EQ(alerts[1].fields["message"], "Your recording is still sending.");
    const auto terminated = entries(*run, "terminate");
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_NEAR(terminated[0].t, 11.0, 1e-3);
    // Nothing runs after the application has ended.
    EXPECT_EQ(run->trace().entries().back().kind, "terminate");
  }
}

TEST(DesktopQuickCheck, NudgesOneSecondAfterTheFirstSighting) {
  // Zoom appears just after the 3 s tick: the 6 s tick sees it once, the
  // quick check at 7 s sees it again. Appearing just before the 3 s tick it
  // is nudged at 4 s.
  struct Case {
    double appears;
    double nudged;
  };
  for (const Case c : {Case{3.1, 7.0}, Case{2.9, 4.0}}) {
    auto run = runToEnd(baseScenario(Json::array({zoomAudio(c.appears)}), 12));
    ASSERT_TRUE(run);
    const auto shown = entries(*run, "panelShown");
    ASSERT_EQ(shown.size(), 1u) << c.appears;
    EXPECT_NEAR(shown[0].t, c.nudged, 1e-3) << c.appears;
  }
}

TEST(DesktopQuickCheck, AnAnnouncedRecordingIsInspectedAtOnce) {
  // The sound server announces Zoom's new stream at 3.1 s: the first
  // sighting is then, the quick check a second later nudges; without the
  // announcement the 6 s tick is the first sighting.
  Json appears = zoomAudio(3.1);
  appears["announced"] = true;
  auto run = runToEnd(baseScenario(Json::array({appears}), 12));
  ASSERT_TRUE(run);
  const auto shown = entries(*run, "panelShown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].t, 4.1, 1e-3);

  // Announced while the nudge is already up: nothing more happens.
  Json again = zoomAudio(5.0);
  again["announced"] = true;
  auto twice = runToEnd(baseScenario(Json::array({appears, again}), 12));
  ASSERT_TRUE(twice);
  EXPECT_EQ(entries(*twice, "panelShown").size(), 1u);
}

TEST(DesktopQuickCheck, OutputAloneNeverNudges) {
  auto run = runToEnd(baseScenario(Json::array({zoomAudio(3.5, false)}), 30));
  ASSERT_TRUE(run);
  EXPECT_TRUE(entries(*run, "panelShown").empty());
}

TEST(DesktopDismissal, NotNudgedAgainUntilTheAppHasBeenGoneLongEnough) {
  // Dismissed at 8 s; Zoom leaves at 20.2 s (first seen absent at the 21 s
  // tick) and comes back. The dismissal lets go after 5 seconds of absence,
  // but the app stays covered by the nudge it had until it was gone for 20.
  struct Case {
    double returns;
    bool nudgedAgain;
  };
  for (const Case c : {Case{23.5, false}, Case{29.5, false}, Case{44.5, true}}) {
    auto run = runToEnd(baseScenario(
        Json::array({zoomAudio(4.5), Json{{"at", 8}, {"nudge", "dismiss"}}, silence(20.2), zoomAudio(c.returns)}),
        c.returns + 8));
    ASSERT_TRUE(run);
    const auto shown = entries(*run, "panelShown");
    ASSERT_EQ(shown.size(), c.nudgedAgain ? 2u : 1u) << c.returns;
    if (c.nudgedAgain) {
      EXPECT_GT(shown[1].t, c.returns);
      EXPECT_LT(shown[1].t, c.returns + 3);
    }
    // Released by the first inspection that found it gone for 5 seconds (27 s).
    EXPECT_EQ(run->desktop().detection().meeting().dismissedApps.empty(), c.returns > 27) << c.returns;
    EXPECT_TRUE(scripts(*run, "parlune:record").empty());
  }
  // While the app stays in its call the dismissal holds for good.
  auto run = runToEnd(baseScenario(Json::array({zoomAudio(4.5), Json{{"at", 8}, {"nudge", "dismiss"}}}), 120));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "panelShown").size(), 1u);
  EXPECT_EQ(run->desktop().detection().meeting().dismissedApps, AppSet{zoom});
}

TEST(DesktopAutomaticAcceptance, WhoseMeetingWentQuietDoesNotStart) {
  // The nudge counts down from 7 s to 17 s; Zoom stops at 16.5 s. The
  // countdown's acceptance re-reads the audio and gives up; the user's own
  // press still starts.
  for (const bool pressed : {false, true}) {
    Json steps = Json::array({zoomAudio(4.5), silence(16.5)});
    if (pressed) steps.push_back(Json{{"at", 16.8}, {"nudge", "accept"}});
    auto run = runToEnd(baseScenario(steps, 18));
    ASSERT_TRUE(run);
    EXPECT_EQ(scripts(*run, "parlune:record").size(), pressed ? 1u : 0u) << pressed;
    EXPECT_EQ(entries(*run, "panelClosed").size(), 1u);
    // A start that does not go ahead tracks no meeting and lets go of its start mark.
    EXPECT_EQ(run->desktop().meetingEnd().end().tracked.empty(), !pressed);
    EXPECT_EQ(run->desktop().capture().captureStarting.since.has_value(), pressed);
  }
}

TEST(DesktopAutomaticStartOff, CountdownClosesWithoutRecordingOrDismissing) {
  auto run = runToEnd(
      baseScenario(Json::array({Json{{"at", 0}, {"settings", {{"startAfterCountdown", false}}}}, zoomAudio(4.5)}), 20));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "panelShown").size(), 1u);
  EXPECT_EQ(entries(*run, "panelClosed").size(), 1u);
  EXPECT_TRUE(scripts(*run, "parlune:record").empty());
  EXPECT_TRUE(run->desktop().detection().meeting().dismissedApps.empty());
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

// The wall clock set an hour forward during the call: the end is judged as
// before, and the page hears the quiet and the cut in the wall clock's time.
TEST(DesktopMeetingRoad, AWallClockChangeMovesOnlyTheTimesThePageHears) {
  Json scenario = oneMeeting();
  scenario["steps"].push_back(Json{{"at", 30}, {"wallClock", 3600}});
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  const auto quiet = scripts(*run, "parlune:meeting-quiet");
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_NEAR(quiet[0].t, 42.0, 1e-3);
  EXPECT_NE(quiet[0].fields["script"].get<std::string>().find("since:" + std::to_string(pageMs(3640.0))),
            std::string::npos)
      << quiet[0].fields["script"];
  const auto stop = scripts(*run, "parlune:stop-recording");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NEAR(stop[0].t, 55.0, 0.05);
  EXPECT_NE(stop[0].fields["script"].get<std::string>().find("meetingEndedAt:" + std::to_string(pageMs(3640.0))),
            std::string::npos)
      << stop[0].fields["script"];
}

}  // namespace
}  // namespace parlune::testing
