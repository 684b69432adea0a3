// The window's menu on the controller: installed at launch with the main
// menu's commands, and each command, chosen in the menu or by its key while
// the window has the focus, reaching what the main menu does.
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "scenario_fixture.h"
#include "window/page_reload.h"

namespace parlune::testing {
namespace {

Json at(double t, const std::string& action, const Json& value) { return Json{{"at", t}, {action, value}}; }
// The window is brought forward from the status menu (and so has the focus).
Json openWindow(double t) { return at(t, "menuItem", "open"); }

bool logged(const ScenarioRun& run, const std::string& message) {
  return !entries(run, "log", "message", message).empty();
}

TEST(DesktopWindowMenu, InstalledOnceAtLaunchWithTheCommandsAndTheirKeys) {
  auto run = runToEnd(baseScenario(Json::array(), 1));
  ASSERT_TRUE(run);
  const auto menus = entries(*run, "windowMenu");
  ASSERT_EQ(menus.size(), 1u);
  std::map<std::string, std::string> keys;
  for (const WindowMenuEntry& e : run->sim().window.menu) {
    if (!e.separator && e.role == WindowMenuRole::command) keys[e.id] = e.accelerator;
  }
  const std::map<std::string, std::string> expected = {
      {"closeWindow", "Ctrl+W"}, {"reload", "Ctrl+R"}, {"meetingPreferences", ""},
      {"account", "Ctrl+,"},     {"openBrowser", ""},  {"quit", "Ctrl+Q"},
  };
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(run->sim().window.menu, windowMenuEntries(applicationMainMenu()));
}

TEST(DesktopWindowMenu, CommandsReachTheirActions) {
  struct Case {
    std::string name;
    Json steps;  // after the window came forward at 1 s
    std::function<void(ScenarioRun&)> check;
  };
  const Case cases[] = {
      {"Ctrl+W hides the window as its close button does", Json::array({at(2, "windowKey", "Ctrl+W")}),
       [](ScenarioRun& r) {
         EXPECT_FALSE(r.sim().window.isVisible());
         EXPECT_TRUE(logged(r, "Window hidden: close button or Cmd-W"));
         EXPECT_FALSE(r.sim().app.terminated);
         EXPECT_FALSE(r.desktop().mainWindow().state().visible);
       }},
      {"Close Window from the menu", Json::array({at(2, "windowMenu", "closeWindow")}),
       [](ScenarioRun& r) {
         EXPECT_FALSE(r.sim().window.isVisible());
         EXPECT_TRUE(logged(r, "Window hidden: close button or Cmd-W"));
       }},
      {"Ctrl+Q quits at once with nothing open", Json::array({at(2, "windowKey", "Ctrl+Q")}),
       [](ScenarioRun& r) {
         EXPECT_TRUE(r.sim().app.terminated);
         EXPECT_TRUE(entries(r, "alert").empty());
       }},
      {"Ctrl+Q asks first while a take runs",
       Json::array(
           {recorderReport(2, {{"busy", true}, {"recording", true}, {"live", true}}), at(3, "windowKey", "Ctrl+Q")}),
       [](ScenarioRun& r) {
         EXPECT_FALSE(r.sim().app.terminated);
         const auto alerts = entries(r, "alert");
         ASSERT_EQ(alerts.size(), 1u);
         EXPECT_EQ(alerts[0].fields["message"], "A recording is in progress.");
       }},
      {"Ctrl+R asks before reloading the page", Json::array({at(2, "windowKey", "Ctrl+R")}),
       [](ScenarioRun& r) {
         const auto alerts = entries(r, "alert");
         ASSERT_EQ(alerts.size(), 1u);
         EXPECT_EQ(alerts[0].fields["message"], reloadTitle);
         EXPECT_TRUE(r.sim().window.isVisible());
       }},
      {"Reload from the menu, confirmed, loads the page again",
       Json::array({at(2, "windowMenu", "reload"), at(3, "alert", 0)}),
       [](ScenarioRun& r) {
         EXPECT_EQ(entries(r, "alert").size(), 1u);
         const auto loads = entries(r, "load");
         ASSERT_FALSE(loads.empty());
         EXPECT_GT(loads.back().t, 3 - 1e-6);
       }},
      {"Ctrl+, opens the account page", Json::array({at(2, "windowKey", "Ctrl+,")}),
       [](ScenarioRun& r) {
         const auto loads = entries(r, "load");
         ASSERT_FALSE(loads.empty());
         EXPECT_NE(loads.back().fields["url"].get<std::string>().find("/app#settings"), std::string::npos);
       }},
      {"Meeting preferences from the menu", Json::array({at(2, "windowMenu", "meetingPreferences")}),
       [](ScenarioRun& r) { EXPECT_FALSE(entries(r, "preferencesWindow").empty()); }},
      {"Copy is left to the focused view", Json::array({at(2, "windowMenu", "copy")}),
       [](ScenarioRun& r) {
         EXPECT_EQ(entries(r, "windowEdit", "id", "copy").size(), 1u);
         EXPECT_TRUE(r.sim().window.isVisible());
         EXPECT_TRUE(entries(r, "alert").empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json steps = Json::array({openWindow(1)});
    for (const Json& s : c.steps) steps.push_back(s);
    auto run = runToEnd(baseScenario(steps, 5));
    ASSERT_TRUE(run);
    c.check(*run);
  }
}

// The keys belong to the window: without the focus they do nothing, and
// the editing keys stay with the focused view.
TEST(DesktopWindowMenu, KeysDoNothingWithoutTheFocus) {
  auto hidden = runToEnd(baseScenario(Json::array({at(2, "windowKey", "Ctrl+Q"), at(2.5, "windowKey", "Ctrl+R")}), 4));
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->sim().app.terminated);
  EXPECT_TRUE(entries(*hidden, "alert").empty());

  auto editing = runToEnd(baseScenario(Json::array({openWindow(1), at(2, "windowKey", "Ctrl+C")}), 4));
  ASSERT_TRUE(editing);
  EXPECT_TRUE(entries(*editing, "windowEdit").empty());
  EXPECT_TRUE(editing->sim().window.isVisible());
}

}  // namespace
}  // namespace parlune::testing
