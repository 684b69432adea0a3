/*
 * Keeps the window's rules free of any window or web view calls: each function takes plain facts,
 * updates a small record at most, and returns the answer or steps for the caller to carry out.
 * MainWindowState carries visibility and one-time flags between events, so launch, intro, close
 * and focus loss affect one another through it. PageHost remembers which steps it has already
 * handed out, so repeating an update asks for nothing new. The remaining functions depend only on
 * their arguments.
 */
#include "window/main_window_state.h"

#include "core/json.h"
#include "navigation/navigation_policy.h"

namespace parlune {

// Returns 0 for no column, so a hidden or missing sidebar needs no separate result. A 240 by 850
// box at the top left gives 240; a 760 by 56 bar gives 0.
const char* const sidebarWidthScript =
    "(function () {\n"
    "  var s = document.querySelector('.learner-sidebar');\n"
    "  if (!s || getComputedStyle(s).display === 'none') return 0;\n"
    "  var r = s.getBoundingClientRect();\n"
    "  // A column at the left edge; a narrow window draws it as a top bar instead (none then).\n"
    "  return r.left <= 0 && r.top <= 1 && r.height > r.width ? r.width : 0;\n"
    "})()";

// True asks for the window to be shown. introSeen stays false here, because being launched is not
// yet being seen.
bool MainWindowState::launch(bool introShown) {
  if (!introShown) {
    visible = true;
    introShowing = true;
    tuckOnResign = true;
  }
  return !introShown;
}

bool MainWindowState::introOnScreen() {
  if (introShowing && !introSeen) {
    introSeen = true;
    return true;
  }
  return false;
}

// Reports a first sight that introOnScreen has not already reported, so the two together give true
// once. The answer is worked out before introShowing is cleared, since it depends on it.
bool MainWindowState::dismissIntro() {
  const bool firstSight = introShowing && !introSeen;
  introShowing = false;
  if (firstSight) introSeen = true;
  return firstSight;
}

// Only the first call can return true, and it is used up even when the window is already visible.
bool MainWindowState::signedOut() {
  if (signedOutSeen) return false;
  signedOutSeen = true;
  return !visible;
}

void MainWindowState::open() {
  visible = true;
  resultReady = false;
}

bool MainWindowState::closeRequested() {
  visible = false;
  introShowing = false;
  tuckOnResign = false;
  return false;
}

// Hides the window once: clearing tuckOnResign makes later focus losses leave it open. A busy or
// signed-out refusal keeps the flag, so a later call can still hide it.
bool MainWindowState::resigned(bool signedIn, bool busy) {
  if (visible && signedIn && tuckOnResign && !busy) {
    visible = false;
    introShowing = false;
    tuckOnResign = false;
    return true;
  }
  return false;
}

void MainWindowState::ready(bool windowInFront) {
  if (!windowInFront) resultReady = true;
}

void MainWindowState::seen() { resultReady = false; }

bool pageWindowShown(bool ordered, bool miniaturized, bool partlyVisible, bool key) {
  return ordered && !miniaturized && (partlyVisible || key);
}

bool pageHostWanted(bool windowShown, bool capture) { return !windowShown && capture; }

bool sidebarReadWanted(bool ordered, bool miniaturized, bool partlyVisible) {
  return ordered && !miniaturized && partlyVisible;
}

bool pageCaptureActive(bool held, bool recorderOpen, bool recording, bool starting) {
  return held || recorderOpen || recording || starting;
}

// Order matters: a recorder load in progress is kept before anything else, while an open recorder
// is kept only if the app page is loaded.
PageHashStep pageHashStep(bool loaded, bool recorderOpen, bool loadingRecorder, bool onApp) {
  if (loadingRecorder) return PageHashStep::keep;
  if (!(loaded && onApp)) return PageHashStep::load;
  if (recorderOpen) return PageHashStep::keep;
  return PageHashStep::set;
}

std::string windowTitle(const std::optional<std::string>& detail, bool localTest) {
  const std::string base = localTest ? "Parlune · local test" : "Parlune";
  if (detail) return base + " · " + *detail;
  return localTest ? "Parlune · local test" : "Parlune · Your speaking companion";
}

bool webInspectable(const std::optional<std::string>& bundleID) {
  static const std::string suffix = ".localkit";
  // The size test comes first because the subtraction is unsigned and would wrap for an ID shorter
  // than the suffix.
  return bundleID && bundleID->size() >= suffix.size() &&
         bundleID->compare(bundleID->size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string locationHashScript(const std::string& hash) { return "location.hash = '#" + hash + "'"; }

// Capture starting with the window hidden gives occlusionOff and host; showing the window then
// gives restore; ending capture gives occlusionOn.
PageHost::Steps PageHost::update(bool capture, bool windowShown) {
  Steps steps;
  if (capture && !occlusionOff) {
    occlusionOff = true;
    steps.occlusionOff = true;
  }
  const bool wanted = pageHostWanted(windowShown, capture);
  if (wanted != hosting) {
    hosting = wanted;
    (wanted ? steps.host : steps.restore) = true;
  }
  if (!capture && occlusionOff) {
    occlusionOff = false;
    steps.occlusionOn = true;
  }
  return steps;
}

// Leaves occlusionOff alone, so the next update without capture still asks for detection to be
// switched back on.
bool PageHost::restoreNow() {
  if (!hosting) return false;
  hosting = false;
  return true;
}

bool localServerHealthy(std::optional<int> status, const std::string& body) {
  // A missing status also compares unequal to 200, so no answer counts as unhealthy.
  if (status != 200) return false;
  const std::optional<Json> parsed = parseJson(body);
  return parsed && parsed->is_object() && jsonString(*parsed, "status") == "ok";
}

double healthRetryDelay(int attempts) {
  // Attempt 29 still waits 2 seconds; attempt 30 is the first to wait 10.
  return attempts > healthQuickAttempts ? healthSlowRetrySeconds : healthRetrySeconds;
}

}  // namespace parlune
