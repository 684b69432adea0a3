/*
 * Drives one update at a time through the simulated platform and judges it by the trace it leaves:
 * downloads, unpacking, installs, window lines, alerts and log lines. A test first sets the faults
 * it wants on sim.appUpdates, then calls start(), moves simulated time with sim.advance and reads
 * the trace. The two callbacks tell the outcomes apart: relaunched receives a path after a
 * successful install, while endedCalls counts updates that stopped without one. The plan test at
 * the end needs no simulator, because AppUpdater::plan is called with plain values.
 */
#include "update/app_updater.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

// The install destination and the path handed to the relaunch callback are both compared with this
// value, so the new copy must replace the old one in place.
const std::string installed = "/home/user/Applications/Parlune.app";

class Updater : public ::testing::Test {
 protected:
  // Each call builds a new updater, which lets one test run several updates over the same
  // simulator. The callbacks read the fixture's members when they are called, so a test can change
  // busy while an update is under way.
  void start() {
    AppUpdater::Services services{sim.appUpdates,
                                  sim.loop,
                                  sim.alerts,
                                  sim.urls,
                                  sim.app,
                                  std::string("app.parlune.desktop"),
                                  [this](const std::string& app) { relaunched = app; }};
    updater = std::make_unique<AppUpdater>(
        services, manifest, installed, [this] { return busy; }, [this] { ++endedCalls; });
    updater->start();
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& e : sim.trace.ofKind("log")) lines.push_back(e.fields["message"].get<std::string>());
    return lines;
  }
  std::vector<std::string> windowLines() const {
    std::vector<std::string> lines;
    for (const auto& e : sim.trace.ofKind("updateWindow")) lines.push_back(e.fields["line"].get<std::string>());
    return lines;
  }
  // The one alert shown, answered with OK.
  Json noticeShown() {
    auto alerts = sim.trace.ofKind("alert");
    EXPECT_EQ(alerts.size(), 1u);
    sim.alerts.answer(0);
    // With no alert in the trace this returns a null Json, so the caller's comparison fails as an
    // ordinary expectation and back() is not called on an empty vector.
    return alerts.empty() ? Json() : alerts.back().fields;
  }
  std::size_t browserOpens() const { return sim.trace.ofKind("openURL").size(); }

  // Declared before updater so that it is destroyed after it: the updater is built on this
  // simulator's parts.
  SimPlatform sim;
  // The expected texts come from these values: version 1.4 and build 42 give "Parlune 1.4 (42)",
  // and the signature's address is this one with ".sig" added.
  AppUpdateManifest manifest{42, "1.4", *Url::parse("https://updates.parlune.app/Parlune-1.4-42.zip")};
  std::unique_ptr<AppUpdater> updater;
  bool busy = false;
  int endedCalls = 0;
  std::optional<std::string> relaunched;
};

TEST_F(Updater, DownloadsChecksInstallsAndReopens) {
  start();
  sim.advance(10);
  EXPECT_EQ(relaunched, installed);
  EXPECT_EQ(endedCalls, 0);
  auto downloads = sim.trace.ofKind("updateDownload");
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].fields["url"], "https://updates.parlune.app/Parlune-1.4-42.zip");
  EXPECT_EQ(downloads[1].fields["url"], "https://updates.parlune.app/Parlune-1.4-42.zip.sig");
  auto unpack = sim.trace.ofKind("updateUnpack");
  ASSERT_EQ(unpack.size(), 1u);
  EXPECT_EQ(unpack[0].fields["requirement"], "key id \"ABCDE12345\"");
  auto install = sim.trace.ofKind("updateInstall");
  ASSERT_EQ(install.size(), 1u);
  EXPECT_EQ(install[0].fields["destination"], installed);
  EXPECT_EQ(install[0].fields["build"], 42);
  EXPECT_EQ(install[0].fields["administrator"], false);
  EXPECT_EQ(windowLines(),
            (std::vector<std::string>{"Downloading Parlune 1.4 (42)\u2026", "Downloading Parlune 1.4 (42)\u2026 50%",
                                      "Downloading Parlune 1.4 (42)\u2026 100%", "Installing\u2026"}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Update: downloading build 42", "Updated to build 42; reopening"}));
  // Removed before the process ends, not left to a background task.
  auto removed = sim.trace.ofKind("updateRemoveFolder");
  ASSERT_EQ(removed.size(), 1u);
  // A missing "now" field reads as false here, so the expectation fails instead of the lookup
  // throwing.
  EXPECT_EQ(removed[0].fields.value("now", false), true);
  EXPECT_TRUE(updater->finished());
  EXPECT_TRUE(sim.trace.ofKind("alert").empty());
}

TEST_F(Updater, EachRefusalEndsInItsNoticeAndLogLine) {
  // An empty log skips the log check for that case. The title is matched exactly, and opensBrowser
  // says whether answering the notice with OK must lead to one opened address.
  struct Case {
    const char* what;
    std::function<void(SimAppUpdates&)> setUp;
    std::string log;
    std::string title;
    bool opensBrowser;
  };
  const std::string wasnt = "The download wasn\u2019t Parlune 1.4 (42)";
  const Case cases[] = {
      {"no work folder", [](SimAppUpdates& s) { s.workFolderWorks = false; }, "", "Couldn\u2019t download the update",
       false},
      {"download failed",
       [](SimAppUpdates& s) { s.downloadSaves = [](const Url& u) { return !u.string().ends_with(".zip"); }; },
       "Update: the download failed", "Couldn\u2019t download the update", false},
      {"no signature file",
       [](SimAppUpdates& s) { s.downloadSaves = [](const Url& u) { return !u.string().ends_with(".sig"); }; },
       "Update refused: signature", "The download\u2019s signature didn\u2019t check out", false},
      {"archive signature wrong",
       [](SimAppUpdates& s) { s.unpacked = [](const std::string&) { return AppUpdateUnpacked{}; }; },
       "Update refused: signature", "The download\u2019s signature didn\u2019t check out", false},
      {"two apps",
       [](SimAppUpdates& s) {
         // The identifier and build are left empty, yet the expected reason is notOneApp: the
         // number of apps has to be judged before the identifier.
         s.unpacked = [](const std::string&) {
           return AppUpdateUnpacked{true, {{"Other.app", "Parlune.app"}, {}, {}, {}}, ""};
         };
       },
       "Update refused: notOneApp", wasnt, true},
      {"another app", [](SimAppUpdates& s) { s.unpackedBundleID = "com.other"; }, "Update refused: otherApp", wasnt,
       true},
      {"another build", [](SimAppUpdates& s) { s.unpackedBuild = "43"; }, "Update refused: otherBuild", wasnt, true},
      {"folder signature",
       [](SimAppUpdates& s) {
         // The single app, its identifier and build 42 all match the manifest, which leaves the
         // false last field as the reason for refusal.
         s.unpacked = [](const std::string&) {
           return AppUpdateUnpacked{true, {{"Parlune.app"}, "app.parlune.desktop", "42", false}, ""};
         };
       },
       "Update refused: signature", "The download\u2019s signature didn\u2019t check out", false},
      {"install failed", [](SimAppUpdates& s) { s.installOutcomes = {AppUpdateInstallOutcome::failed}; },
       "Update: the new copy could not be put in place", "Couldn\u2019t install the update", true},
      {"no permission, no administrator",
       [](SimAppUpdates& s) {
         // Outcomes are used in order, one for each install attempt: the first lacks permission,
         // and the second, made as administrator, fails.
         s.installOutcomes = {AppUpdateInstallOutcome::noPermission, AppUpdateInstallOutcome::failed};
       },
       "Update: the new copy could not be put in place", "Couldn\u2019t install the update", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The trace and the callback results are emptied so that the counts below belong to this case
    // alone.
    sim.trace.clear();
    endedCalls = 0;
    relaunched.reset();
    // The cases share one simulator, so each fault is put back before the next setUp. The install
    // outcomes are not among these resets, and the cases that set them stand last in the table.
    sim.appUpdates.workFolderWorks = true;
    sim.appUpdates.downloadSaves = nullptr;
    sim.appUpdates.unpacked = nullptr;
    sim.appUpdates.unpackedBuild = "42";
    sim.appUpdates.unpackedBundleID = "app.parlune.desktop";
    c.setUp(sim.appUpdates);
    start();
    sim.advance(10);
    EXPECT_FALSE(relaunched);
    EXPECT_EQ(endedCalls, 1);
    if (!c.log.empty()) {
      auto lines = logLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end());
    }
    Json alert = noticeShown();
    EXPECT_EQ(alert["message"], c.title);
    sim.advance(1);
    EXPECT_EQ(browserOpens(), c.opensBrowser ? 1u : 0u);
    EXPECT_FALSE(sim.appUpdates.windowShown());
    // Without a work folder there is nothing to remove; in the other cases it must be removed
    // exactly once, even though the update was refused.
    if (sim.appUpdates.workFolderWorks) {
      EXPECT_EQ(sim.trace.ofKind("updateRemoveFolder").size(), 1u);
    }
    // Assigning in start() would build the next updater before destroying this one, so the old one
    // is ended here first.
    updater.reset();
  }
}

TEST_F(Updater, NoPermissionAsksForAnAdministrator) {
  sim.appUpdates.installOutcomes = {AppUpdateInstallOutcome::noPermission, AppUpdateInstallOutcome::installed};
  start();
  sim.advance(10);
  auto installs = sim.trace.ofKind("updateInstall");
  ASSERT_EQ(installs.size(), 2u);
  // The retry differs from the first attempt by asking for administrator rights, and its success
  // leads to the usual relaunch.
  EXPECT_EQ(installs[1].fields["administrator"], true);
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Update: no write access, asking for an administrator"), lines.end());
  EXPECT_EQ(relaunched, installed);
}

TEST_F(Updater, AFailedRestoreIsNeverReportedAsNothingChanged) {
  sim.appUpdates.installOutcomes = {AppUpdateInstallOutcome::restoreFailed};
  start();
  sim.advance(10);
  Json alert = noticeShown();
  // After a failed restore the old copy may not be back in place, so the notice must not carry
  // this reassurance.
  EXPECT_EQ(alert["detail"].get<std::string>().find("Nothing changed"), std::string::npos);
}

TEST_F(Updater, WaitsWhileARecordingRunsThenInstalls) {
  busy = true;
  start();
  sim.advance(5);
  EXPECT_TRUE(sim.trace.ofKind("updateInstall").empty());
  EXPECT_EQ(sim.appUpdates.windowLine(), "Parlune will update when your recording ends.");
  EXPECT_TRUE(sim.appUpdates.cancelEnabled());
  auto waiting = sim.trace.ofKind("updateWindow");
  // The download is already complete at this point; only the install is held back, and cancelling
  // stays possible until it begins.
  EXPECT_EQ(waiting.back().fields["fraction"], 1.0);
  busy = false;
  sim.advance(3);
  EXPECT_EQ(sim.trace.ofKind("updateInstall").size(), 1u);
  EXPECT_FALSE(sim.appUpdates.cancelEnabled());
  EXPECT_EQ(relaunched, installed);
  auto lines = logLines();
  // The wait is logged once for its whole length.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Update: waiting for the recording to end"), 1);
}

TEST_F(Updater, CancelDuringTheDownloadDropsItAndIgnoresLateEvents) {
  start();
  // Stops partway through the download, so that there is still a transfer to cancel.
  sim.advance(0.6);
  sim.appUpdates.pressCancel();
  EXPECT_TRUE(updater->finished());
  EXPECT_EQ(endedCalls, 1);
  EXPECT_EQ(sim.appUpdates.downloadsCancelled(), 1);
  EXPECT_FALSE(sim.appUpdates.windowShown());
  EXPECT_EQ(sim.trace.ofKind("updateRemoveFolder").size(), 1u);
  // Gives events of the dropped download ample time to arrive; they must cause neither unpacking
  // nor an alert.
  sim.advance(10);
  EXPECT_TRUE(sim.trace.ofKind("updateUnpack").empty());
  EXPECT_TRUE(sim.trace.ofKind("alert").empty());
  auto lines = logLines();
  EXPECT_EQ(lines.back(), "Update cancelled");
  // Pressing again changes nothing.
  sim.appUpdates.pressCancel();
  EXPECT_EQ(endedCalls, 1);
}

// With both the path and the signing identity missing, unsigned_ is reported rather than
// moveFirst. An unknown last argument is not taken as false: the same path and identity that
// install with false go to the browser with nullopt.
TEST(AppUpdaterPlan, OutsideAFolderTheCopyMustBeInstalledFirst) {
  EXPECT_EQ(AppUpdater::plan(std::nullopt, "ABCDE12345", false), AppUpdatePlan::browser(AppUpdateProblem::moveFirst));
  EXPECT_EQ(AppUpdater::plan(std::nullopt, std::nullopt, false), AppUpdatePlan::browser(AppUpdateProblem::unsigned_));
  EXPECT_EQ(AppUpdater::plan(installed, "ABCDE12345", false), AppUpdatePlan::install(installed));
  EXPECT_EQ(AppUpdater::plan(installed, "ABCDE12345", std::nullopt),
            AppUpdatePlan::browser(AppUpdateProblem::moveFirst));
}

}  // namespace
}  // namespace parlune
