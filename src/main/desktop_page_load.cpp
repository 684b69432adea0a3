// The page's lifecycle in the main web view: navigation events, retries
// after failed loads, the start watchdog (a loaded page must announce its
// account), the paint check after the window comes back into sight, recovery
// after the web content process ended, and the Reload command.
#include "core/log.h"
#include "main/parlune_desktop.h"

namespace parlune {

namespace {
// Keeps loaded, the reload state and a set of one-shot timers in step with what the web view
// reports. A finished load starts the wait for the account, a failed one may schedule a retry, and
// both can lead back to connect. The retry and the account wait apply in account mode only. The
// paint check runs beside them and numbers its rounds with paintCheck, so late answers and timers
// of an older round are ignored. If the web content process ends, the capture state is cleared
// before the page is opened again.
std::optional<std::string> currentPath(const WebView& web) {
  const std::optional<Url> url = web.url();
  if (!url) return std::nullopt;
  return url->path();
}
}  // namespace

// Counts a provisional take and a start on its way as well as a running recording, since loading
// the page again would lose them too. The paint check and the Reload command both rely on it.
bool ParluneDesktop::pageBusy() const {
  const TimeSeconds t = now();
  return reloadBusy(preroll.token.has_value(), capturePending, captureRecording,
                    captureStarting.active(t) || pendingAutomaticStart, pageLiveCapture.active());
}

// Unreachable needs a page that is not loaded and not started needs a loaded one, so the two
// cannot hold together. In local mode both are false.
bool ParluneDesktop::pageUnreachable() const { return config.service.accountMode && !loaded && reload.unreachable(); }
bool ParluneDesktop::pageNotStarted() const {
  return config.service.accountMode && loaded && !accountScope && reload.notStarted();
}
bool ParluneDesktop::pageStopped() const { return config.service.accountMode && !loaded && reload.stopped; }

void ParluneDesktop::didStartProvisionalNavigation() {
  loaded = pageLoadedDuringProvisional(config.service.accountMode, loaded);
  invalidatePageRequests();
  if (config.service.accountMode) updateCaptureUI();
}

// The new page replaces the old one here, so capture state that belonged to the old page is
// dropped.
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
  // Set before armPageStart and poll, so both run with the page counted as loaded.
  loaded = true;
  statusFailure = false;
  recorderLoading = false;
  reload.loaded();
  reloadTimer.reset();
  if (config.service.accountMode) markAccountPage();
  platform.window.setStatusVisible(false);
  armPageStart();
  poll(true);
  if (recoveryMessage) {
    const std::string message = *recoveryMessage;
    // Cleared before the sheet is shown, so the notice appears once, after the first load that
    // finishes.
    recoveryMessage.reset();
    platform.window.showSheet(pageReopenedTitle, message);
  }
}

void ParluneDesktop::pageLoadFailed(const WebLoadError& error, bool provisional) {
  // Read and cleared before any return, so the mark cannot carry over to a later failure.
  const bool statusFailed = statusFailure;
  statusFailure = false;
  if (!config.service.accountMode) return;  // the local health check covers local mode
  // A cancelled load is ignored unless statusFailure was set; in that case it goes on as a
  // failure.
  if (!statusFailed && error.code == loadCancelledCode) return;
  recorderLoading = false;
  loaded = false;
  // A provisional failure means the new page never replaced the old one, so the account page is
  // reset only for a later failure.
  if (!provisional) resetAccountPage();
  const bool retry = pageLoadRetries(error.domain, error.code, statusFailed);
  reloadTimer.reset();
  if (const std::optional<double> delay = reload.failed(retry)) scheduleReload(*delay);
  updateCaptureUI();
  platform.window.setStatusText(retry ? pageUnreachableLabel : pageStoppedLine);
  platform.window.setStatusVisible(true);
}

void ParluneDesktop::scheduleReload(double after) {
  // Storing the new timer drops the earlier one, so at most one reload is waiting.
  reloadTimer = platform.timers.after(after, liveness.guard([this] { reloadNow(); }));
}

// Called by the retry timer, on waking and when the network returns. It acts only on a page that
// has not started or cannot be reached, and leaves a load in progress alone, so several calls
// close together do not restart it.
void ParluneDesktop::reloadNow() {
  if (!config.service.accountMode) return;
  if (loaded && !accountScope && reload.notStarted() && !platform.web.isLoading()) {
    startTimer.reset();
    connect(std::nullopt);
  } else if (!loaded && reload.unreachable() && !platform.web.isLoading()) {
    reloadTimer.reset();
    connect(std::nullopt);
  }
}

void ParluneDesktop::armPageStart() {
  startTimer.reset();
  if (!config.service.accountMode || accountScope) return;
  startTimer = platform.timers.after(pageStartSeconds, liveness.guard([this] { pageStartDue(); }));
}

void ParluneDesktop::pageStartDue() {
  // The timer that called us may be released here: nothing of it is used afterwards.
  startTimer.reset();
  // A load is in progress; when it finishes, didFinishNavigation arms the wait again.
  if (platform.web.isLoading()) return;
  const auto neverStarted = [this] {
    return pageNeverStarted(config.service.accountMode, loaded, accountScope.has_value(), currentPath(platform.web));
  };
  if (!neverStarted()) return;
  const double delay = reload.neverStarted();
  platform.window.setStatusText(pageStartingLine);
  platform.window.setStatusVisible(true);
  updateMenuStatus();
  // Second stage: the page gets this further delay, and the same test is asked again before it is
  // loaded anew. An account announced in the meantime stops the reload.
  startTimer = platform.timers.after(delay, liveness.guard([this, neverStarted] {
    startTimer.reset();
    if (!platform.web.isLoading() && neverStarted()) connect(std::nullopt);
  }));
}

void ParluneDesktop::watchdogPageStarted() {
  const bool wasNotStarted = reload.notStarted();
  reload.started();
  startTimer.reset();
  if (!wasNotStarted) return;
  // Hides the status only if it still shows the starting line, so another message stays up.
  if (platform.window.statusVisible() && platform.window.statusText() == pageStartingLine) {
    platform.window.setStatusVisible(false);
  }
  updateCaptureUI();
  updateMenuStatus();
}

void ParluneDesktop::notePageSight(bool shown) {
  if (shown) {
    if (pageOutOfSightSince) {
      // Hidden at 100 and shown at 400 gives 300 seconds, which pagePaintCheckDue then judges.
      const double hiddenFor = now() - *pageOutOfSightSince;
      pageOutOfSightSince.reset();
      if (pagePaintCheckDue(hiddenFor)) checkPagePaints(0);
    }
    return;
  }
  // Repeated reports of being hidden keep the first time, so the whole stretch is counted.
  if (!pageOutOfSightSince) pageOutOfSightSince = now();
  // Makes a check that is still under way stale: its answer and its timer both compare this
  // number.
  paintCheck += 1;
  paintTimer.reset();
}

// Runs the paint script against a timer. An answer in time cancels the timer; otherwise the page
// counts as having drawn nothing. missed is the number of failed checks before this one.
void ParluneDesktop::checkPagePaints(int missed) {
  if (!loaded || platform.web.isLoading()) return;
  const std::int64_t generation = ++paintCheck;
  const std::int64_t revision = pageRevision;
  paintTimer.reset();
  platform.web.callAsyncInPage(pagePaintScript,
                               liveness.guard([this, generation, missed](const ScriptOutcome& outcome) {
                                 if (paintCheck != generation || !outcome.ok) return;
                                 paintTimer.reset();
                                 if (missed > 0) windowLog().log("Page drew again after a redraw");
                               }));
  paintTimer = platform.timers.after(pagePaintSeconds, liveness.guard([this, generation, revision, missed] {
    if (paintCheck != generation) return;
    paintTimer.reset();
    // A page that has changed or is loading since the check began is not judged by the old result.
    if (pageRevision == revision && loaded && !platform.web.isLoading()) {
      pagePaintMissedNow(missed);
    }
  }));
}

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
      // The view is hidden now and shown on a later turn of the loop. The next check gets missed +
      // 1, so a first failure at 0 is followed by a check at 1.
      platform.window.setWebHidden(true);
      platform.timers.post(liveness.guard([this, missed] {
        platform.window.setWebHidden(false);
        checkPagePaints(missed + 1);
      }));
      return;
  }
}

void ParluneDesktop::webContentProcessDidTerminate() {
  const bool interrupted = capturePending || captureRecording;
  loaded = false;
  // Copied before the resets below, because the owner in it is still needed for the release
  // request.
  const Json kept = captureStatus;
  if (config.service.accountMode) {
    resetAccountPage();
  } else {
    invalidatePageRequests();
    resetPageCapture();
  }
  pendingAutomaticStart = false;
  pendingMeeting.reset();
  endState.reset();
  meetingTake.clear();
  closePrompt();
  state.snooze(now());
  // In local mode the page that held the capture is gone, so its claim is released here on its
  // behalf, using the owner from the copy. The result of the request is ignored.
  if (!config.service.accountMode && jsonString(kept, "source") == "desktop") {
    if (const std::optional<std::string> owner = jsonString(kept, "owner")) {
      captureRequest("capture/release", "POST", Json{{"owner", *owner}}, [](const std::optional<Json>&) {});
    }
  }
  captureStatus = Json::object();
  captureKnown = false;
  captureNoPlan = false;
  capturePlanEnded.reset();
  pageCannotRecord.reset();
  remoteCapture = false;
  updateCaptureUI();
  releaseWeeklyHold();
  // Kept until didFinishNavigation shows it, so it has to be set before connect.
  recoveryMessage = pageRestartNotice(interrupted);
  platform.window.setStatusText(reopeningLabel);
  platform.window.setStatusVisible(true);
  connect(std::nullopt);
}

void ParluneDesktop::reloadPage() {
  showWindow();
  if (!loaded) return;
  const auto busyNotice = [this] { platform.alerts.show(AlertRequest{reloadBusyLine, "", {"OK"}}, [](int) {}); };
  if (pageBusy()) {
    busyNotice();
    return;
  }
  platform.alerts.show(AlertRequest{reloadTitle, reloadMessage, {reloadConfirm, reloadCancel}},
                       liveness.guard([this, busyNotice](int chosen) {
                         // 0 is the first button, the confirming one.
                         if (chosen != 0) return;
                         // Asked again because a recording may have started while the question was
                         // on screen.
                         if (pageBusy()) {
                           busyNotice();
                           return;
                         }
                         connect(std::nullopt);
                       }));
}

}  // namespace parlune
