// Moving into Applications and starting at login, on the controller: the
// launch offer, the menu rows and commands, and the refresh points of the
// login item.
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

const std::string downloads = "/home/user/Downloads/Parlune.app";
const std::string installed = "/home/user/Applications/Parlune.app";

// The account origin is what sets this apart from the plain base scenario, which counts as a local
// test build. The answers are button indexes, used up by the alerts in the order they appear.
Json production(Json installation, Json steps, double until, Json answers = Json::array()) {
  Json s = baseScenario(std::move(steps), until);
  s["configuration"]["accountOrigin"] = "https://parlune.example";
  s["installation"] = std::move(installation);
  s["alertAnswers"] = std::move(answers);
  return s;
}

// Points into the run's own menu entries, so the result must not outlive the run. It is null when
// no row has this id; a hidden row is still found, with visible false.
const MenuEntry* row(ScenarioRun& run, const std::string& id) {
  for (const MenuEntry& e : run.sim().statusItem.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::vector<std::string> alertTitles(const ScenarioRun& run) {
  std::vector<std::string> out;
  for (const auto& e : entries(run, "alert")) out.push_back(e.fields["message"]);
  return out;
}

TEST(DesktopMove, ACopyInDownloadsOffersTheMoveOnceAtLaunchAndMoves) {
  Json installation = {{"running", downloads}, {"readOnly", {{"/home/user", false}}}};
  auto run = runToEnd(production(installation, Json::array(), 2, Json::array({0})));
  ASSERT_TRUE(run);
  EXPECT_EQ(alertTitles(*run), std::vector<std::string>{"Move Parlune to Applications?"});
  EXPECT_TRUE(run->sim().preferences.boolForKey("moveToApplicationsAsked"));
  // The copy that is about to quit must not use up the menu bar introduction.
  EXPECT_FALSE(run->sim().preferences.boolForKey("menuBarIntroShown"));
  EXPECT_TRUE(run->sim().appFiles.isExecutable(installed + "/Contents/bin/parlune-desktop"));
  EXPECT_FALSE(run->sim().appFiles.exists(downloads));
  ASSERT_EQ(entries(*run, "startDetached").size(), 1u);
  // The moved copy is started on its own before this one ends, and the program to run is the last
  // argument.
  EXPECT_EQ(entries(*run, "startDetached")[0].fields["arguments"].back(), installed + "/Contents/bin/parlune-desktop");
  EXPECT_TRUE(run->sim().app.terminated);
}

TEST(DesktopMove, TheLaunchOfferIsMadeOnlyOnceWhateverTheAnswer) {
  // Answer 1 declines: the copy stays in Downloads, but the question is still marked as asked.
  Json s = production({{"running", downloads}}, Json::array(), 2, Json::array({1}));
  auto first = runToEnd(s);
  ASSERT_TRUE(first);
  EXPECT_EQ(alertTitles(*first).size(), 1u);
  EXPECT_TRUE(first->sim().appFiles.exists(downloads));
  EXPECT_TRUE(first->sim().preferences.boolForKey("moveToApplicationsAsked"));

  // Each run starts from its scenario, so the preference saved by the first run is carried over by
  // hand.
  s["settings"]["moveToApplicationsAsked"] = true;
  auto again = runToEnd(s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(alertTitles(*again).empty());
  // The menu still offers it.
  EXPECT_TRUE(row(*again, "moveToApplications")->visible);
}

TEST(DesktopMove, OnlyProductionCopiesOutsideApplicationsOfferIt) {
  struct Case {
    std::string name;
    Json scenario;
  };
  // Runs from Downloads like the production copies above and lacks only the account origin, so the
  // location alone does not bring up the offer.
  Json local = baseScenario(Json::array(), 2);
  local["installation"] = {{"running", downloads}};
  const std::vector<Case> cases = {
      {"local test build", local},
      {"in Applications", production({{"running", installed}}, Json::array(), 2)},
      {"a system package", production({{"systemInstall", true}}, Json::array(), 2)},
  };
  for (const auto& c : cases) {
    auto run = runToEnd(c.scenario);
    ASSERT_TRUE(run) << c.name;
    EXPECT_TRUE(alertTitles(*run).empty()) << c.name;
    EXPECT_FALSE(row(*run, "moveToApplications")->visible) << c.name;
    EXPECT_FALSE(run->desktop().outsideApplications()) << c.name;
  }
}

TEST(DesktopMove, TheMenuRowOffersItAgainAndAnotherAppsFolderGivesTheFinderPlan) {
  Json installation = {{"running", downloads},
                       {"apps", Json::array({{{"path", installed}, {"identifier", "com.other"}}})}};
  Json s =
      production(installation, Json::array({{{"at", 1}, {"menuItem", "moveToApplications"}}}), 3, Json::array({1, 0}));
  // Silences the launch offer, so the single alert expected below must come from the menu row
  // chosen at second 1.
  s["settings"]["moveToApplicationsAsked"] = true;
  auto run = runToEnd(s);
  ASSERT_TRUE(run);
  // The target path is taken by an app with another identifier. Instead of offering to replace it,
  // the controller explains how to move the copy by hand.
  EXPECT_EQ(alertTitles(*run), std::vector<std::string>{"Move Parlune in the File Manager"});
}

TEST(DesktopMove, AnInstalledCopyThatDoesNotQuitIsReported) {
  // Answer 0 agrees to replace the installed copy, but process 77 runs from it and ignores the
  // request to quit. The move stops there, with this copy still running and still in Downloads.
  Json installation = {
      {"running", downloads},
      {"apps", Json::array({{{"path", installed}}})},
      {"runningCopies",
       Json::array({{{"pid", 77}, {"program", installed + "/Contents/bin/parlune-desktop"}, {"quits", false}}})}};
  auto run = runToEnd(production(installation, Json::array(), 2, Json::array({0})));
  ASSERT_TRUE(run);
  EXPECT_EQ(alertTitles(*run), (std::vector<std::string>{"Replace Parlune in Applications?",
                                                         "Quit the Parlune in Applications first, then try again."}));
  EXPECT_FALSE(run->sim().app.terminated);
  EXPECT_TRUE(run->sim().appFiles.exists(downloads));
}

TEST(DesktopMove, AFailedMoveOffersToShowTheCopyAndKeepsRunning) {
  // The refused path is a temporary name next to the final one. Since the move fails there and no
  // administrator can help, Downloads keeps its copy and nothing appears under the final name.
  Json installation = {{"running", downloads},
                       {"noWriteAccess", Json::array({"/home/user/Applications/.Parlune.app.moving"})},
                       {"administrator", false}};
  // The first 0 accepts the move and the second picks showing the copy in the failure alert, which
  // leads to the one reveal below.
  auto run = runToEnd(production(installation, Json::array(), 2, Json::array({0, 0})));
  ASSERT_TRUE(run);
  EXPECT_EQ(alertTitles(*run), (std::vector<std::string>{"Move Parlune to Applications?", "Couldn’t move Parlune"}));
  ASSERT_EQ(entries(*run, "fileManagerReveal").size(), 1u);
  EXPECT_EQ(entries(*run, "fileManagerReveal")[0].fields["path"], downloads);
  EXPECT_FALSE(run->sim().app.terminated);
  EXPECT_TRUE(run->sim().appFiles.exists(downloads));
  EXPECT_FALSE(run->sim().appFiles.exists(installed));
}

TEST(DesktopLogin, TheFirstInstalledLaunchRegistersAndTheMenuShowsIt) {
  auto run = runToEnd(production({{"running", installed}}, Json::array(), 1));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "loginItemRegister").size(), 1u);
  // This mark is what keeps later launches from registering again.
  EXPECT_TRUE(run->sim().preferences.boolForKey("startAtLoginOffered"));
  EXPECT_TRUE(row(*run, "startAtLogin")->checked);
  EXPECT_FALSE(row(*run, "approveLogin")->visible);
}

TEST(DesktopLogin, TheMenuSwitchesItAndFollowsChangesMadeElsewhere) {
  // The launch itself registers the login item, so the menu command at second 1 turns it off. At
  // second 2 the state changes outside the app, and becoming active at 2.5 is the point where the
  // menu picks that up.
  Json steps = Json::array({
      {{"at", 1}, {"menuItem", "startAtLogin"}},  // off
      {{"at", 2}, {"loginItem", "requiresApproval"}},
      {{"at", 2.5}, {"menu", "becomeActive"}},
  });
  auto run = runToEnd(production({{"running", installed}}, steps, 3));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "loginItemUnregister").size(), 1u);
  EXPECT_TRUE(row(*run, "startAtLogin")->checked);  // approval pending counts as on
  EXPECT_TRUE(row(*run, "approveLogin")->visible);

  // Choosing the approval row opens the login item settings, since the app cannot grant the
  // approval itself.
  Json approve =
      Json::array({{{"at", 1}, {"loginItem", "requiresApproval"}}, {{"at", 2}, {"menuItem", "approveLogin"}}});
  auto second = runToEnd(production({{"running", installed}}, approve, 3));
  ASSERT_TRUE(second);
  EXPECT_EQ(entries(*second, "loginItemSettings").size(), 1u);
}

TEST(DesktopLogin, ARemovedEntryIsNotAddedAgainAtTheNextLaunch) {
  Json s = production({{"running", installed}}, Json::array(), 1);
  // The offer was made earlier and no login item exists now, as after a user removed it. The
  // launch has to respect that and leave the row unchecked.
  s["settings"]["startAtLoginOffered"] = true;
  auto run = runToEnd(s);
  ASSERT_TRUE(run);
  EXPECT_TRUE(entries(*run, "loginItemRegister").empty());
  EXPECT_FALSE(row(*run, "startAtLogin")->checked);
}

}  // namespace
}  // namespace parlune::testing
