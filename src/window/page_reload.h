/*
 * Splits page recovery into a record that lasts across attempts and stateless decisions about one
 * event. A caller asks pageLoadRetries whether a failure is worth repeating, passes the answer to
 * failed(retry), and waits for the delay it gets back. Missed starts go through neverStarted() in
 * the same way, and a painted page is judged by pagePaintMissed.
 */
#pragma once

// The page's load, start and paint watchdogs: retry schedule, restart
// schedule and the small decisions the controller takes on each event.

#include <optional>
#include <string>

namespace parlune {

inline constexpr double pageStartSeconds = 20;
inline constexpr int pageStartTries = 5;
inline constexpr double pageStartSlowSeconds = 600;
inline constexpr double pagePaintCheckAfterSeconds = 60;
inline constexpr double pagePaintSeconds = 3;
// Written as an async function body, which is why it may return and await at the top level. It
// resolves in the second animation frame, so a page that gets no frames never answers.
inline constexpr const char* pagePaintScript =
    "return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));";

inline constexpr const char* pageUnreachableLabel = "Can’t reach Parlune · trying again by itself";
inline constexpr const char* pageStoppedLine = "Account service unavailable · choose Open Parlune to retry";
inline constexpr const char* pageStartingLine = "Parlune is taking a while to open · trying again by itself";
inline constexpr const char* reloadBusyLine = "Finish your recording first, then reload Parlune.";
inline constexpr const char* reloadTitle = "Reload Parlune?";
inline constexpr const char* reloadMessage = "Anything on this page that is not saved yet will be lost.";
inline constexpr const char* reloadConfirm = "Reload";
inline constexpr const char* reloadCancel = "Cancel";
inline constexpr const char* reopeningLabel = "Reopening Parlune…";
inline constexpr const char* pageReopenedTitle = "Parlune reopened";

// failures and unstarted are independent: loaded() does not clear missed starts, and started()
// does not clear load failures.
struct PageReload {
  int failures = 0;
  // Set only when a failure is not to be retried; the next retried failure or successful load
  // clears it.
  bool stopped = false;
  int unstarted = 0;

  double failed();
  // An empty result means that no retry should be scheduled.
  std::optional<double> failed(bool retry);
  void loaded();
  double neverStarted();
  void started();
  bool unreachable() const { return failures > 0; }
  bool notStarted() const { return unstarted > 0; }
  bool operator==(const PageReload&) const = default;
};

enum class PagePaintStep { redraw, reload, leave };

bool pageStatusFailed(int status);
bool pageLoadRetries(const std::string& domain, int code, bool statusFailed);
bool pageLoadedDuringProvisional(bool accountMode, bool loaded);
bool pageNeverStarted(bool accountMode, bool loaded, bool announced, const std::optional<std::string>& path);
bool pagePaintCheckDue(std::optional<double> hiddenFor);
PagePaintStep pagePaintMissed(int missed, bool pageBusy);
bool reloadBusy(bool held, bool recorderOpen, bool recording, bool starting, bool pageLiveCapture);
std::string pageRestartNotice(bool interrupted);

}  // namespace parlune
