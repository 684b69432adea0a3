// The system's shutdown: held back exactly while a take is open, and a
// shutdown is the decided quit (the page closes and keeps its take) with the
// hold let go only once the page is gone or the wait ran out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/shutdown_hold.h"
#include "scenario_fixture.h"

namespace parlune {
namespace {

using testing::baseScenario;
using testing::entries;
using testing::recorderReport;
using testing::runToEnd;
using testing::scripts;

const Json openRecorder{{"busy", true}};
const Json recording{{"busy", true}, {"recording", true}, {"live", true}, {"elapsed", 3}};
const Json idle{{"busy", false}, {"recording", false}};

// The kinds of the shutdown's and the quit's trace entries, in order.
std::vector<std::string> shutdownTrace(const ScenarioRun& run) {
  std::vector<std::string> kinds;
  for (const TraceEntry& e : run.trace().entries()) {
    if (e.kind == "shutdownHold" || e.kind == "shutdownRelease" || e.kind == "shutdown" || e.kind == "closePage" ||
        e.kind == "terminate") {
      kinds.push_back(e.kind);
    }
  }
  return kinds;
}

TEST(ShutdownHoldWanted, WhileATakeIsOpenAndThroughTheQuitThatClosesIt) {
  struct Case {
    bool recorderOpen, recording;
    QuitStage quit;
    bool held, wanted;
  };
  const Case cases[] = {
      {false, false, QuitStage::running, false, false},
      {true, false, QuitStage::running, false, true},  // an open recorder holds an unsaved sample
      {true, true, QuitStage::running, false, true},
      {false, true, QuitStage::running, false, true},
      {false, false, QuitStage::running, true, false},  // the take ended
      // Closing: the page no longer reports; what was held stays held.
      {true, true, QuitStage::closing, true, true},
      {false, false, QuitStage::closing, true, true},
      {true, true, QuitStage::closing, false, false},
      // The page is gone or the wait ran out.
      {true, true, QuitStage::ended, true, false},
      {true, false, QuitStage::ended, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shutdownHoldWanted(c.recorderOpen, c.recording, c.quit, c.held), c.wanted)
        << c.recorderOpen << c.recording << static_cast<int>(c.quit) << c.held;
  }
}

TEST(DesktopShutdownHold, HeldFromTheRecorderOpeningUntilTheTakeEnds) {
  auto run = runToEnd(baseScenario(
      Json::array({recorderReport(2, openRecorder), recorderReport(4, recording), recorderReport(5, recording),
                   recorderReport(8, idle), recorderReport(10, recording), recorderReport(12, idle)}),
      13));
  ASSERT_TRUE(run);
  const auto holds = entries(*run, "shutdownHold");
  const auto releases = entries(*run, "shutdownRelease");
  ASSERT_EQ(holds.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_NEAR(holds[0].t, 2, 1e-3);  // the recorder opened: one hold through open and recording
  EXPECT_NEAR(releases[0].t, 8, 1e-3);
  EXPECT_NEAR(holds[1].t, 10, 1e-3);
  EXPECT_NEAR(releases[1].t, 12, 1e-3);
  EXPECT_EQ(holds[0].fields["why"], "Keeping the open recording");
  EXPECT_FALSE(run->sim().shutdown.held);
  EXPECT_FALSE(run->sim().app.terminated);
}

// The web process ends under the take: the page's recorder is gone with it.
TEST(DesktopShutdownHold, APageResetLetsGo) {
  auto run =
      runToEnd(baseScenario(Json::array({recorderReport(2, recording), Json{{"at", 4}, {"webProcess", "ended"}}}), 5));
  ASSERT_TRUE(run);
  ASSERT_EQ(entries(*run, "shutdownRelease").size(), 1u);
  EXPECT_NEAR(entries(*run, "shutdownRelease")[0].t, 4, 1e-3);
  EXPECT_FALSE(run->sim().shutdown.held);
  EXPECT_FALSE(run->desktop().shutdownHold().held());
}

TEST(DesktopShutdown, DuringATakeThePageClosesFirstAndTheHoldGoesWithIt) {
  for (const Json& report : {recording, openRecorder}) {
    auto run = runToEnd(baseScenario(Json::array({recorderReport(2, report), Json{{"at", 4}, {"shutdown", true}}}), 6));
    ASSERT_TRUE(run);
    EXPECT_EQ(shutdownTrace(*run),
              (std::vector<std::string>{"shutdownHold", "shutdown", "closePage", "shutdownRelease", "terminate"}))
        << report.dump();
    // No question, and the page is not told to stop: closing keeps its take.
    EXPECT_TRUE(entries(*run, "alert").empty());
    EXPECT_TRUE(scripts(*run, "parlune:stop-recording").empty());
    EXPECT_TRUE(run->sim().app.terminated);
    EXPECT_FALSE(run->sim().shutdown.held);
    EXPECT_EQ(entries(*run, "log", "message", "Shutdown: closing the open recording first").size(), 1u);
  }
}

TEST(DesktopShutdown, APageThatNeverClosesKeepsTheShutdownWaitingOnlyFiveSeconds) {
  auto run = runToEnd(baseScenario(Json::array({recorderReport(2, recording), Json{{"at", 3}, {"pageCloses", false}},
                                                Json{{"at", 4}, {"shutdown", true}}}),
                                   20));
  ASSERT_TRUE(run);
  const auto releases = entries(*run, "shutdownRelease");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_NEAR(releases[0].t, 4 + quitPageCloseSeconds, 1e-3);
  EXPECT_EQ(entries(*run, "log", "message", "Quit: the page did not close in time").size(), 1u);
  ASSERT_EQ(entries(*run, "terminate").size(), 1u);
  EXPECT_NEAR(entries(*run, "terminate")[0].t, 4 + quitPageCloseSeconds, 1e-3);
}

TEST(DesktopShutdown, WithoutATakeItQuitsAndHoldsNothing) {
  auto run = runToEnd(baseScenario(Json::array({Json{{"at", 4}, {"shutdown", true}}}), 6));
  ASSERT_TRUE(run);
  EXPECT_EQ(shutdownTrace(*run), (std::vector<std::string>{"shutdown", "closePage", "terminate"}));
  EXPECT_EQ(entries(*run, "log", "message", "Shutdown: quitting").size(), 1u);
}

TEST(DesktopShutdown, AQuitQuestionOnScreenDoesNotHoldTheShutdown) {
  auto run = runToEnd(baseScenario(Json::array({recorderReport(2, recording), Json{{"at", 3}, {"menu", "quit"}},
                                                Json{{"at", 4}, {"shutdown", true}}}),
                                   6));
  ASSERT_TRUE(run);
  ASSERT_EQ(entries(*run, "alert").size(), 1u);
  EXPECT_EQ(shutdownTrace(*run),
            (std::vector<std::string>{"shutdownHold", "shutdown", "closePage", "shutdownRelease", "terminate"}));
}

TEST(DesktopShutdown, TheMenusQuitDuringATakeLetsGoOnlyOnceThePageIsGone) {
  auto run = runToEnd(baseScenario(
      Json::array({recorderReport(2, recording), Json{{"at", 3}, {"menu", "quit"}}, Json{{"at", 4}, {"alert", 1}}}),
      6));
  ASSERT_TRUE(run);
  EXPECT_EQ(shutdownTrace(*run),
            (std::vector<std::string>{"shutdownHold", "closePage", "shutdownRelease", "terminate"}));
}

TEST(DesktopShutdown, ASecondShutdownSignalChangesNothing) {
  auto run =
      runToEnd(baseScenario(Json::array({recorderReport(2, recording), Json{{"at", 4}, {"pageCloses", false}},
                                         Json{{"at", 4}, {"shutdown", true}}, Json{{"at", 6}, {"shutdown", true}}}),
                            12));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "closePage").size(), 1u);
  EXPECT_EQ(entries(*run, "shutdownRelease").size(), 1u);
  EXPECT_EQ(entries(*run, "terminate").size(), 1u);
}

// No system bus or no logind: the system takes no hold; recording, quitting
// and the question go on as before.
TEST(DesktopShutdown, ASystemThatTakesNoHoldsChangesNothingElse) {
  auto run = runToEnd(baseScenario(
      Json::array({Json{{"at", 1}, {"shutdownHolds", false}}, recorderReport(2, recording), recorderReport(5, idle),
                   recorderReport(6, recording), Json{{"at", 7}, {"menu", "quit"}}, Json{{"at", 8}, {"alert", 1}}}),
      10));
  ASSERT_TRUE(run);
  const auto holds = entries(*run, "shutdownHold");
  ASSERT_EQ(holds.size(), 2u);  // asked again for the next take
  EXPECT_EQ(holds[0].fields["granted"], false);
  EXPECT_TRUE(entries(*run, "shutdownRelease").empty());
  EXPECT_FALSE(run->sim().shutdown.held);
  ASSERT_EQ(entries(*run, "alert").size(), 1u);
  EXPECT_EQ(entries(*run, "alert")[0].fields["message"], "A recording is in progress.");
  EXPECT_TRUE(run->sim().app.terminated);
  EXPECT_FALSE(run->desktop().shutdownHold().held());
}

}  // namespace
}  // namespace parlune
