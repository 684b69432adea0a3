// The main window's state record, page host steps and the small rules the
// window and page lifecycle decide with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/web_view.h"
#include "window/main_window_state.h"
#include "window/page_reload.h"
#include "window/sound_settings.h"

namespace parlune {
namespace {

// launch takes whether the intro was already shown in an earlier run and returns whether the
// window opens. The calls share one record, so their order is part of the test: two refusals, the
// single tuck, then a reopened window.
TEST(MainWindowState, TheFirstLaunchWindowTucksAwayOnceWhenSignedInAndNotBusy) {
  MainWindowState s;
  ASSERT_TRUE(s.launch(false));
  EXPECT_TRUE(s.visible && s.introShowing && s.tuckOnResign);
  EXPECT_FALSE(s.resigned(false, false));  // not signed in yet
  // The refused calls must leave tuckOnResign set. If a refusal used it up, the call two lines
  // below, signed in and not busy, would no longer hide the window.
  EXPECT_FALSE(s.resigned(true, true));    // busy
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.resigned(true, false));
  EXPECT_FALSE(s.visible || s.introShowing || s.tuckOnResign);
  // Opening the window again does not rearm tuckOnResign, so from here on losing focus leaves the
  // window where it is.
  s.open();
  EXPECT_FALSE(s.resigned(true, false));  // only once per run
  EXPECT_TRUE(s.visible);

  MainWindowState later;
  EXPECT_FALSE(later.launch(true));
  // Comparing the whole record shows that a later launch changes no field, not just that the
  // window stays hidden.
  EXPECT_EQ(later, MainWindowState{});
}

TEST(MainWindowState, TheIntroFlagIsStoredOnceWhetherSeenOrDismissedFirst) {
  MainWindowState seen;
  seen.launch(false);
  // True tells the caller to store the flag now. The call also marks it as seen, so the repeat
  // returns false and the flag is written once.
  EXPECT_TRUE(seen.introOnScreen());
  EXPECT_FALSE(seen.introOnScreen());
  EXPECT_FALSE(seen.dismissIntro());  // already stored
  EXPECT_FALSE(seen.introShowing);

  MainWindowState dismissed;
  dismissed.launch(false);
  EXPECT_TRUE(dismissed.dismissIntro());  // never on screen: stored anyway
  EXPECT_FALSE(dismissed.introOnScreen());

  MainWindowState none;
  // Without a launch no intro is showing, so dismissing must not mark it as seen or ask for the
  // flag to be stored.
  EXPECT_FALSE(none.dismissIntro());
  EXPECT_FALSE(none.introSeen);
}

TEST(MainWindowState, SignedOutShowsAHiddenWindowOnlyTheFirstTime) {
  MainWindowState hidden;
  EXPECT_TRUE(hidden.signedOut());
  EXPECT_FALSE(hidden.signedOut());
  MainWindowState shown;
  shown.open();
  // The window is already open, so there is nothing to show, but the call still uses up the first
  // time, as signedOutSeen records.
  EXPECT_FALSE(shown.signedOut());
  EXPECT_TRUE(shown.signedOutSeen);
  // The false result does not mean the request was ignored: visible is cleared all the same.
  EXPECT_FALSE(shown.closeRequested());
  EXPECT_FALSE(shown.visible);
  shown.ready(false);
  EXPECT_TRUE(shown.resultReady);
  // seen has to clear the mark before the next step. Otherwise the last check would find the true
  // left by ready(false) and could not tell that ready(true) raises nothing.
  shown.seen();
  EXPECT_FALSE(shown.resultReady);
  shown.ready(true);
  EXPECT_FALSE(shown.resultReady);
}

TEST(WindowRules, PageHashStep) {
  struct Case {
    bool loaded, recorderOpen, loadingRecorder, onApp;
    PageHashStep want;
  };
  // The rows fix the precedence. A loading recorder wins even over a page that was never loaded,
  // as in the second row, which would otherwise give load. Only a loaded app page with no recorder
  // open or loading gets its hash set.
  const std::vector<Case> cases = {
      {true, true, true, true, PageHashStep::keep},     // the recorder is loading
      {false, false, true, false, PageHashStep::keep},  //
      {false, false, false, true, PageHashStep::load},  // never loaded
      {true, false, false, false, PageHashStep::load},  // on a public page
      {true, true, false, true, PageHashStep::keep},    // the recorder is open
      {true, false, false, true, PageHashStep::set},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageHashStep(c.loaded, c.recorderOpen, c.loadingRecorder, c.onApp), c.want)
        << c.loaded << c.recorderOpen << c.loadingRecorder << c.onApp;
  }
  // The caller passes the name without the hash sign. Assigning location.hash moves within the
  // current document, which is why this step is reserved for a page that is already loaded.
  EXPECT_EQ(locationHashScript("recordings"), "location.hash = '#recordings'");
}

TEST(WindowRules, TitlesAndInspectability) {
  EXPECT_EQ(windowTitle(std::nullopt, false), "Parlune · Your speaking companion");
  EXPECT_EQ(windowTitle(std::nullopt, true), "Parlune · local test");
  EXPECT_EQ(windowTitle("Recording 1:05", false), "Parlune · Recording 1:05");
  EXPECT_EQ(windowTitle("Recording 1:05", true), "Parlune · local test · Recording 1:05");
  EXPECT_TRUE(webInspectable("app.parlune.desktop.localkit"));
  EXPECT_FALSE(webInspectable("app.parlune.desktop"));
  // One character short of ".localkit", so the rule must also cope with an identifier shorter than
  // the ending it looks for.
  EXPECT_FALSE(webInspectable(".localki"));
  EXPECT_FALSE(webInspectable(std::nullopt));
}

TEST(WindowRules, ShownAndHostedPredicates) {
  // The arguments are visible, miniaturised, uncovered and key. A visible window that is not
  // miniaturised counts as shown when it is either uncovered or key.
  EXPECT_TRUE(pageWindowShown(true, false, true, false));
  EXPECT_TRUE(pageWindowShown(true, false, false, true));  // key though covered
  EXPECT_FALSE(pageWindowShown(true, true, true, true));   // miniaturised
  EXPECT_FALSE(pageWindowShown(false, false, true, true));
  EXPECT_FALSE(pageWindowShown(true, false, false, false));
  EXPECT_TRUE(sidebarReadWanted(true, false, true));
  EXPECT_FALSE(sidebarReadWanted(true, false, false));
  // The page moves to the host only when the window is not shown and a capture is active; either
  // condition alone is not enough.
  EXPECT_TRUE(pageHostWanted(false, true));
  EXPECT_FALSE(pageHostWanted(true, true));
  EXPECT_FALSE(pageHostWanted(false, false));
  EXPECT_FALSE(pageCaptureActive(false, false, false, false));
  EXPECT_TRUE(pageCaptureActive(false, false, false, true));
}

// update compares the wanted state with what the host remembers and returns only the changes. Each
// step below therefore depends on the one before it, and reordering them would change the expected
// results.
TEST(PageHostSteps, HostsOnlyWhileACaptureRunsOutOfSight) {
  PageHost host;
  // A recording starts with the window shown: occlusion off, nothing moves.
  PageHost::Steps s = host.update(true, true);
  EXPECT_TRUE(s.occlusionOff);
  EXPECT_FALSE(s.host || s.restore || s.occlusionOn);
  // The window is hidden: the content moves into the host.
  s = host.update(true, false);
  EXPECT_TRUE(s.host);
  // Occlusion was already turned off in the first step, so moving into the host does not ask for
  // it again.
  EXPECT_FALSE(s.occlusionOff);
  EXPECT_TRUE(host.hosting);
  // Same again: nothing.
  s = host.update(true, false);
  EXPECT_FALSE(s.host || s.restore || s.occlusionOff || s.occlusionOn);
  // The recording ends while hidden: back into the window, occlusion on.
  s = host.update(false, false);
  EXPECT_TRUE(s.restore && s.occlusionOn);
  EXPECT_FALSE(host.hosting || host.occlusionOff);
  // restoreNow only while hosting.
  EXPECT_FALSE(host.restoreNow());
  // A capture that begins while the window is hidden goes straight into the host, without a shown
  // step first. restoreNow then reports that there was something to move back and clears hosting.
  host.update(true, false);
  EXPECT_TRUE(host.restoreNow());
  EXPECT_FALSE(host.hosting);
}

TEST(LocalServerHealth, OnlyStatus200WithStatusOkIsHealthy) {
  struct Case {
    std::optional<int> status;
    const char* body;
    bool healthy;
  };
  // The status text must match exactly, including case and type, and a body that is an array or
  // not JSON counts as unhealthy instead of raising an error. A good body does not make up for a
  // wrong or absent HTTP status.
  const std::vector<Case> cases = {
      {200, R"({"status":"ok"})", true},
      {200, R"({"status":"OK"})", false},
      {200, R"({"status":true})", false},
      {200, R"(["ok"])", false},
      {200, "not json", false},
      {503, R"({"status":"ok"})", false},
      {std::nullopt, R"({"status":"ok"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(localServerHealthy(c.status, c.body), c.healthy) << c.body;
  // The argument is the number of failed checks so far. With checks from second 0 that fail at
  // once, the 30th comes at 58 seconds and the 31st at 68.
  EXPECT_EQ(healthRetryDelay(1), 2);
  EXPECT_EQ(healthRetryDelay(29), 2);
  EXPECT_EQ(healthRetryDelay(30), 10);
}

TEST(PageReload, FailedLoadsBackOffTo300SecondsAndALoadResets) {
  PageReload r;
  std::vector<double> delays;
  for (int i = 0; i < 9; ++i) delays.push_back(r.failed());
  // The delay doubles from 5 seconds and is capped: the seventh would be 320 and becomes 300.
  EXPECT_EQ(delays, (std::vector<double>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
  EXPECT_TRUE(r.unreachable());
  r.loaded();
  EXPECT_FALSE(r.unreachable());
  EXPECT_EQ(r.failed(true), 5);
  // No delay means no retry is to be scheduled. The page then counts as stopped rather than
  // unreachable, so the two states are not reported together.
  EXPECT_EQ(r.failed(false), std::nullopt);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.unreachable());
  // The delay is 5 again, not 10, because the failure that stopped the page also reset the
  // backoff.
  EXPECT_EQ(r.failed(true), 5);  // a retryable failure clears the stop
  EXPECT_FALSE(r.stopped);
}

TEST(PageReload, APageThatNeverStartsIsRestartedQuicklyThenEveryTenMinutes) {
  PageReload r;
  std::vector<double> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(r.neverStarted());
  // The first restart is immediate and the next four wait 75 seconds in total. The sixth jumps to
  // 600 instead of doubling to 80, so a page that keeps failing to start is not reloaded
  // constantly.
  EXPECT_EQ(delays, (std::vector<double>{0, 5, 10, 20, 40, 600, 600, 600}));
  EXPECT_TRUE(r.notStarted());
  r.started();
  EXPECT_FALSE(r.notStarted());
  EXPECT_EQ(r.neverStarted(), 0);
}

TEST(PageLoadRules, StatusesErrorsAndStarts) {
  for (int status : {408, 429, 500, 503, 599}) EXPECT_TRUE(pageStatusFailed(status)) << status;
  // Client errors other than 408 and 429 count as a delivered page, so they do not start the retry
  // backoff. 499 and 599 test the edges of the server error range.
  for (int status : {200, 301, 400, 401, 403, 404, 499}) EXPECT_FALSE(pageStatusFailed(status)) << status;

  EXPECT_TRUE(pageLoadRetries(urlLoadingErrorDomain, -1004, false));
  EXPECT_TRUE(pageLoadRetries(urlLoadingErrorDomain, loadTimedOutCode, false));
  EXPECT_FALSE(pageLoadRetries(urlLoadingErrorDomain, loadCancelledCode, false));
  EXPECT_FALSE(pageLoadRetries(policyErrorDomain, loadInterruptedByPolicyCode, false));
  EXPECT_TRUE(pageLoadRetries(policyErrorDomain, loadInterruptedByPolicyCode, true));

  EXPECT_TRUE(pageLoadedDuringProvisional(false, true));
  EXPECT_FALSE(pageLoadedDuringProvisional(true, true));

  EXPECT_TRUE(pageNeverStarted(true, true, false, std::string("/app")));
  // An unknown path is treated like an app page, so a missing path does not switch the watchdog
  // off.
  EXPECT_TRUE(pageNeverStarted(true, true, false, std::nullopt));
  // This and the three checks below each change one input of the first case, which shows that
  // every one of them can prevent a restart by itself.
  EXPECT_FALSE(pageNeverStarted(true, true, true, std::string("/app")));
  EXPECT_FALSE(pageNeverStarted(true, true, false, std::string("/privacy")));  // a public page
  EXPECT_FALSE(pageNeverStarted(false, true, false, std::string("/app")));
  EXPECT_FALSE(pageNeverStarted(true, false, false, std::string("/app")));
}

TEST(PagePaintRules, ChecksAfterAMinuteAndNeverDisturbsABusyPage) {
  // No value means the page was not out of sight, so there is nothing to check.
  EXPECT_FALSE(pagePaintCheckDue(std::nullopt));
  EXPECT_FALSE(pagePaintCheckDue(59.9));
  EXPECT_TRUE(pagePaintCheckDue(60));
  // The first argument counts the misses before this one: the first miss redraws and the next
  // reloads. A busy page is left alone whatever the count.
  EXPECT_EQ(pagePaintMissed(0, false), PagePaintStep::redraw);
  EXPECT_EQ(pagePaintMissed(1, false), PagePaintStep::reload);
  EXPECT_EQ(pagePaintMissed(0, true), PagePaintStep::leave);
  EXPECT_EQ(pagePaintMissed(3, true), PagePaintStep::leave);
  EXPECT_FALSE(reloadBusy(false, false, false, false, false));
  EXPECT_TRUE(reloadBusy(false, false, false, false, true));
  EXPECT_NE(pageRestartNotice(true), pageRestartNotice(false));
  EXPECT_NE(pageRestartNotice(true).find("Recording will not restart automatically."), std::string::npos);
}

}  // namespace
}  // namespace parlune

namespace parlune {
namespace {

// The sound settings opened for microphone help: the desktop's own panel
// where it has one, else a mixer, else nothing.
TEST(SoundSettings, TheDesktopsPanelThenAMixer) {
  struct Case {
    std::string desktop;
    std::vector<std::string> installed, command;
  };
  // Programs are picked by desktop, not by their order in the installed list: XFCE takes the mixer
  // although the GNOME panel is there. The desktop value may be a colon-separated list, KDE
  // without its own panel falls back to the mixer, and an empty command means nothing can be
  // opened.
  const std::vector<Case> cases = {
      {"GNOME", {"gnome-control-center", "pavucontrol"}, {"gnome-control-center", "sound"}},
      {"ubuntu:GNOME", {"gnome-control-center"}, {"gnome-control-center", "sound"}},
      {"KDE", {"systemsettings", "pavucontrol"}, {"systemsettings", "kcm_pulseaudio"}},
      {"XFCE", {"pavucontrol", "gnome-control-center"}, {"pavucontrol", "--tab=4"}},
      {"KDE", {"pavucontrol"}, {"pavucontrol", "--tab=4"}},
      {"", {"gnome-control-center"}, {"gnome-control-center", "sound"}},
      {"GNOME", {}, {}},
  };
  for (const auto& c : cases) {
    // The lookup is passed in, so the result depends on the row and not on the programs of the
    // machine running the test.
    const auto installed = [&](const std::string& program) {
      return std::find(c.installed.begin(), c.installed.end(), program) != c.installed.end();
    };
    EXPECT_EQ(soundSettingsCommand(c.desktop, installed), c.command) << c.desktop;
  }
}

}  // namespace
}  // namespace parlune
