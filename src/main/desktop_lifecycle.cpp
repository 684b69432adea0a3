// The controller as a whole: creation, the launch sequence, activation,
// reopening, the About panel and the quit question.
#include "core/log.h"
#include "localserver/local_server.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

std::optional<QuitQuestion> quitQuestion(bool recorderOpen, bool liveTake, bool sending) {
  if (recorderOpen) {
    if (liveTake) {
      return QuitQuestion{"A recording is in progress.",
                          "If you quit now, Parlune keeps what was recorded and finishes sending it the next time "
                          "you open Parlune.",
                          "Keep Parlune open", "Quit"};
    }
    return QuitQuestion{"A recording or unsaved sample is still open.",
                        "Save it in Parlune before quitting, or discard it.", "Keep Parlune open", "Discard and quit"};
  }
  if (sending) {
    return QuitQuestion{"Your recording is still sending.",
                        "If you quit now, it finishes sending the next time you open Parlune. Keep Parlune open to "
                        "let it finish now.",
                        "Keep Parlune open", "Quit"};
  }
  return std::nullopt;
}

ParluneDesktop::ParluneDesktop(const Platform& p, AppConfiguration configuration)
    : platform(p),
      config(std::move(configuration)),
      createdWall_(platform.clock.now()),
      createdMonotonic_(platform.clock.monotonic()),
      appVersion(appVersionLine(platform.bundle.string("CFBundleShortVersionString"),
                                platform.bundle.string("CFBundleVersion"))),
      nudge_(platform.timers),
      nativeMic_(platform.clock, platform.timers, platform.microphone, platform.microphoneCapture),
      page_(platform.clock.monotonic()),
      tray_(platform.statusItem, config.localTestBuild),
      updates_(AppUpdates::Services{platform.timers, platform.http, platform.preferences, platform.alerts,
                                    platform.urls, platform.app, platform.statusItem, platform.appUpdates},
               platform.bundle, *this),
      moveOffer_(
          AppMoverServices{platform.appFiles, platform.appCopies, platform.fileManager, platform.adminHelper,
                           platform.alerts, [this] { terminateApplication(); }, platform.preferences, platform.bundle},
          platform.timers, platform.preferences, moveOrigin(), *this),
      loginItem_(platform.loginItems, platform.preferences, runsInstalled(platform.appFiles)),
      notifier_(platform.notifications, platform.preferences, *this),
      weekly_(platform.notifications, platform.preferences, *this),
      preferencesWindow_(platform.preferencesWindows, platform.preferences),
      navigation_(config.service, config.captcha, platform.web, platform.window, platform.urls, platform.timers,
                  platform.microphone, *this),
      signIn_(config.service, platform.http, platform.timers, platform.signInSessions, *this),
      downloads_(Downloads::Services{platform.downloads, platform.savePanels, platform.downloadFiles, platform.window,
                                     platform.random},
                 config.service),
      printing_(Printing::Services{platform.printViews, platform.timers, platform.window}),
      shutdownHold_(platform.shutdown) {
  loginItem_.onChange = liveness.guard([this] { updateLoginMenu(); });
}

std::optional<Url> ParluneDesktop::moveOrigin() const {
  if (!config.service.accountMode) return std::nullopt;
  return config.service.origin;
}

bool ParluneDesktop::moveBusy() const {
  return appMoveBusy(preroll_.running(), recorder_.recorderOpen(), recorder_.recording(),
                     recorder_.starting(now()) || starts_.pending(), capture().remoteCapture,
                     capture().pageLiveCapture.active());
}

std::optional<DesktopAccountScope> ParluneDesktop::navigationAccountScope() const { return page_.scope(); }

void ParluneDesktop::pageStatusFailed() { page_.noteStatusFailure(); }

std::optional<Url> ParluneDesktop::localLaunchURL() {
  const std::optional<std::string> secret = captureLaunchSecret();
  return secret ? parluneLaunchURL(config.origin, *secret) : std::nullopt;
}

SignInPageState ParluneDesktop::signInPageState() const { return SignInPageState{page_.revision(), page_.scope()}; }

ParluneDesktop::~ParluneDesktop() {
  // Callbacks first, then the timers, so that nothing fires into a
  // half-destroyed controller.
  platform.farEnd.onChange = nullptr;
  platform.farEnd.onUnavailable = nullptr;
  platform.audio.onNewRecording = nullptr;
  platform.shutdown.onShutdown = nullptr;
  meetingEnd_.stopTimers();
  nudge_.stopQuietStart();
}

void ParluneDesktop::applicationDidFinishLaunching() {
  // Nothing reads a setting before the defaults are registered.
  platform.preferences.registerDefaults(meetingDefaults());
  // The first production launch from an installed place registers the login item.
  loginItem_.registerOnFirstLaunch(moveOrigin(), platform.preferences);
  // No Dock or task-bar entry: the application lives in the tray.
  platform.app.setAccessoryPolicy();
  // Clicks on the application's notifications come here.
  notifier_.listen();

  // The web view and the window (main window and page lifecycle).
  buildWebView();
  buildWindow();

  // The tray item and its menu.
  makeMenus();

  // The application update checks: 30 seconds from now, then every six hours.
  updates_.scheduleAppUpdateChecks();

  // First launch shows the window with the menu-bar line; later launches stay in the tray.
  launchWindow();

  // The move offer, once, on the next turn of the main loop.
  moveOffer_.offerAtLaunch();

  connect(std::nullopt);

  // The poll: the first tick comes one interval after launch.
  detection_.startPolling(platform.timers, meetingPollSeconds, liveness.guard([this] { tick(); }));

  // A new recording stream, where the sound server tells: inspect now rather
  // than at the next tick. The two sightings and the quick check stay.
  platform.audio.onNewRecording = liveness.guard([this] {
    if (!recorder_.busy() && !nudge_.shown() && !detection_.quickCheckQueued()) inspectActivity();
  });
  platform.runningApps.onTerminate =
      liveness.guard([this](const std::optional<std::string>& bundle, std::optional<int32_t> pid) {
        meetingAppTerminated(bundle, pid);
      });
  platform.systemEvents.onWake = liveness.guard([this] { woke(); });
  platform.shutdown.onShutdown = liveness.guard([this] { shutdownBegan(); });

  if (config.service.accountMode) {
    platform.systemEvents.onNetworkSatisfied =
        liveness.guard([this] { platform.timers.post(liveness.guard([this] { reloadNow(); })); });
    platform.systemEvents.startNetworkMonitor();
  }

  refreshNotificationLine();
}

void ParluneDesktop::applicationDidBecomeActive() {
  loginItem_.refresh();
  updateLoginMenu();
  refreshNotificationLine();
}

void ParluneDesktop::handleActivate() {
  windowLog().log("Activate (Apple event)");
  platform.app.activate();
  // A hidden window stays hidden: activation only brings the application forward.
  if (platform.window.isVisible()) platform.window.makeKeyAndOrderFront();
}

bool ParluneDesktop::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  windowLog().log("Reopen: window shown");
  showWindow();
  return true;
}

void ParluneDesktop::showAbout() {
  platform.app.activate();
  platform.app.showAbout(appVersion);
}

TerminateReply ParluneDesktop::applicationShouldTerminate() {
  const std::optional<QuitQuestion> q =
      quitQuestion(capture().capturePending, capture().pageLiveCapture.takeOpen, capture().pageLiveCapture.sending);
  if (!q) return TerminateReply::now;
  if (terminateAsked) return TerminateReply::later;  // the question is already on screen
  terminateAsked = true;
  platform.app.activate();
  platform.alerts.show(AlertRequest{q->message, q->detail, {q->keep, q->quit}}, liveness.guard([this](int chosen) {
    replyToTerminate(chosen == 1 ? TerminateReply::now : TerminateReply::cancel);
  }));
  return TerminateReply::later;
}

void ParluneDesktop::requestTerminate() {
  if (applicationShouldTerminate() == TerminateReply::now) replyToTerminate(TerminateReply::now);
}

// A question still on screen stays until the application ends; its answer
// then changes nothing.
void ParluneDesktop::terminateDecided() { replyToTerminate(TerminateReply::now); }

void ParluneDesktop::replyToTerminate(TerminateReply reply) {
  terminateAsked = false;
  if (reply != TerminateReply::now) return;  // the application goes on exactly as before
  if (quit_.closing()) return;               // already ending
  applicationWillTerminate();
  // The page closes as it would with its window: a recording page keeps its
  // take. The application ends when it is gone, or when the wait runs out.
  quit_.begin(platform.timers, liveness.guard([this] {
    windowLog().log("Quit: the page did not close in time");
    endApplication();
  }));
  platform.web.closePage(liveness.guard([this] { endApplication(); }));
}

void ParluneDesktop::endApplication() {
  if (!quit_.finish()) return;
  syncShutdownHold();  // the page is gone (or the wait ran out): the shutdown may go on
  platform.app.terminate();
}

void ParluneDesktop::shutdownBegan() {
  windowLog().log(shutdownHold_.held() ? "Shutdown: closing the open recording first" : "Shutdown: quitting");
  terminateDecided();
}

void ParluneDesktop::applicationWillTerminate() { stopFarEnd(); }

}  // namespace parlune
