// The status menu on the controller: built at launch, each row picked by the
// user reaches what it names, pausing nudges, and the status icon following
// the recording.
#include <gtest/gtest.h>

#include "menubar/menu_status.h"
#include "platform/sim/sim_platform.h"
#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

// Makes one scenario step that picks the menu row with this id, `at` seconds after launch.
Json pick(double at, const std::string& row) { return Json{{"at", at}, {"menuItem", row}}; }

// Searches the simulated status item as it stands when called, so after runToEnd it shows the rows
// as the run left them, while the "menu" trace entry holds them as they were sent. The pointer
// leads into the run's own entries and must not outlive the run. An id the menu lacks gives
// nullptr.
const MenuEntry* row(ScenarioRun& run, const std::string& id) {
  for (const MenuEntry& e : run.sim().statusItem.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

TEST(DesktopMenu, BuiltAtLaunchWithTheRowsThatStartHidden) {
  auto run = runToEnd(baseScenario(Json::array(), 1));
  ASSERT_TRUE(run);
  const auto menus = entries(*run, "menu");
  ASSERT_EQ(menus.size(), 1u);
  std::vector<std::string> ids;
  for (const Json& e : menus[0].fields["entries"]) ids.push_back(e["id"]);
  // front() and back() on an empty vector are undefined, so the size has to be asserted before the
  // two ends are read.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.front(), "status");
  EXPECT_EQ(ids.back(), "quit");
  // Hidden rows are still entries of the menu with visible set to false. A missing row therefore
  // fails the assertion on the pointer, and a row that shows too early fails the one on visible.
  for (const char* id : {"weeklyFocus", "appUpdate", "approveLogin", "moveToApplications"}) {
    const MenuEntry* e = row(*run, id);
    ASSERT_TRUE(e) << id;
    EXPECT_FALSE(e->visible) << id;
  }
  for (const char* id : {"open", "record", "more", "startAtLogin", "meetingPreferences", "about", "quit"}) {
    const MenuEntry* e = row(*run, id);
    ASSERT_TRUE(e) << id;
    EXPECT_TRUE(e->visible) << id;
  }
  // The status line is on show at once, and is the tool tip too.
  EXPECT_EQ(row(*run, "status")->title, run->sim().statusItem.toolTip);
  EXPECT_EQ(row(*run, "pauseNudges")->title, "Pause nudges for 1 h");
  EXPECT_FALSE(row(*run, "startAtLogin")->checked);
  EXPECT_EQ(run->sim().statusItem.icon, "parlune-idle");
}

TEST(DesktopMenu, PickedRowsReachTheController) {
  struct Case {
    std::string row;
    std::function<void(ScenarioRun&)> check;
  };
  // The window starts hidden in the base scenario, so a visible window at the end is the work of
  // the pick. No step reports a busy or sending recorder, so quit ends the application without
  // first asking a question.
  const Case cases[] = {
      {"open", [](ScenarioRun& r) { EXPECT_TRUE(r.sim().window.isVisible()); }},
      {"about", [](ScenarioRun& r) { EXPECT_FALSE(entries(r, "about").empty()); }},
      {"quit", [](ScenarioRun& r) { EXPECT_TRUE(r.sim().app.terminated); }},
      {"previewNudge",
       [](ScenarioRun& r) {
         const auto shown = entries(r, "panelShown");
         // A failed ASSERT inside a lambda leaves only the lambda. The test goes on to the
         // menuOpen check and the next row.
         ASSERT_EQ(shown.size(), 1u);
         EXPECT_EQ(shown[0].fields["panel"], "example");
       }},
      {"record", [](ScenarioRun& r) { EXPECT_FALSE(scripts(r, "parlune:record").empty()); }},
      {"waiting",
       [](ScenarioRun& r) {
         EXPECT_TRUE(r.sim().window.isVisible());
         EXPECT_FALSE(scripts(r, "location.hash = '#recordings'").empty());
       }},
  };
  for (const Case& c : cases) {
    auto run = runToEnd(baseScenario(Json::array({pick(2, c.row)}), 3));
    ASSERT_TRUE(run) << c.row;
    // The checks run in lambdas that do not know which row they serve, so the trace adds the row's
    // id to their failure messages.
    SCOPED_TRACE(c.row);
    c.check(*run);
    // Every pick opened the menu first.
    EXPECT_EQ(entries(*run, "menuOpen").size(), 1u);
  }
}

TEST(DesktopMenu, InformationalAndNotYetAvailableRowsDoNothing) {
  // The list mixes rows that only inform, rows that are hidden at launch, a separator and an id
  // that names no row. Picking any of them must leave the application running, the window hidden
  // and no alert or panel shown.
  for (const char* id : {"status", "more", "localTest", "separator-1", "startAtLogin", "approveLogin",
                         "moveToApplications", "nonsense"}) {
    auto run = runToEnd(baseScenario(Json::array({pick(2, id)}), 3));
    ASSERT_TRUE(run) << id;
    EXPECT_FALSE(run->sim().app.terminated) << id;
    EXPECT_FALSE(run->sim().window.isVisible()) << id;
    EXPECT_TRUE(entries(*run, "alert").empty()) << id;
    EXPECT_TRUE(entries(*run, "panelShown").empty()) << id;
    // The bare prefix matches every parlune: event sent to the page, not one particular event. The
    // status row is exempt from this check.
    EXPECT_TRUE(scripts(*run, "parlune:").empty() || std::string(id) == "status") << id;
  }
}

// The About panel and the page show the version line with its build.
TEST(DesktopMenu, AboutShowsTheVersionLine) {
  Json scenario = baseScenario(Json::array({pick(2, "about")}), 3);
  // The build number is added in brackets to the version, so 1.4.0 with build 7 reads "1.4.0 (7)".
  scenario["configuration"]["build"] = "7";
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  const auto about = entries(*run, "about");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].fields["version"], "1.4.0 (7)");
  bool pageHasIt = false;
  for (const auto& script : run->sim().web.userScripts) {
    // The flag is or-ed with its old value so that a match in one script is not lost when a later
    // script does not contain the line.
    pageHasIt =
        pageHasIt || script.source.find("window.parluneDesktopVersion = [\"1.4.0 (7)\"][0];") != std::string::npos;
  }
  EXPECT_TRUE(pageHasIt);
}

// Without an update manifest both update rows hand the check to the
// workspace page, which needs the window.
TEST(DesktopMenu, UpdateRowsWithoutAManifestOpenTheWorkspaceCheck) {
  for (const char* id : {"checkForUpdates", "appUpdate"}) {
    auto run = runToEnd(baseScenario(Json::array({pick(2, id)}), 3));
    ASSERT_TRUE(run) << id;
    EXPECT_TRUE(run->sim().window.isVisible()) << id;
    EXPECT_TRUE(entries(*run, "alert").empty()) << id;
  }
}

// Zoom holds the microphone from 4.5 s: the start nudge shows at 7 s, the
// recording runs from 17 s, Zoom goes quiet at 40.2 s and the ending nudge
// shows at 45 s.
Json meetingWith(Json picks) {
  // The picks are appended after the meeting's steps whatever their time, so a pick at 8 s stands
  // behind the silence at 40.2 s in the list. The run stops at 50 s, before the ending nudge of 45
  // s would finish its 10 s countdown at 55 s.
  Json steps = Json::array(
      {zoomAudio(4.5), recorderReport(19, {{"busy", true}, {"recording", true}, {"live", true}}), silence(40.2)});
  for (Json& p : picks) steps.push_back(std::move(p));
  return baseScenario(std::move(steps), 50);
}

TEST(DesktopMenu, PausingNudgesClosesAStartNudgeButNotAnEndNudge) {
  {
    auto run = runToEnd(meetingWith(Json::array({pick(8, "pauseNudges")})));
    ASSERT_TRUE(run);
    const auto closed = entries(*run, "panelClosed");
    ASSERT_FALSE(closed.empty());
    // Closing at 8 s shows that the pause itself closed the nudge, since its countdown would have
    // run until 17 s.
    EXPECT_NEAR(closed[0].t, 8, 1e-3);
    EXPECT_EQ(closed[0].fields["panel"], "start");
    EXPECT_TRUE(scripts(*run, "parlune:record").empty());  // the closed nudge started nothing
    EXPECT_EQ(row(*run, "pauseNudges")->title, nudgePauseTitle(true));
    EXPECT_TRUE(run->desktop().detection().meeting().snoozed(run->desktop().now()));
  }
  {
    auto run = runToEnd(meetingWith(Json::array({pick(46, "pauseNudges")})));
    ASSERT_TRUE(run);
    const auto shown = entries(*run, "panelShown");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].fields["panel"], "ending");
    for (const TraceEntry& c : entries(*run, "panelClosed")) {
      // A close caused by the pause would be traced at 46 s. The bound of 47 s catches that and
      // leaves later closes for other reasons out of the judgement.
      EXPECT_FALSE(c.fields["panel"] == "ending" && c.t < 47) << "closed at " << c.t;
    }
    EXPECT_TRUE(run->desktop().detection().meeting().snoozed(run->desktop().now()));
  }
}

TEST(DesktopMenu, PausingNudgesTwiceResumesAtOnce) {
  // The row is a toggle: the pick at 1 s pauses and the one at 2 s resumes, both before Zoom
  // starts at 4.5 s. The nudge is due at 7 s, so a run of 9 s is long enough to see it, or to see
  // it missing in the paused run below.
  auto run = runToEnd(baseScenario(Json::array({pick(1, "pauseNudges"), pick(2, "pauseNudges"), zoomAudio(4.5)}), 9));
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->desktop().detection().meeting().snoozed(run->desktop().now()));
  EXPECT_EQ(row(*run, "pauseNudges")->title, nudgePauseTitle(false));
  ASSERT_EQ(entries(*run, "panelShown").size(), 1u);  // the meeting is nudged as usual

  // A pause lasts one hour.
  auto paused = runToEnd(baseScenario(Json::array({pick(1, "pauseNudges"), zoomAudio(4.5)}), 9));
  ASSERT_TRUE(paused);
  EXPECT_TRUE(entries(*paused, "panelShown").empty());
  // The end of the pause is an absolute time on the simulated clock: the start, plus 1 s for the
  // moment of the pick, plus 3600 s.
  EXPECT_NEAR(paused->desktop().detection().meeting().snoozedUntil, SimPlatform::defaultStart + 1 + 3600, 1e-6);
}

TEST(DesktopStatusIcon, FollowsTheRecordingAndAReadyResult) {
  auto started = ScenarioRun::start(baseScenario(Json::array(), 1));
  ASSERT_TRUE(started.ok());
  // The desktop reference below points into this run, so the run has to stay alive for the rest of
  // the test.
  std::unique_ptr<ScenarioRun> run = std::move(started).value();
  ParluneDesktop& desktop = run->desktop();
  struct Step {
    std::function<void()> change;
    std::string icon;
    std::string label;
  };
  // Changes the recorder picture as a whole.
  const auto change = [&](const std::function<void(CaptureFields&)>& edit) {
    // Edits a copy of the current picture and restores it whole, so fields an edit leaves alone
    // keep the values of earlier steps.
    CaptureFields picture = desktop.capture();
    edit(picture);
    desktop.recorder().restore(std::move(picture));
  };
  // The steps build on each other and their order matters. Pausing sets only capturePaused because
  // captureRecording is still true from before, and the step to the ready icon has to clear both.
  // Moving the elapsed time from 727 to 728 must leave the look as it was.
  const Step steps[] = {
      {[] {}, "parlune-idle", "Parlune"},
      {[&] {
         change([](CaptureFields& f) {
           f.captureRecording = true;
           f.captureElapsed = 727;
         });
       },
       "parlune-recording", "Parlune, recording"},
      {[&] { change([](CaptureFields& f) { f.captureElapsed = 728; }); }, "parlune-recording", "Parlune, recording"},
      {[&] { change([](CaptureFields& f) { f.capturePaused = true; }); }, "parlune-paused",
       "Parlune, recording paused"},
      {[&] {
         change([](CaptureFields& f) {
           f.captureRecording = false;
           f.capturePaused = false;
         });
         desktop.mainWindow().state().resultReady = true;
       },
       "parlune-ready", "Parlune, result ready"},
      {[&] { desktop.mainWindow().state().resultReady = false; }, "parlune-idle", "Parlune"},
  };
  for (const Step& step : steps) {
    step.change();
    // The fields are changed directly here, so the icon is brought up to date by hand before it is
    // compared.
    desktop.updateStatusIcon();
    EXPECT_EQ(run->sim().statusItem.icon, step.icon);
    ASSERT_TRUE(desktop.tray().look());
    EXPECT_EQ(desktop.tray().look()->label, step.label);
  }
  // One picture for each change of look, none for a look that stayed.
  std::vector<std::string> shown;
  // Six steps leave five pictures: the step that only moves the elapsed time adds none, and
  // neither launch nor the first step repeats the idle icon.
  for (const TraceEntry& e : run->trace().ofKind("statusIcon")) shown.push_back(e.fields["name"]);
  EXPECT_EQ(shown, (std::vector<std::string>{"parlune-idle", "parlune-recording", "parlune-paused", "parlune-ready",
                                             "parlune-idle"}));
}

TEST(DesktopStatusIcon, ALocalTestBuildIsTintedAndSaysSo) {
  // This scenario is written out in full instead of starting from baseScenario, so it has to mark
  // the menu bar intro as shown itself.
  auto run = runToEnd(Json{{"configuration",
                            {{"bundleIdentifier", "app.parlune.desktop.localkit"},
                             {"accountOrigin", "http://127.0.0.1:8123"},
                             {"version", "1.4.0"}}},
                           {"settings", {{"menuBarIntroShown", true}}},
                           {"steps", Json::array()},
                           {"until", 1}});
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->desktop().config.localTestBuild);
  EXPECT_EQ(run->sim().statusItem.icon, "parlune-idle-local-test");
  const auto menus = entries(*run, "menu");
  ASSERT_EQ(menus.size(), 1u);
  // In a local test build the localTest row comes first, where the ordinary menu begins with the
  // status row.
  EXPECT_EQ(menus[0].fields["entries"][0]["id"], "localTest");
  EXPECT_EQ(menus[0].fields["entries"][0]["title"], "Parlune · local test");
  ASSERT_TRUE(run->desktop().tray().look());
  EXPECT_EQ(run->desktop().tray().look()->label, "Parlune local test");
}

}  // namespace
}  // namespace parlune::testing
