#pragma once

// The main window's state record and the small rules that decide when the
// window and its page are shown, hosted off screen, retitled or reconnected.

#include <cstddef>
#include <optional>
#include <string>

namespace parlune {

inline constexpr const char* menuBarIntroLine = "Parlune lives in your system tray now";
inline constexpr const char* openingLabel = "Opening Parlune…";
inline constexpr const char* notificationsOffLine =
    "Notifications are off, so Parlune can’t tell you when feedback is ready.";
inline constexpr const char* openSystemSettingsTitle = "Open Settings";
inline constexpr const char* invalidOriginLabel =
    "Account service address is invalid. Check this Parlune build’s configuration.";
inline constexpr const char* cannotUnlockLabel =
    "Cannot unlock Parlune. Open it from your own account and check the local launch-secret file.";
inline constexpr const char* waitingForServerLabel = "Waiting for the local server — reconnecting…";
inline constexpr const char* hostPanelTitle = "Parlune recording";

inline constexpr double windowWidth = 1200;
inline constexpr double windowHeight = 850;
inline constexpr double windowMinWidth = 760;
inline constexpr double windowMinHeight = 580;
inline constexpr double sidebarMeasureSeconds = 0.5;
inline constexpr double pageRequestTimeoutSeconds = 60;
inline constexpr double healthCheckTimeoutSeconds = 3;
inline constexpr std::size_t healthAnswerLimitBytes = 4 * 1024;  // the most of a health answer read
inline constexpr double healthRetrySeconds = 2;
inline constexpr double healthSlowRetrySeconds = 10;
inline constexpr int healthQuickAttempts = 29;

// Measures the page's left sidebar column so the title-bar backdrop can
// continue it.
extern const char* const sidebarWidthScript;

struct MainWindowState {
  bool visible = false;
  bool introShowing = false;
  bool introSeen = false;
  bool resultReady = false;
  bool tuckOnResign = false;
  bool signedOutSeen = false;

  bool launch(bool introShown);
  bool introOnScreen();
  bool dismissIntro();
  bool signedOut();
  void open();
  bool closeRequested();
  bool resigned(bool signedIn, bool busy);
  void ready(bool windowInFront);
  void seen();
  bool operator==(const MainWindowState&) const = default;
};

bool pageWindowShown(bool ordered, bool miniaturized, bool partlyVisible, bool key);
bool pageHostWanted(bool windowShown, bool capture);
bool sidebarReadWanted(bool ordered, bool miniaturized, bool partlyVisible);
bool pageCaptureActive(bool held, bool recorderOpen, bool recording, bool starting);
// windowNeedsApp(loaded:path:) lives with the navigation rules.

enum class PageHashStep { load, keep, set };
PageHashStep pageHashStep(bool loaded, bool recorderOpen, bool loadingRecorder, bool onApp);

std::string windowTitle(const std::optional<std::string>& detail, bool localTest);
bool webInspectable(const std::optional<std::string>& bundleID);

// The script that moves a loaded page to one of its anchors.
std::string locationHashScript(const std::string& hash);

// What the page host does on an update.
struct PageHost {
  bool hosting = false;
  bool occlusionOff = false;

  struct Steps {
    bool occlusionOff = false;  // switch the web view's occlusion detection off
    bool host = false;          // move the content into the host
    bool restore = false;       // move it back into the window
    bool occlusionOn = false;   // switch occlusion detection back on
  };
  // Changes the record and says what to do, in the order of the fields.
  Steps update(bool capture, bool windowShown);
  // Back into the window only while hosting.
  bool restoreNow();
};

// The local workspace server's health answer: status 200 with a JSON object
// whose "status" is the string "ok".
bool localServerHealthy(std::optional<int> status, const std::string& body);
// How long to wait before the next health check once `attempts` checks have
// failed (attempts already counts the failed one).
double healthRetryDelay(int attempts);

}  // namespace parlune
