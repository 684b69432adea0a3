// The swarm's days: the same seed gives the same day and trace, a saved day
// replays with the same invariants, and the days it once failed on stay
// scripted here.
#include <gtest/gtest.h>

#include "platform/sim/sim_swarm.h"
#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

TEST(Swarm, ASeedGivesTheSameDayAndItsScenarioReplaysWithTheSameInvariants) {
  for (const std::uint64_t seed : {4u, 97u, 203u}) {
    Json first;
    Json second;
    EXPECT_FALSE(runSwarm(seed, SwarmOptions{.steps = 120, .scenario = &first})) << seed;
    EXPECT_FALSE(runSwarm(seed, SwarmOptions{.steps = 120, .scenario = &second})) << seed;
    EXPECT_EQ(first, second) << seed;
    ASSERT_TRUE(first.contains("steps"));
    EXPECT_EQ(first["steps"].size(), 120u);
    // The saved day replays through the ordinary runner: same trace twice, and
    // the invariants hold where they held in the swarm.
    const auto a = runScenario(first);
    const auto b = runScenario(first);
    ASSERT_TRUE(a.ok() && b.ok()) << seed;
    EXPECT_EQ(a.value(), b.value()) << seed;
    EXPECT_EQ(checkScenarioInvariants(first), std::nullopt) << seed;
  }
}

TEST(Swarm, DifferentSeedsGiveDifferentDays) {
  Json one;
  Json two;
  runSwarm(1, SwarmOptions{.steps = 40, .scenario = &one});
  runSwarm(2, SwarmOptions{.steps = 40, .scenario = &two});
  EXPECT_NE(one["steps"], two["steps"]);
}

// Seed 97 once failed: the page refused the preroll ("held": false), which
// ends it without a discard. The refusal is the page's own answer.
TEST(Swarm, APrerollThePageRefusesNeedsNoDiscard) {
  const Json scenario =
      baseScenario(Json::array({zoomAudio(4.5),
                                Json{{"at", 8}, {"message", {{"preroll", {{"token", "$preroll"}, {"held", false}}}}}},
                                Json{{"at", 9}, {"nudge", "dismiss"}}}),
                   12);
  Json withPrerolls = scenario;
  withPrerolls["settings"]["pagePrerolls"] = true;
  auto run = runToEnd(withPrerolls);
  ASSERT_TRUE(run);
  EXPECT_EQ(scripts(*run, "parlune:preroll-start").size(), 1u);
  EXPECT_TRUE(scripts(*run, "parlune:preroll-discard").empty());
  EXPECT_EQ(checkScenarioInvariants(withPrerolls), std::nullopt);
}

// Seed 203 once failed: a new account on the same page forgets the preroll
// asked under the old one; its guarded discard could not act on the new
// account, and the page's account client drops what it held.
TEST(Swarm, ANewAccountOnThePageForgetsThePrerollOfTheOldOne) {
  const Json signIn{
      {"account", {{"revision", 1}, {"ready", true}, {"accountID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}}};
  const Json otherAccount{
      {"account", {{"revision", 2}, {"ready", true}, {"accountID", "0E984725-C51C-4BF4-9960-E1C80E27ABA0"}}}};
  Json scenario = baseScenario(
      Json::array({Json{{"at", 0.5}, {"message", signIn}}, zoomAudio(4.5), Json{{"at", 8}, {"message", otherAccount}}}),
      12);
  scenario["configuration"]["accountOrigin"] = "https://parlune.example";
  scenario["settings"]["pagePrerolls"] = true;
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  EXPECT_EQ(scripts(*run, "parlune:preroll-start").size(), 1u);
  EXPECT_EQ(entries(*run, "panelClosed").size(), 1u);
  EXPECT_FALSE(run->desktop().preroll().running());
  EXPECT_EQ(checkScenarioInvariants(scenario), std::nullopt);
}

}  // namespace
}  // namespace parlune::testing
