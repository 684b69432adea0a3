/*
 * Works out what to do after a page fails to load, start or paint, leaving timers and the reload
 * itself to the caller. PageReload counts load failures and missed starts separately, and each
 * count is reset by its own success call. The free functions hold no state and sort single events
 * into retry, wait or leave alone.
 */
#include "window/page_reload.h"

#include <algorithm>
#include <cmath>

#include "navigation/navigation_policy.h"
#include "platform/web_view.h"

namespace parlune {

double PageReload::failed() {
  stopped = false;
  // Uses the count before this failure: 5, 10, 20, 40, 80, 160, then 300 seconds. Capping the
  // exponent keeps the power small however long the outage lasts.
  const double delay = std::min(5.0 * std::pow(2.0, std::min(failures, 10)), 300.0);
  failures += 1;
  return delay;
}

std::optional<double> PageReload::failed(bool retry) {
  if (retry) return failed();
  // Clearing the count makes unreachable() false, so a stopped page is not also reported as
  // retrying.
  failures = 0;
  stopped = true;
  return std::nullopt;
}

void PageReload::loaded() {
  failures = 0;
  stopped = false;
}

double PageReload::neverStarted() {
  double delay = 0;
  if (unstarted == 0) {
    unstarted = 1;
    return delay;
  }
  // The first call returns 0, the next four 5, 10, 20 and 40, and later ones 600.
  delay = unstarted <= 4 ? 5.0 * std::pow(2.0, unstarted - 1) : pageStartSlowSeconds;
  unstarted += 1;
  return delay;
}

void PageReload::started() { unstarted = 0; }

bool pageStatusFailed(int status) { return status == 408 || status == 429 || status >= 500; }

bool pageLoadRetries(const std::string& domain, int code, bool statusFailed) {
  if (statusFailed) return true;
  // A policy interruption carries another domain, so a response turned into a download is not
  // retried.
  return domain == urlLoadingErrorDomain && code != loadCancelledCode;
}

bool pageLoadedDuringProvisional(bool accountMode, bool loaded) { return !accountMode && loaded; }

bool pageNeverStarted(bool accountMode, bool loaded, bool announced, const std::optional<std::string>& path) {
  if (!accountMode || !loaded || announced) return false;
  // An unknown path counts as not public, so a silent page there is still reported.
  return !path || publicPagePaths().count(*path) == 0;
}

bool pagePaintCheckDue(std::optional<double> hiddenFor) {
  return hiddenFor && *hiddenFor >= pagePaintCheckAfterSeconds;
}

PagePaintStep pagePaintMissed(int missed, bool pageBusy) {
  if (pageBusy) return PagePaintStep::leave;
  // The first miss asks for a redraw; a reload, which loses page state, waits for a second.
  return missed > 0 ? PagePaintStep::reload : PagePaintStep::redraw;
}

bool reloadBusy(bool held, bool recorderOpen, bool recording, bool starting, bool pageLiveCapture) {
  return held || recorderOpen || recording || starting || pageLiveCapture;
}

std::string pageRestartNotice(bool interrupted) {
  if (interrupted) {
    return "Parlune’s page restarted and microphone capture stopped. Any audio not yet saved may have been lost. "
           "Check Recordings before starting again. Recording will not restart automatically.";
  }
  return "Parlune’s page restarted. Saved recordings and feedback are still available.";
}

}  // namespace parlune
