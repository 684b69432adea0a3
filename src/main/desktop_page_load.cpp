// The page's lifecycle in the main web view: navigation events, retries
// after failed loads, the start watchdog (a loaded page must announce its
// account), the paint check after the window comes back into sight, recovery
// after the web content process ended, and the Reload command.
#include "core/log.h"
#include "main/parlune_desktop.h"

namespace parlune {

namespace {
std::optional<std::string> currentPath(const WebView& web) {
  const std::optional<Url> url = web.url();
  if (!url) return std::nullopt;
  return url->path();
}
}  // namespace

// A start counts as busy from the moment it is marked or pending, before the recorder opens, so a
// reload cannot cut it off.
bool ParluneDesktop::pageBusy() const {
  const TimeSeconds t = now();
  return reloadBusy(preroll_.running(), recorder_.recorderOpen(), recorder_.recording(),
                    recorder_.starting(t) || starts_.pending(), capture().pageLiveCapture.active());
}

// In local mode this and the next two are false. Not started needs a loaded page without an
// account, while unreachable and stopped need a page that is not loaded, so it cannot hold
// together with either.
bool ParluneDesktop::pageUnreachable() const {
  return config.service.accountMode && !page_.loaded() && page_.reload().unreachable();
}
bool ParluneDesktop::pageNotStarted() const {
  return config.service.accountMode && page_.loaded() && !page_.scope() && page_.reload().notStarted();
}
bool ParluneDesktop::pageStopped() const {
  return config.service.accountMode && !page_.loaded() && page_.reload().stopped;
}

void ParluneDesktop::didStartProvisionalNavigation() {
  page_.setLoaded(pageLoadedDuringProvisional(config.service.accountMode, page_.loaded()));
  invalidatePageRequests();
  if (config.service.accountMode) updateCaptureUI();
}

// The old document is gone at this point, so what was known from it is dropped. Local mode has no
// account page to reset and clears requests, capture and nudge itself.
void ParluneDesktop::didCommitNavigation() {
  if (config.service.accountMode) {
    resetAccountPage();
    updateCaptureUI();
  } else {
    invalidatePageRequests();
    resetPageCapture();
    closePrompt();
  }
}

void ParluneDesktop::didFinishNavigation() {
  page_.setLoaded(true);
  page_.takeStatusFailure();
  page_.setRecorderLoading(false);
  page_.reload().loaded();
  // A retry still waiting would otherwise load the page again after it had arrived.
  page_.cancelReload();
  if (config.service.accountMode) markAccountPage();
  platform.window.setStatusVisible(false);
  // Loaded does not yet mean started: from here the page has a limited time to announce its
  // account.
  armPageStart();
  poll(StatusRead::thenInspect);
  if (const std::optional<std::string> message = page_.takeRecoveryMessage()) {
    platform.window.showSheet(pageReopenedTitle, *message);
  }
}

void ParluneDesktop::pageLoadFailed(const WebLoadError& error, bool provisional) {
  const bool statusFailed = page_.takeStatusFailure();
  if (!config.service.accountMode) return;  // the local health check covers local mode
  // A load that became a download ends like a cancelled one: the page that
  // was there stays, and nothing is retried.
  if (!statusFailed && (error.code == loadCancelledCode || error.becameDownload)) return;
  page_.setRecorderLoading(false);
  page_.setLoaded(false);
  // A provisional failure happens before the new document replaces the old one, so the account
  // state is reset only for a committed load.
  if (!provisional) resetAccountPage();
  const bool retry = pageLoadRetries(error.domain, error.code, statusFailed);
  page_.cancelReload();
  // A delay comes back only when another try is due. The previous timer was cancelled above, so
  // one retry at most is waiting.
  if (const std::optional<double> delay = page_.reload().failed(retry)) scheduleReload(*delay);
  updateCaptureUI();
  // Must follow updateCaptureUI, which writes its own status text and would overwrite this line.
  platform.window.setStatusText(retry ? pageUnreachableLabel : pageStoppedLine);
  platform.window.setStatusVisible(true);
}

void ParluneDesktop::scheduleReload(double after) {
  page_.armReload(platform.timers.after(after, liveness.guard([this] { reloadNow(); })));
}

// Connects again only if the page is still not started or still unreachable and nothing is
// loading. A call that comes too late therefore does nothing.
void ParluneDesktop::reloadNow() {
  if (!config.service.accountMode) return;
  if (page_.loaded() && !page_.scope() && page_.reload().notStarted() && !platform.web.isLoading()) {
    page_.cancelStart();
    connect(std::nullopt);
  } else if (!page_.loaded() && page_.reload().unreachable() && !platform.web.isLoading()) {
    page_.cancelReload();
    connect(std::nullopt);
  }
}

void ParluneDesktop::armPageStart() {
  page_.cancelStart();
  if (!config.service.accountMode || page_.scope()) return;
  page_.armStart(platform.timers.after(pageStartSeconds, liveness.guard([this] { pageStartDue(); })));
}

void ParluneDesktop::pageStartDue() {
  // The timer that called us may be released here: nothing of it is used afterwards.
  page_.cancelStart();
  // The load in progress arms the watchdog again when it finishes.
  if (platform.web.isLoading()) return;
  const auto neverStarted = [this] {
    return pageNeverStarted(config.service.accountMode, page_.loaded(), page_.scope().has_value(),
                            currentPath(platform.web));
  };
  if (!neverStarted()) return;
  const double delay = page_.reload().neverStarted();
  platform.window.setStatusText(pageStartingLine);
  platform.window.setStatusVisible(true);
  updateMenuStatus();
  // The second wait uses the same start timer, so an account announced meanwhile cancels it
  // through watchdogPageStarted. The condition is tested again when it fires, as the page may have
  // changed during the delay.
  page_.armStart(platform.timers.after(delay, liveness.guard([this, neverStarted] {
    page_.cancelStart();
    if (!platform.web.isLoading() && neverStarted()) connect(std::nullopt);
  })));
}

void ParluneDesktop::watchdogPageStarted() {
  // Read before started() is called, which may change the answer.
  const bool wasNotStarted = page_.reload().notStarted();
  page_.reload().started();
  page_.cancelStart();
  if (!wasNotStarted) return;
  // The text is compared so that a different message shown since then stays visible.
  if (platform.window.statusVisible() && platform.window.statusText() == pageStartingLine) {
    platform.window.setStatusVisible(false);
  }
  updateCaptureUI();
  updateMenuStatus();
}

void ParluneDesktop::notePageSight(bool shown) {
  if (shown) {
    if (const std::optional<Seconds> hiddenFor = page_.intoSight(monotonicNow())) {
      if (pagePaintCheckDue(secondsOf(*hiddenFor))) checkPagePaints(0);
    }
    return;
  }
  page_.outOfSight(monotonicNow());
}

// The script's answer and a timer race, and the generation ties both to this check, so a newer
// check makes them stale. A failed script does not cancel the timer and so ends as a miss. The
// revision keeps a page that has since changed from being judged by the old one's silence.
void ParluneDesktop::checkPagePaints(int missed) {
  if (!page_.loaded() || platform.web.isLoading()) return;
  const std::int64_t generation = page_.nextPaintCheck();
  const std::int64_t revision = page_.revision();
  platform.web.callAsyncInPage(pagePaintScript,
                               liveness.guard([this, generation, missed](const ScriptOutcome& outcome) {
                                 if (!page_.paintCheckIs(generation) || !outcome.ok) return;
                                 page_.cancelPaint();
                                 if (missed > 0) windowLog().log("Page drew again after a redraw");
                               }));
  page_.armPaint(platform.timers.after(pagePaintSeconds, liveness.guard([this, generation, revision, missed] {
    if (!page_.paintCheckIs(generation)) return;
    page_.cancelPaint();
    if (page_.revision() == revision && page_.loaded() && !platform.web.isLoading()) {
      pagePaintMissedNow(missed);
    }
  })));
}

// The count of misses and pageBusy decide the step, so a page with an open take is not reloaded.
void ParluneDesktop::pagePaintMissedNow(int missed) {
  switch (pagePaintMissed(missed, pageBusy())) {
    case PagePaintStep::leave:
      windowLog().log("Page drew nothing, but a take or start is open in it: left as it is");
      return;
    case PagePaintStep::reload:
      windowLog().log("Page still drew nothing: loading it again");
      if (config.service.accountMode) {
        connect(std::nullopt);
      } else {
        platform.web.reload();
      }
      return;
    case PagePaintStep::redraw:
      windowLog().log("Page drew nothing after the window came back: redrawing it");
      platform.window.setWebHidden(true);
      // Showing the view again is posted rather than done at once, so that hiding it takes effect
      // first. The next check carries the count on: a first miss is 0, the check after the redraw
      // gets 1.
      platform.timers.post(liveness.guard([this, missed] {
        platform.window.setWebHidden(false);
        checkPagePaints(missed + 1);
      }));
      return;
  }
}

void ParluneDesktop::webContentProcessDidTerminate() {
  // This and the capture status are read before the resets below clear them.
  const bool interrupted = recorder_.recorderOpen() || recorder_.recording();
  page_.setLoaded(false);
  const Json kept = capture().captureStatus;
  if (config.service.accountMode) {
    resetAccountPage();
  } else {
    invalidatePageRequests();
    resetPageCapture();
  }
  starts_.drop();
  meetingEnd_.end().reset();
  recorder_.clearTake();
  closePrompt();
  detection_.meeting().snooze(now());
  // In local mode the capture may still be held in this app's name, and the page that would
  // release it is gone, so it is released here with the owner saved above.
  if (!config.service.accountMode && jsonString(kept, "source") == "desktop") {
    if (const std::optional<std::string> owner = jsonString(kept, "owner")) {
      captureRequest("capture/release", "POST", Json{{"owner", *owner}}, [](const std::optional<Json>&) {});
    }
  }
  recorder_.forgetStatus();
  updateCaptureUI();
  releaseWeeklyHold();
  // Kept until the page has loaded again; didFinishNavigation then shows it as a sheet.
  page_.setRecoveryMessage(pageRestartNotice(interrupted));
  platform.window.setStatusText(reopeningLabel);
  platform.window.setStatusVisible(true);
  connect(std::nullopt);
}

void ParluneDesktop::reloadPage() {
  showWindow();
  if (!page_.loaded()) return;
  const auto busyNotice = [this] { platform.alerts.show(AlertRequest{reloadBusyLine, "", {"OK"}}, [](int) {}); };
  if (pageBusy()) {
    busyNotice();
    return;
  }
  platform.alerts.show(AlertRequest{reloadTitle, reloadMessage, {reloadConfirm, reloadCancel}},
                       liveness.guard([this, busyNotice](int chosen) {
                         if (chosen != 0) return;
                         // Checked a second time because a take or start may have begun while the
                         // question was open. Choice 0 is the confirm button, the first in the
                         // list.
                         if (pageBusy()) {
                           busyNotice();
                           return;
                         }
                         connect(std::nullopt);
                       }));
}

}  // namespace parlune
