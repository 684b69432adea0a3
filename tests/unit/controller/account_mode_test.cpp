// Account mode: detection waits for a signed-in page, status reads go
// through the page's account client, and page actions carry the guard.
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

constexpr const char* account = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

Json accountScenario(Json steps, double until) {
  Json s = baseScenario(std::move(steps), until);
  s["configuration"]["accountOrigin"] = "https://parlune.example";
  return s;
}

Json signedIn(double at) {
  return Json{{"at", at}, {"message", {{"account", {{"revision", 1}, {"ready", true}, {"accountID", account}}}}}};
}

TEST(DesktopAccountMode, NothingIsDetectedUntilThePageIsSignedIn) {
  struct Case {
    std::optional<double> signsInAt;
    std::optional<double> nudgedAt;
  };
  for (const Case c : {Case{std::nullopt, std::nullopt}, Case{0.5, 7.0}, Case{8.5, 10.0}}) {
    Json steps = Json::array({zoomAudio(4.5)});
    if (c.signsInAt) steps.push_back(signedIn(*c.signsInAt));
    auto run = runToEnd(accountScenario(steps, 12));
    ASSERT_TRUE(run);
    const auto shown = entries(*run, "panelShown");
    ASSERT_EQ(shown.size(), c.nudgedAt ? 1u : 0u) << c.signsInAt.value_or(-1);
    if (c.nudgedAt) {
      EXPECT_NEAR(shown[0].t, *c.nudgedAt, 1e-3);
    }
    // Status reads are made inside the page, never over HTTP.
    EXPECT_TRUE(entries(*run, "http").empty());
    EXPECT_EQ(entries(*run, "pageCall").empty(), !c.signsInAt);
  }
}

TEST(DesktopAccountMode, TheRecordEventIsGuardedAndTheNetworkMonitorRuns) {
  auto run =
      runToEnd(accountScenario(Json::array({signedIn(0.5), zoomAudio(4.5), Json{{"at", 8}, {"nudge", "accept"}}}), 9));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "networkMonitor").size(), 1u);
  const auto record = scripts(*run, "parlune:record");
  ASSERT_EQ(record.size(), 1u);
  // The guard ties the action to this page load and account state.
  EXPECT_NE(record[0].fields["script"].get<std::string>().find("parluneDesktopPage"), std::string::npos);
}

}  // namespace
}  // namespace parlune::testing
