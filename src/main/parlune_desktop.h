#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/account_scope.h"
#include "account/desktop_oauth.h"
#include "core/json.h"
#include "core/types.h"
#include "detection/meeting_end_state.h"
#include "detection/meeting_state.h"
#include "install/login_item.h"
#include "main/app_updates.h"
#include "main/config.h"
#include "main/detection_loop.h"
#include "main/meeting_end_watch.h"
#include "main/meeting_settings_window.h"
#include "main/move_offer.h"
#include "main/notifier.h"
#include "main/nudge_session.h"
#include "main/page_lifecycle.h"
#include "main/preroll_session.h"
#include "main/quit_session.h"
#include "main/recorder_picture.h"
#include "main/recording_capture_connection.h"
#include "main/recording_control.h"
#include "main/recording_page_messages.h"
#include "main/recording_starts.h"
#include "main/shutdown_hold.h"
#include "main/tray.h"
#include "main/weekly_focus_watch.h"
#include "main/window_controller.h"
#include "menubar/login_item_status.h"
#include "menubar/menu_model.h"
#include "menubar/status_icon.h"
#include "navigation/web_navigation.h"
#include "nudge/preroll.h"
#include "nudge/prompt_timing.h"
#include "page/capture_model.h"
#include "page/native_mic.h"
#include "page/native_mic_rules.h"
#include "page/scripts.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "transfers/downloads.h"
#include "transfers/printing.h"
#include "window/main_window_state.h"
#include "window/page_reload.h"

namespace parlune {

// The poll timer's interval and the quick re-check after a first sighting.
inline constexpr double meetingPollSeconds = 3.0;
inline constexpr double meetingQuickCheckSeconds = 1.0;
// Web-engine microphone processes are ignored this long after a preroll was held.
inline constexpr double prerollMicGraceSeconds = 10.0;
// The countdown of every end nudge.
inline constexpr double meetingEndConfirmSeconds = 10.0;
// The nudge's countdown tick.
inline constexpr double promptTickSeconds = 0.1;
// Added after the capture-start window before the weekly hold is released.
inline constexpr double captureStartReleaseDelaySeconds = 0.5;
// The far-end heartbeat: first beat, then the period.
inline constexpr double farEndFirstBeatSeconds = 0.1;
inline constexpr double farEndBeatSeconds = 2.0;

inline constexpr bool menuBarAppQuitsWithLastWindow = false;
inline constexpr const char* networkQueueLabel = "app.parlune.network";
inline constexpr const char* meetingAppDisplayName = "Your meeting app";
inline constexpr const char* previewAppName = "Zoom";
inline constexpr const char* detectionUnavailableLine = "Meeting detection unavailable · you can start manually";

// The question asked before quitting while the recorder holds something.
struct QuitQuestion {
  std::string message;
  std::string detail;
  std::string keep;
  std::string quit;
  bool operator==(const QuitQuestion&) const = default;
};

std::optional<QuitQuestion> quitQuestion(bool recorderOpen, bool liveTake, bool sending);

// The web-engine processes to ignore while a preroll may still hold the
// microphone: ids whose bundle is the web engine's, for 10 seconds after
// `heldAt`.
AppSet prerollMicUsers(const std::map<AppID, std::string>& own, std::optional<TimeSeconds> heldAt, TimeSeconds now);

// How a termination request is answered: at once, or later (after a
// question), through replyToTerminate.
enum class TerminateReply { now, cancel, later };

// Who settled a nudge or a recording's end: the user (a button or the menu)
// or the countdown.
enum class Decider { user, countdown };

// A status read, and whether an activity inspection follows its answer.
enum class StatusRead { only, thenInspect };

// How the recorder is opened: whether it starts recording at once, for which
// meeting, and whether a countdown (not the user) asked for it.
struct CaptureOpening {
  bool autoStart = true;
  std::optional<DesktopMeetingStart> meeting;
  Decider decider = Decider::user;
};

// The application controller: the owner of every component and the router
// between them. It answers every platform callback on the main thread and
// hands it to the component that owns the state, running the flows that
// cross components (an inspection, an accepted nudge, a page reset) itself.
class ParluneDesktop final : private AppUpdatesHost,
                             private MoveOfferHost,
                             private NotifierHost,
                             private WeeklyFocusHost,
                             private WebNavigationHost,
                             private SignInHost {
 public:
  ParluneDesktop(const Platform& platform, AppConfiguration configuration);
  ~ParluneDesktop();
  ParluneDesktop(const ParluneDesktop&) = delete;
  ParluneDesktop& operator=(const ParluneDesktop&) = delete;

  // --- Application lifecycle --------------------------------------------------
  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();
  void handleActivate();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  bool applicationShouldTerminateAfterLastWindowClosed() const { return menuBarAppQuitsWithLastWindow; }
  // Any termination request (the menu's Quit among them).
  TerminateReply applicationShouldTerminate();
  void applicationWillTerminate();
  void showAbout();
  // A termination request from the menu or the system: asks
  // applicationShouldTerminate and ends the application when it may.
  void requestTerminate();
  // A termination already decided (a termination signal, the session
  // ending): no question, the same as the question answered "Quit".
  void terminateDecided();
  // The answer to a termination request that was answered `later`.
  void replyToTerminate(TerminateReply reply);
  // Ends the application once the page closed (or the wait ran out).
  void endApplication();
  // The system begins to shut down: the decided quit, while the shutdown
  // waits for a take that is open.
  void shutdownBegan();

  // --- Activity inspection ------------------------------------------------------
  void tick();
  void inspectActivity();

  // --- Meeting end --------------------------------------------------------------
  void syncQuietHold();
  void syncEndSampler();
  void sampleEnd();
  bool stopAtEnd() const;
  void meetingAppTerminated(const std::optional<std::string>& bundle, std::optional<int32_t> pid);
  void finishMeeting(Decider decider, const AppSet& processes);
  void woke();

  // --- Far end ------------------------------------------------------------------
  void syncFarEnd(bool capture);
  void stopFarEnd();
  void sendFarEnd(bool active, double at);
  FarEndHeard farEndNow() const;

  // --- Nudge --------------------------------------------------------------------
  void showPrompt(PromptKind kind, const std::string& name, const AppSet& processes,
                  const std::optional<std::string>& app = std::nullopt);
  void previewPrompt();
  void tickPrompt();
  void acceptPrompt(Decider decider);
  void dismissPrompt();
  void closePrompt();
  void letGoOfUnreachedStart();
  void quietStartTick();

  // --- Window, page and account (minimal until their owners arrive) -------------
  void showWindow();
  void connect(const std::optional<std::string>& hash);
  void syncPageHost();
  // Runs the sidebar measurement while the window can show the sidebar and
  // stops it otherwise, so a hidden window costs no wake-ups.
  void syncSidebarTimer();
  void reloadNow();
  void refreshNotificationLine();
  void releaseWeeklyHold();
  void askNotificationsIfNeeded(std::function<void(bool allowed)> then = {});
  void openMeetingSettings();
  // ==== notifications and the weekly focus ====
  void readNotificationPermission(std::function<void(NotificationPermission)> completion);
  void openNotificationSettings();
  void considerWeeklyBanner();
  bool weeklyBusy() const override;
  // ==== end notifications ====
  std::string captureActionScript(const std::string& action) const;
  bool signedIn() const;
  // Evaluates an action script in the page, guarded, without waiting.
  void runPageAction(const std::string& action);
  // Evaluates a script that tells the page something, but only while the
  // main frame's document is on the service origin; otherwise it is dropped.
  void evaluatePageEvent(const std::string& script);

  // ==== recording: page messages ====
  void didReceiveScriptMessage(const PageMessage& message);
  // The account entry of a message (account mode): true when the message goes on.
  bool accountEntry(const Json& body);
  void prerollAnswered(const std::string& token, bool held);
  void pageReady(const Json& body);
  void applyRecorderReport(const RecorderReport& report);
  // The account page: forget everything page- and account-derived; tell the page its revision.
  void resetAccountPage();
  void markAccountPage();
  // The page reported its account: the load watchdog hears that it started;
  // a signed-out page may bring the window forward.
  void pageStarted();
  void pageSignedOut();
  // Native microphone requests go to nativeMic; the page capture reset stops it.
  void nativeMicRequest(const NativeMicRequest& request);
  void stopNativeMic();
  // A document from the page goes to the printing component.
  void printPage(const std::string& html);
  void weeklyFocusReport(const Json& entry);
  void notifyRecordingReady(const Json& entry);
  void updateStatusIcon() override;
  // A stand-in until sign-in arrives.
  void cancelSignIn();
  // ==== end recording: page messages ====

  // ==== recording: capture requests ====
  void captureRequest(const std::string& path, const std::string& method, const std::optional<Json>& body,
                      std::function<void(const std::optional<Json>&)> completion);
  void poll(StatusRead read);
  void invalidatePageRequests();
  void resetPageCapture();
  std::optional<std::string> captureLaunchSecret();
  // ==== end recording: capture requests ====

  // ==== recording: recording control ====
  void openRecorder();
  void openCapture(const CaptureOpening& opening);
  void openCaptureNow(const CaptureOpening& opening);
  void togglePauseSession();
  void takeEnded(const TakeEnd& take);
  void recorderReported(bool wasRecording, bool wasOpen);
  CaptureActivity captureActivity() const;
  void updateCaptureUI();
  void applyRecordingActivity();
  // The shutdown is held exactly while a take is open (and through a quit
  // that began with one).
  void syncShutdownHold();
  void showMicrophoneHelp();
  // Runs the stored discard of the meeting's preroll when a start cannot go ahead.
  void dropPendingPreroll(const std::optional<DesktopMeetingStart>& meeting);
  // A notification where they are allowed, else the menu's line.
  void takeEndNotice(const TakeEnd& take);
  // ==== end recording: recording control ====

  // ==== recording: preroll ====
  void startPreroll();
  void discardPreroll(const std::optional<std::string>& token);
  bool prerollPageReady() const;
  // ==== end recording: preroll ====

  // ==== recording: menu status ====
  void updateMenuStatus();
  // ==== end recording: menu status ====

  // ==== tray: menu model, commands and status icon ====
  // Builds the status menu and hooks the status item up (once, at launch).
  void makeMenus();
  // Appends the rows of `entries` (and their submenus) to `menu`.
  void addMenuEntries(const std::vector<MenuBarItem>& entries, std::vector<MenuEntry>& menu);
  // A row was picked: its id is the command's name.
  void menuSelected(const std::string& id);
  void performMenuCommand(MenuBarCommand command);
  // The status menu is about to open.
  void menuNeedsUpdate();
  bool validateMenuItem(MenuBarCommand command) const;
  void updateLoginMenu();
  void toggleStartAtLogin();
  void openLoginItemSettings();
  void toggleNudgePause();
  void openWaitingRecordings();
  void openWeeklyFocus();
  // A command of the window's menu (the main menu) was chosen: its id is the action's name.
  void windowMenuSelected(const std::string& id);
  void performMainMenuAction(MainMenuAction action);
  // ==== end tray ====

  // ==== install: move to Applications and start at login ====
  // Whether the menu row and the preferences window offer the move.
  bool outsideApplications() const { return moveOffer_.outsideApplications(); }
  void moveToApplications() { moveOffer_.moveToApplications(); }
  // The move origin: the service origin in account mode, else absent.
  std::optional<Url> moveOrigin() const;
  // ==== end install ====

  // ==== linuxapp: main window and page lifecycle ====
  // Launch steps: the web view, the window, and whether it shows at launch.
  void buildWebView();
  void buildWindow();
  void launchWindow();
  void openPage(const std::string& hash) override;
  void openSettings();
  void layoutIntro();
  void dismissIntro();
  void storeIntroShown();
  void measureSidebar();
  void showNotificationLine(bool show) override;
  void layoutFooter();
  bool windowShouldClose();
  void windowDidChangeOcclusionState();
  void windowDidBecomeKey();
  // The hosted page's own update check (a manual check with no newer build).
  void checkWorkspaceUpdates() override;
  void windowDidMiniaturize();
  void windowDidDeminiaturize();
  void applicationDidResignActive();
  void startServer();
  void localHealthChecked(bool healthy);
  // Navigation events of the main web view.
  void didStartProvisionalNavigation();
  void didCommitNavigation();
  void didFinishNavigation();
  void pageLoadFailed(const WebLoadError& error, bool provisional);
  void webContentProcessDidTerminate();
  void scheduleReload(double after);
  void armPageStart();
  void pageStartDue();
  // The page reported its account (what pageStarted() does for the watchdog).
  void watchdogPageStarted();
  void notePageSight(bool shown);
  void checkPagePaints(int missed);
  void pagePaintMissedNow(int missed);
  void reloadPage();
  bool pageBusy() const;
  // What the update check asks of the controller.
  bool appUpdateBusy() const override { return pageBusy(); }
  bool mainWindowIsKey() const override { return platform.window.isVisible() && platform.window.isKey(); }
  bool pageUnreachable() const;
  bool pageNotStarted() const;
  bool pageStopped() const;
  // ==== end linuxapp: main window and page lifecycle ====

  // The time every decision is taken at: seconds since 1970 as the wall clock
  // read at launch, carried on by the monotonic clock, so that setting the
  // wall clock neither fires nor stalls a countdown, watchdog or back-off.
  TimeSeconds now() const { return createdWall_ + secondsOf(platform.clock.monotonic() - createdMonotonic_); }
  Instant monotonicNow() const { return platform.clock.monotonic(); }
  // The wall clock, for times that are stored or sent to the page.
  TimeSeconds wallNow() const { return platform.clock.now(); }
  // A decision time as wall-clock time, and back.
  TimeSeconds wallTime(TimeSeconds decisionTime) const { return wallNow() - (now() - decisionTime); }
  TimeSeconds decisionTime(TimeSeconds wallTime) const { return now() - (wallNow() - wallTime); }

  // --- Components -----------------------------------------------------------------
  // Each owns its state; docs/architecture.md says what each one owns and whom it calls.
  RecorderPicture& recorder() { return recorder_; }
  const RecorderPicture& recorder() const { return recorder_; }
  const CaptureFields& capture() const { return recorder_.fields(); }
  DetectionLoop& detection() { return detection_; }
  const DetectionLoop& detection() const { return detection_; }
  MeetingEndWatch& meetingEnd() { return meetingEnd_; }
  const MeetingEndWatch& meetingEnd() const { return meetingEnd_; }
  NudgeSession& nudge() { return nudge_; }
  const NudgeSession& nudge() const { return nudge_; }
  PrerollSession& preroll() { return preroll_; }
  const PrerollSession& preroll() const { return preroll_; }
  PageLifecycle& page() { return page_; }
  const PageLifecycle& page() const { return page_; }
  WindowController& mainWindow() { return window_; }
  const WindowController& mainWindow() const { return window_; }
  Tray& tray() { return tray_; }
  const Tray& tray() const { return tray_; }
  CaptureConnection& captureConnection() { return captureConnection_; }
  RecordingStarts& starts() { return starts_; }
  const RecordingStarts& starts() const { return starts_; }
  NativeMic& nativeMic() { return nativeMic_; }
  AppUpdates& updates() { return updates_; }
  const AppUpdates& updates() const { return updates_; }
  MoveOffer& moveOffer() { return moveOffer_; }
  LoginItem& loginItem() { return loginItem_; }
  const LoginItem& loginItem() const { return loginItem_; }
  Notifier& notifier() { return notifier_; }
  const Notifier& notifier() const { return notifier_; }
  WeeklyFocusWatch& weekly() { return weekly_; }
  const WeeklyFocusWatch& weekly() const { return weekly_; }
  MeetingSettingsWindow& preferencesWindow() { return preferencesWindow_; }
  WebNavigation& navigation() { return navigation_; }
  const WebNavigation& navigation() const { return navigation_; }
  DesktopOAuth& signIn() { return signIn_; }
  const DesktopOAuth& signIn() const { return signIn_; }
  // The Help menu's "Open in browser".
  void openBrowser() { navigation_.openBrowser(); }
  Downloads& downloads() { return downloads_; }
  const Downloads& downloads() const { return downloads_; }
  Printing& printing() { return printing_; }
  const Printing& printing() const { return printing_; }
  const QuitSession& quit() const { return quit_; }
  const ShutdownHold& shutdownHold() const { return shutdownHold_; }

  Platform platform;
  const AppConfiguration config;
  // The two clocks at creation: decision times count on from these.
  const TimeSeconds createdWall_;
  const Instant createdMonotonic_;
  // The version line shown in the About panel.
  const std::string appVersion;

 private:
  // Callbacks hold the controller through this and do nothing once it is gone.
  Liveness liveness;

  RecorderPicture recorder_;
  DetectionLoop detection_;
  MeetingEndWatch meetingEnd_;
  NudgeSession nudge_;
  PrerollSession preroll_;
  NativeMic nativeMic_;
  RecordingStarts starts_;
  PageLifecycle page_;
  WindowController window_;
  Tray tray_;
  // The local test server's transport; the launch secret is read afresh from
  // the checked secret file of a server that belongs to this user, and
  // without it no request leaves.
  CaptureConnection captureConnection_;
  AppUpdates updates_;
  // The move offer and the login item.
  MoveOffer moveOffer_;
  LoginItem loginItem_;
  Notifier notifier_;
  WeeklyFocusWatch weekly_;
  MeetingSettingsWindow preferencesWindow_;

  // What the notifier and the weekly focus ask of the rest of the application.
  void explainNotificationSettings() override;
  std::optional<std::string> weeklyAccount() const override;
  void showWeeklyItem(bool shown) override;
  void listenToNotifications() override;
  WebNavigation navigation_;
  DesktopOAuth signIn_;
  // What the navigation delegate and the sign-in ask of the controller.
  std::optional<DesktopAccountScope> navigationAccountScope() const override;
  void pageStatusFailed() override;
  std::optional<Url> localLaunchURL() override;
  SignInPageState signInPageState() const override;
  Downloads downloads_;
  Printing printing_;
  // A quit question is on screen.
  bool terminateAsked = false;
  QuitSession quit_;
  ShutdownHold shutdownHold_;

  // MoveOfferHost
  bool moveBusy() const override;
  void terminateApplication() override { replyToTerminate(TerminateReply::now); }
};

}  // namespace parlune
