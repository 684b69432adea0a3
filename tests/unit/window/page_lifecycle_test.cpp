// The controller's window and page lifecycle on the simulated platform:
// retries after failed loads, the start watchdog, recovery after the web
// content process ended, the local server's health checks, the Reload
// command and closing the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "localserver/local_server.h"
#include "main/config.h"
#include "main/parlune_desktop.h"
#include "platform/sim/sim_platform.h"

namespace parlune {
namespace {

// The local server's data folder, its secret file (when `secret` is given)
// and whether its listener belongs to this user.
void setUpLocalServer(SimPlatform& sim, const std::optional<std::string>& secret, bool ours) {
  sim.environment.set("BRASK_DATA_DIR", "/data");
  if (secret) sim.privateFiles.files["/data/launch-secret"] = *secret;
  if (ours) sim.privateFiles.ourPorts.insert(localServerPort);
}

class PageLifecycleTest : public ::testing::Test {
 protected:
  void launch(bool accountMode, bool withLocalServer = false) {
    MapEnvironment configEnv;
    if (accountMode) configEnv.set(accountOriginVariable, "https://parlune.example");
    JsonBundleInfo bundle(Json{{"CFBundleIdentifier", "app.parlune.desktop"}, {"ParluneWorkspace", "/workspace"}});
    if (withLocalServer) setUpLocalServer(sim, secret, true);
    desktop = std::make_unique<ParluneDesktop>(sim.platform(), resolveConfiguration(configEnv, bundle));
    desktop->applicationDidFinishLaunching();
  }
  std::size_t loads() const { return sim.trace.ofKind("load").size(); }
  std::size_t healthChecks() const {
    std::size_t n = 0;
    for (const TraceEntry& e : sim.trace.ofKind("http")) {
      if (e.fields.dump().find("api/health") != std::string::npos) ++n;
    }
    return n;
  }

  SimPlatform sim{SimPlatform::defaultStart,
                  Json{{"CFBundleIdentifier", "app.parlune.desktop"}, {"ParluneWorkspace", "/workspace"}}};
  std::optional<std::string> secret;
  // Declared last and so destroyed first: it holds pointers to the fakes above, which must outlive
  // it.
  std::unique_ptr<ParluneDesktop> desktop;
};

TEST_F(PageLifecycleTest, FailedLoadsRetryWithBackoffAndACancelledOneChangesNothing) {
  launch(true);
  sim.advance(1);
  ASSERT_TRUE(desktop->page().loaded());
  const std::size_t before = loads();

  desktop->pageLoadFailed(WebLoadError{urlLoadingErrorDomain, loadCancelledCode, ""}, true);
  EXPECT_TRUE(desktop->page().loaded());
  EXPECT_EQ(desktop->page().reload(), PageReload{});

  desktop->pageLoadFailed(WebLoadError{urlLoadingErrorDomain, -1004, ""}, true);
  EXPECT_FALSE(desktop->page().loaded());
  EXPECT_EQ(sim.window.statusText, pageUnreachableLabel);
  EXPECT_TRUE(desktop->pageUnreachable());
  // A second failure before the retry: the retry now waits 10 seconds.
  desktop->pageLoadFailed(WebLoadError{urlLoadingErrorDomain, -1004, ""}, false);
  sim.advance(9.9);
  EXPECT_EQ(loads(), before);
  sim.advance(0.2);
  EXPECT_EQ(loads(), before + 1);

  // The retry finishes, which resets the backoff.
  sim.advance(1);
  EXPECT_TRUE(desktop->page().loaded());
  EXPECT_EQ(desktop->page().reload().failures, 0);
}

TEST_F(PageLifecycleTest, AFailureThatIsNotRetryableStopsUntilTheUserOpensTheWindow) {
  launch(true);
  sim.advance(1);
  sim.web.loadSeconds.reset();
  const std::size_t before = loads();
  desktop->pageLoadFailed(WebLoadError{policyErrorDomain, loadInterruptedByPolicyCode, ""}, false);
  EXPECT_EQ(sim.window.statusText, pageStoppedLine);
  EXPECT_TRUE(desktop->pageStopped());
  // Ten minutes is longer than the largest backoff of 300 seconds, so a retry that was still
  // scheduled would have fired by now.
  sim.advance(600);
  EXPECT_EQ(loads(), before);
  desktop->showWindow();  // a page that is not loaded reconnects
  EXPECT_EQ(loads(), before + 1);
}

TEST_F(PageLifecycleTest, ALoadThatBecameADownloadEndsLikeACancelledOne) {
  launch(true);
  sim.advance(1);
  sim.web.loadSeconds.reset();
  const std::size_t before = loads();
  WebLoadError download{policyErrorDomain, loadInterruptedByPolicyCode, "Frame load interrupted by policy change"};
  download.becameDownload = true;
  desktop->pageLoadFailed(download, true);
  EXPECT_TRUE(desktop->page().loaded());
  EXPECT_EQ(desktop->page().reload(), PageReload{});
  EXPECT_FALSE(desktop->pageStopped());
  EXPECT_NE(sim.window.statusText, pageStoppedLine);
  EXPECT_NE(sim.window.statusText, pageUnreachableLabel);
  sim.advance(6);  // past the first retry a failure would have had
  EXPECT_EQ(loads(), before);
}

TEST_F(PageLifecycleTest, ALoadedPageThatNeverAnnouncesItsAccountIsRestarted) {
  launch(true);
  sim.advance(1);
  const std::size_t before = loads();
  sim.advance(pageStartSeconds);
  bool startingShown = false;
  for (const TraceEntry& e : sim.trace.ofKind("statusText")) startingShown |= e.fields["text"] == pageStartingLine;
  EXPECT_TRUE(startingShown);
  EXPECT_EQ(loads(), before + 1);  // at once the first time
  sim.advance(1);                  // the reload finishes and arms the watchdog again
  sim.advance(pageStartSeconds);
  EXPECT_EQ(loads(), before + 1);  // the second restart waits 5 seconds
  sim.advance(5.1);
  EXPECT_EQ(loads(), before + 2);

  // The page announces itself: the watchdog stops and the line goes.
  desktop->page().adoptScope(DesktopAccountScope{});
  desktop->watchdogPageStarted();
  EXPECT_FALSE(desktop->page().reload().notStarted());
  sim.advance(700);
  EXPECT_EQ(loads(), before + 2);
}

TEST_F(PageLifecycleTest, TheWebProcessEndingDuringARecordingReloadsAndWarns) {
  launch(true);
  sim.advance(1);
  desktop->recorder().apply(RecorderReport{.busy = true, .recording = true});
  const std::size_t before = loads();
  desktop->webContentProcessDidTerminate();
  EXPECT_FALSE(desktop->page().loaded());
  EXPECT_EQ(sim.window.statusText, reopeningLabel);
  EXPECT_EQ(loads(), before + 1);
  ASSERT_TRUE(desktop->page().recoveryMessage());
  EXPECT_EQ(*desktop->page().recoveryMessage(), pageRestartNotice(true));
  EXPECT_TRUE(desktop->detection().meeting().snoozed(sim.loop.now() + 599));
  sim.advance(1);
  EXPECT_TRUE(desktop->page().loaded());
  EXPECT_FALSE(desktop->page().recoveryMessage());  // shown with the finished load
}

TEST_F(PageLifecycleTest, LocalModeStartsTheServerOnceAndUnlocksOnlyWithAPrivateSecret) {
  sim.web.loadSeconds.reset();
  // The server is down for three checks, then healthy.
  int checks = 0;
  sim.http.responder = [&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.url.path() != "/api/health") return std::nullopt;
    ++checks;
    if (checks <= 3) return HttpResponse{std::nullopt, "", "refused"};
    return HttpResponse{200, R"({"status":"ok"})", ""};
  };
  secret = "s3cret";
  launch(false, true);
  sim.advance(10);
  EXPECT_EQ(sim.children.launches.size(), 1u);  // started on the first failed check only
  EXPECT_EQ(desktop->page().attempts(), 3);
  const auto loadsSeen = sim.trace.ofKind("load");
  ASSERT_EQ(loadsSeen.size(), 1u);
  EXPECT_EQ(loadsSeen[0].fields["url"], "http://127.0.0.1:8765/app#parlune-launch=s3cret");
}

TEST_F(PageLifecycleTest, AHealthAnswerFarLargerThanOneIsAFailedCheck) {
  sim.http.responder = [](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.url.path() != "/api/health") return std::nullopt;
    return HttpResponse{200, R"({"status":"ok"})" + std::string(8 * 1024, ' '), ""};
  };
  secret = "s3cret";
  launch(false, true);
  sim.advance(5);
  EXPECT_TRUE(sim.trace.ofKind("load").empty());
  EXPECT_GE(desktop->page().attempts(), 2);
}

TEST_F(PageLifecycleTest, LocalModeWithoutAUsableSecretSaysSoAndLoadsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> secret;
    bool ours;
  };
  for (const Case& c : {Case{.name = "no secret", .secret = std::nullopt, .ours = true},
                        Case{.name = "someone else's listener", .secret = "s3cret", .ours = false}}) {
    SimPlatform fresh;
    setUpLocalServer(fresh, c.secret, c.ours);
    fresh.http.responder = [](const HttpRequest&) -> std::optional<HttpResponse> {
      return HttpResponse{200, R"({"status":"ok"})", ""};
    };
    JsonBundleInfo bundle(Json{{"CFBundleIdentifier", "app.parlune.desktop"}});
    ParluneDesktop d(fresh.platform(), resolveConfiguration(MapEnvironment{}, bundle));
    d.applicationDidFinishLaunching();
    fresh.advance(5);
    EXPECT_EQ(fresh.window.statusText, cannotUnlockLabel) << c.name;
    EXPECT_TRUE(fresh.trace.ofKind("load").empty()) << c.name;
    EXPECT_TRUE(fresh.children.launches.empty()) << c.name;
  }
}

TEST_F(PageLifecycleTest, AfterThirtyFailedChecksTheLabelSaysWaitingAndChecksComeEveryTenSeconds) {
  sim.http.responder = [](const HttpRequest&) -> std::optional<HttpResponse> {
    return HttpResponse{std::nullopt, "", "refused"};
  };
  launch(false, true);
  sim.advance(57);  // checks at 0, 2, ..., 56: 29 failed
  EXPECT_EQ(healthChecks(), 29u);
  EXPECT_NE(sim.window.statusText, waitingForServerLabel);
  sim.advance(2);  // the 30th
  EXPECT_EQ(sim.window.statusText, waitingForServerLabel);
  const std::size_t checks = healthChecks();
  sim.advance(8.5);
  EXPECT_EQ(healthChecks(), checks);
  sim.advance(1);
  EXPECT_EQ(healthChecks(), checks + 1);
  EXPECT_EQ(sim.children.launches.size(), 1u);
}

// The sidebar is measured twice a second while the window shows; while it
// is hidden nothing runs for it, so an idle hidden window wakes the main
// thread only for the 3-second poll and what that poll schedules.
TEST_F(PageLifecycleTest, TheSidebarTimerRunsOnlyWhileTheWindowShows) {
  const auto sidebarReads = [&] {
    return static_cast<std::size_t>(
        std::count(sim.web.scripts.begin(), sim.web.scripts.end(), std::string(sidebarWidthScript)));
  };
  sim.preferences.setBool(true, "menuBarIntroShown");  // a later launch: the menu bar only
  launch(true);
  sim.advance(1);
  ASSERT_FALSE(sim.window.isVisible());
  EXPECT_FALSE(desktop->mainWindow().measuringSidebar());
  const std::uint64_t wakeups = sim.loop.wakeups();
  sim.advance(60);
  EXPECT_LE(sim.loop.wakeups() - wakeups, 60u / 3 * 2) << "wake-ups while hidden and idle";

  desktop->applicationShouldHandleReopen(false);
  ASSERT_TRUE(sim.window.isVisible());
  std::size_t before = sidebarReads();
  sim.advance(2);
  EXPECT_GE(sidebarReads(), before + 3);

  sim.window.userClose();
  ASSERT_FALSE(sim.window.isVisible());
  EXPECT_FALSE(desktop->mainWindow().measuringSidebar());
  before = sidebarReads();
  const std::uint64_t hiddenAgain = sim.loop.wakeups();
  sim.advance(30);
  EXPECT_EQ(sidebarReads(), before);
  EXPECT_LE(sim.loop.wakeups() - hiddenAgain, 30u / 3 * 2);
}

TEST_F(PageLifecycleTest, ReloadAsksFirstAndOnlyTellsWhileARecordingRuns) {
  launch(true);
  sim.advance(1);
  std::size_t before = loads();
  desktop->recorder().apply(RecorderReport{.busy = true, .recording = true});
  desktop->reloadPage();
  auto alerts = sim.trace.ofKind("alert");
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back().fields.dump().find(reloadTitle), std::string::npos);
  EXPECT_NE(alerts.back().fields.dump().find(reloadBusyLine), std::string::npos);
  sim.advance(1);
  EXPECT_EQ(loads(), before);

  desktop->recorder().apply(RecorderReport{});
  desktop->reloadPage();
  alerts = sim.trace.ofKind("alert");
  EXPECT_NE(alerts.back().fields.dump().find(reloadTitle), std::string::npos);
}

TEST_F(PageLifecycleTest, ClosingHidesTheWindowAndARecordingMovesThePageIntoTheHost) {
  sim.preferences.setBool(false, "menuBarIntroShown");
  launch(true);
  sim.advance(1);
  EXPECT_TRUE(sim.window.isVisible());
  desktop->recorder().apply(RecorderReport{.busy = true, .recording = true});
  desktop->syncPageHost();
  EXPECT_FALSE(desktop->mainWindow().host().hosting);
  sim.window.userClose();
  EXPECT_FALSE(sim.window.isVisible());
  EXPECT_FALSE(desktop->mainWindow().state().visible);
  EXPECT_TRUE(desktop->mainWindow().host().hosting);
  desktop->showWindow();
  EXPECT_FALSE(desktop->mainWindow().host().hosting);
  EXPECT_TRUE(sim.window.isVisible());
}

TEST_F(PageLifecycleTest, APageBlankAfterAMinuteOutOfSightIsRedrawnThenReloadedButNeverWhileBusy) {
  const auto logged = [&](const std::string& text) {
    return !sim.trace.ofKind("log").empty() && [&] {
      for (const TraceEntry& e : sim.trace.ofKind("log")) {
        if (e.fields["message"] == text) return true;
      }
      return false;
    }();
  };
  const auto paintCalls = [&] { return sim.trace.ofKind("pageCall").size(); };
  sim.preferences.setBool(false, "menuBarIntroShown");
  launch(true);
  sim.advance(1);
  desktop->syncPageHost();  // shown: the page is in sight
  ASSERT_FALSE(desktop->page().outOfSightSince());

  // 59 seconds out of sight: no check when it comes back.
  sim.window.userClose();
  sim.advance(59);
  desktop->showWindow();
  desktop->syncPageHost();
  EXPECT_EQ(paintCalls(), 0u);

  // 60 seconds: the check runs; the page never answers, so it is redrawn and
  // checked again, and reloaded when it still draws nothing.
  sim.window.userClose();
  sim.advance(60);
  desktop->showWindow();
  desktop->syncPageHost();
  EXPECT_EQ(paintCalls(), 1u);
  const std::size_t before = loads();
  sim.advance(pagePaintSeconds + 0.1);
  EXPECT_TRUE(logged("Page drew nothing after the window came back: redrawing it"));
  EXPECT_EQ(paintCalls(), 2u);
  sim.advance(pagePaintSeconds + 0.1);
  EXPECT_TRUE(logged("Page still drew nothing: loading it again"));
  EXPECT_EQ(loads(), before + 1);

  // A page that holds a recording is left alone.
  sim.advance(1);
  desktop->recorder().apply(RecorderReport{.busy = true, .recording = true});
  desktop->checkPagePaints(0);
  sim.advance(pagePaintSeconds + 0.1);
  EXPECT_TRUE(logged("Page drew nothing, but a take or start is open in it: left as it is"));
  EXPECT_EQ(loads(), before + 1);

  // An answer in time cancels the check.
  desktop->recorder().apply(RecorderReport{});
  sim.web.responder = [](const std::string&, const Json&) -> std::optional<ScriptOutcome> {
    return ScriptOutcome{true, Json(true), ""};
  };
  const std::size_t logs = sim.trace.ofKind("log").size();
  desktop->checkPagePaints(0);
  sim.advance(pagePaintSeconds + 0.1);
  EXPECT_EQ(sim.trace.ofKind("log").size(), logs);
}

}  // namespace
}  // namespace parlune
