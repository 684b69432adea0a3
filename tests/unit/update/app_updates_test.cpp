/*
 * Checks when the app looks for a newer build of itself, when it offers one and what each answer
 * leads to. The simulated HTTP responder returns whatever answer holds, simulated time sets off
 * the scheduled checks, and offers are counted from the alerts in the trace. Accepting an offer
 * starts the updater or opens the download in the browser, depending on the plan, while Later
 * stores the build as dismissed. A manual check that finds nothing newer is passed to the host's
 * workspace check, which FakeHost counts.
 */
#include "main/app_updates.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

const char* manifestAddress = "https://updates.parlune.app/desktop/manifest.json";

// By default the host is idle and its window is key, the state in which an offer may appear at
// once; tests change one flag at a time to hold it back.
struct FakeHost : AppUpdatesHost {
  bool appUpdateBusy() const override { return busy; }
  bool mainWindowIsKey() const override { return key; }
  void checkWorkspaceUpdates() override { ++workspaceChecks; }
  bool busy = false;
  bool key = true;
  int workspaceChecks = 0;
};

// The running copy is 1.3 (41), so a published 42 counts as newer and 41 does not.
Json bundleInfo(bool withManifest = true) {
  Json info = {
      {"CFBundleIdentifier", "app.parlune.desktop"}, {"CFBundleShortVersionString", "1.3"}, {"CFBundleVersion", "41"}};
  if (withManifest) info["ParluneUpdateManifest"] = manifestAddress;
  return info;
}

class Checks : public ::testing::Test {
 protected:
  // The bundle's contents are fixed when sim is constructed, so the choice to leave out the
  // manifest address has to come in as a constructor argument.
  explicit Checks(bool withManifest = true) : sim(SimPlatform::defaultStart, bundleInfo(withManifest)) {
    sim.http.responder = [this](const HttpRequest& request) -> std::optional<HttpResponse> {
      ++fetches;
      EXPECT_EQ(request.url.string(), manifestAddress);
      EXPECT_EQ(request.timeoutSeconds, 15);
      // Read at the time of each request, so publish() or a new answer takes effect from the next
      // fetch.
      return answer;
    };
    updates = std::make_unique<AppUpdates>(AppUpdates::Services{sim.loop, sim.http, sim.preferences, sim.alerts,
                                                                sim.urls, sim.app, sim.statusItem, sim.appUpdates},
                                           sim.bundle, host);
  }
  void publish(int build) {
    answer = HttpResponse{
        200, Json{{"build", build}, {"url", "https://updates.parlune.app/P.zip"}, {"version", "1.4"}}.dump(), ""};
  }
  std::vector<TraceEntry> offers() const {
    std::vector<TraceEntry> out;
    for (const auto& e : sim.trace.ofKind("alert")) {
      // Filters by title, so other alerts are not counted as offers.
      if (e.fields["message"] == "A new version of Parlune is ready") out.push_back(e);
    }
    return out;
  }

  SimPlatform sim;
  FakeHost host;
  // Until a test publishes a build, each check fails with this 404.
  HttpResponse answer{404, "", ""};
  int fetches = 0;
  std::unique_ptr<AppUpdates> updates;
};

TEST_F(Checks, FirstCheckAfter30SecondsThenEverySixHours) {
  updates->scheduleAppUpdateChecks();
  sim.advance(29.9);
  EXPECT_EQ(fetches, 0);
  sim.advance(0.2);
  EXPECT_EQ(fetches, 1);
  // The clock stands at 30.1 s and the second check is due at 21630 s. This step reaches 21629.1
  // s, the next 21631.1 s, and the two further periods add the third and fourth fetches.
  sim.advance(21600 - 1);
  EXPECT_EQ(fetches, 1);
  sim.advance(2);
  EXPECT_EQ(fetches, 2);
  sim.advance(21600 * 2);
  EXPECT_EQ(fetches, 4);
  // A failed check is silent.
  EXPECT_TRUE(sim.trace.ofKind("alert").empty());
  EXPECT_EQ(host.workspaceChecks, 0);
}

TEST_F(Checks, ANewerBuildRetitlesTheMenuAndAsksOnce) {
  publish(42);
  updates->scheduleAppUpdateChecks();
  sim.advance(31);
  auto rows = sim.trace.ofKind("menuEntry");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().fields["id"], "appUpdate");
  EXPECT_EQ(rows.back().fields["title"], "Update available: 1.4 (42)\u2026");
  EXPECT_EQ(rows.back().fields["visible"], true);
  auto asked = offers();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fields["detail"],
            "You have 1.3 (41). Parlune 1.4 (42) will download and install, then reopen. You stay signed in.");
  EXPECT_EQ(asked[0].fields["buttons"], Json::array({"Update", "Later"}));
  sim.alerts.answer(1);  // Later
  EXPECT_EQ(sim.preferences.integerForKey("appUpdateDismissedBuild"), 42);
  // Later automatic checks leave 42 alone, a manual one asks again, 43 asks.
  sim.advance(21600);
  EXPECT_EQ(offers().size(), 1u);
  updates->checkForUpdates();
  sim.advance(1);
  EXPECT_EQ(offers().size(), 2u);
  sim.alerts.answer(1);
  publish(43);
  sim.advance(21600);
  EXPECT_EQ(offers().size(), 3u);
}

TEST_F(Checks, AnOfferDuringARecordingWaitsForTheWindowToBecomeKey) {
  publish(42);
  host.busy = true;
  updates->checkAppUpdate(false);
  sim.advance(1);
  EXPECT_TRUE(offers().empty());
  updates->askWaitingAppUpdate();  // still recording
  sim.advance(1);
  EXPECT_TRUE(offers().empty());
  host.busy = false;
  // The recording is over but the window is not key, which must hold the offer back just as well.
  host.key = false;
  updates->checkAppUpdate(false);
  sim.advance(1);
  EXPECT_TRUE(offers().empty());
  host.key = true;
  updates->askWaitingAppUpdate();
  sim.advance(1);
  EXPECT_EQ(offers().size(), 1u);
  sim.alerts.answer(0);  // Update: the plan installs, so the updater starts
  sim.advance(0.1);
  EXPECT_NE(updates->updater(), nullptr);
  // Asked once per run: becoming key again does not ask again.
  updates->askWaitingAppUpdate();
  sim.advance(1);
  EXPECT_EQ(offers().size(), 1u);
}

TEST_F(Checks, ABrowserPlanOpensTheDownload) {
  publish(42);
  // Makes the plan a browser one, so accepting opens the published address and no updater is
  // created.
  sim.appUpdates.readOnly = true;
  updates->checkForUpdates();
  sim.advance(1);
  auto asked = offers();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].fields["detail"].get<std::string>().find("Parlune can update itself only from Applications."),
            std::string::npos);
  sim.alerts.answer(0);
  auto opened = sim.trace.ofKind("openURL");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fields["url"], "https://updates.parlune.app/P.zip");
  EXPECT_EQ(updates->updater(), nullptr);
}

TEST_F(Checks, AManualCheckWithNothingNewerGoesToTheWorkspace) {
  // The published build equals the installed one, so it is not an update.
  publish(41);
  updates->checkForUpdates();
  sim.advance(1);
  EXPECT_EQ(host.workspaceChecks, 1);
  EXPECT_TRUE(offers().empty());
  // A release found earlier stays on offer through a failed check.
  publish(42);
  updates->checkAppUpdate(false);
  sim.advance(1);
  sim.alerts.answer(1);
  answer = HttpResponse{500, "", ""};
  // Asking directly shows the offer again although 42 was just dismissed, and the 500 answer does
  // not erase the release already found.
  updates->offerAppUpdate();
  sim.advance(1);
  EXPECT_EQ(offers().size(), 2u);
  EXPECT_EQ(updates->appUpdate()->build, 42);
}

class NoManifest : public Checks {
 protected:
  NoManifest() : Checks(false) {}
};

TEST_F(NoManifest, NoChecksAndTheMenuGoesStraightToTheWorkspace) {
  updates->scheduleAppUpdateChecks();
  // Long enough for five scheduled checks, at 30, 21630, 43230, 64830 and 86430 s, had there been
  // a manifest address.
  sim.advance(100000);
  EXPECT_EQ(fetches, 0);
  updates->checkForUpdates();
  EXPECT_EQ(host.workspaceChecks, 1);
  updates->offerAppUpdate();
  EXPECT_EQ(host.workspaceChecks, 2);
  EXPECT_EQ(updates->appVersion(), "1.3 (41)");
}

}  // namespace
}  // namespace parlune
