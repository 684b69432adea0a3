// The main window and its web view: how they are built at launch, shown,
// hidden and tucked away, how the page is (re)connected to the workspace
// origin, and how the page is kept rendering off screen while a recording
// runs with the window out of sight.
#include "core/log.h"
#include "localserver/local_server.h"
#include "main/parlune_desktop.h"
#include "navigation/navigation_policy.h"
#include "nudge/meeting_settings.h"
#include "page/capture_status.h"

namespace parlune {

// The event table is filled here, then handed to navigation_.hook() for its own part, and moved
// into the web view last. A handler assigned after setEvents() would go into a moved-from table
// and not reach the view. Channels and user scripts follow once the events are in place.
void ParluneDesktop::buildWebView() {
  WebViewEvents events;
  events.message = liveness.guard([this](const PageMessage& message) { didReceiveScriptMessage(message); });
  events.didStartProvisional = liveness.guard([this] { didStartProvisionalNavigation(); });
  events.didCommit = liveness.guard([this] { didCommitNavigation(); });
  events.didFinish = liveness.guard([this] { didFinishNavigation(); });
  events.didFailLoad =
      liveness.guard([this](const WebLoadError& error, bool provisional) { pageLoadFailed(error, provisional); });
  events.contentProcessTerminated = liveness.guard([this] { webContentProcessDidTerminate(); });
  // Navigations, responses, pop-ups, panels and the microphone (navigation delegate).
  navigation_.hook(events);
  // The sign-in channel exists only in account mode.
  if (config.service.accountMode) {
    events.replyMessage = liveness.guard([this](const PageMessage& message, ScriptReply reply) {
      if (message.channel == oauthChannelName) {
        signIn_.receive(message, std::move(reply));
      } else if (reply) {
        // A message on any other channel is answered with an error text and no value, so the
        // page's request isn't left waiting. The reply is tested first because calling an empty
        // one would fail.
        reply(std::nullopt, std::string(signInUnavailableReply));
      }
    });
  }
  platform.web.setEvents(std::move(events));
  platform.web.addMessageChannel("parluneCapture");
  if (config.service.accountMode) platform.web.addReplyChannel(oauthChannelName);
  // Going through evaluatePageEvent() puts the microphone's scripts under the same origin check as
  // the other page events.
  nativeMic_.send = [this](const std::string& script) { evaluatePageEvent(script); };
  // The preference is read once, while the scripts are built. A later change doesn't alter the
  // scripts added here.
  const bool nativeMicOffered = nativeMicEnabled(platform.preferences.objectForKey(nativeMicDefaultsKey));
  for (const std::string& source : desktopUserScripts(config.service.accountMode, appVersion, nativeMicOffered)) {
    platform.web.addUserScript(UserScript{source, UserScriptTime::documentStart, true});
  }
}

void ParluneDesktop::buildWindow() {
  platform.window.setTitle(windowTitle(std::nullopt, config.localTestBuild));
  platform.window.setStatusText(openingLabel);
  MainWindowEvents events;
  // Closing only hides the window; once the controller is gone it may close.
  events.shouldClose = [this, alive = liveness.weak()] { return alive.expired() ? true : windowShouldClose(); };
  events.becameKey = liveness.guard([this] { windowDidBecomeKey(); });
  events.miniaturizedChanged = liveness.guard([this](bool miniaturized) {
    if (miniaturized) {
      windowDidMiniaturize();
    } else {
      windowDidDeminiaturize();
    }
  });
  // The flag passed in is ignored, since the handler reads the window's visibility itself.
  events.occlusionChanged = liveness.guard([this](bool) { windowDidChangeOcclusionState(); });
  events.introDismissed = liveness.guard([this] { dismissIntro(); });
  events.applicationResigned = liveness.guard([this] { applicationDidResignActive(); });
  events.applicationActivated = liveness.guard([this] { applicationDidBecomeActive(); });
  events.openNotificationSettings = liveness.guard([this] { openNotificationSettings(); });
  events.menuCommand = liveness.guard([this](const std::string& id) { windowMenuSelected(id); });
  platform.window.setEvents(std::move(events));
  syncSidebarTimer();
}

// Compares what is wanted with what is running, so calling it again without a change neither
// restarts the timer nor shifts its rhythm. That is why every path that may change the window's
// visibility can simply end with it.
void ParluneDesktop::syncSidebarTimer() {
  const MainWindow& w = platform.window;
  const bool wanted = sidebarReadWanted(w.isVisible(), w.isMiniaturized(), w.isPartlyVisible());
  if (wanted == window_.measuringSidebar()) return;
  if (wanted) {
    window_.startSidebarTimer(
        platform.timers.every(sidebarMeasureSeconds, liveness.guard([this] { measureSidebar(); })));
  } else {
    window_.stopSidebarTimer();
  }
}

void ParluneDesktop::launchWindow() {
  // The stored flag is set by storeIntroShown(), after the line has been on screen or was
  // dismissed. A launch that ends before either leaves it unset, and the next launch passes the
  // same value again.
  if (window_.state().launch(platform.preferences.boolForKey(MeetingKey::menuBarIntroShown))) {
    windowLog().log("First launch: window with the menu-bar line");
    layoutIntro();
    platform.window.makeKeyAndOrderFront();
    platform.app.activate();
  } else {
    windowLog().log("Launch: menu bar only");
  }
  syncSidebarTimer();
}

// The state is opened first because layoutIntro() and updateStatusIcon() both read it. The page
// returns from its off-screen host before the window is ordered to the front, so the window
// doesn't come up without its page.
void ParluneDesktop::showWindow() {
  window_.state().open();
  recorder_.setTakeEndLine(std::nullopt);
  layoutIntro();
  updateStatusIcon();
  if (window_.host().restoreNow()) {
    platform.window.setPageHosted(false);
    platform.window.focusWebIfUnfocused();
  }
  if (platform.window.isMiniaturized()) platform.window.deminiaturize();
  platform.window.makeKeyAndOrderFront();
  platform.app.activate();
  syncSidebarTimer();
  // A load already under way is left to finish rather than replaced by a new one. Local mode skips
  // this step, as its connection goes through the health check and its retries.
  if (config.service.accountMode && !platform.web.isLoading()) {
    const std::optional<Url> url = platform.web.url();
    if (windowNeedsApp(page_.loaded(), url ? std::optional<std::string>(url->path()) : std::nullopt))
      connect(std::nullopt);
  }
}

void ParluneDesktop::openPage(const std::string& hash) {
  const std::optional<Url> url = platform.web.url();
  // Read before showWindow(), which may itself call connect() and start a load that changes the
  // address.
  const bool onApp = url && isAppPagePath(std::optional<std::string>(url->path()));
  showWindow();
  const PageHashStep step = pageHashStep(page_.loaded(), recorder_.recorderOpen(),
                                         page_.recorderLoading() && platform.web.isLoading(), onApp);
  if (step == PageHashStep::keep) return;
  // In local mode a load step falls through to the script below, because connect() uses the hash
  // in account mode alone.
  if (step == PageHashStep::load && config.service.accountMode) {
    connect(hash);
    return;
  }
  evaluatePageEvent(locationHashScript(hash));
}

void ParluneDesktop::openSettings() {
  showWindow();
  // Loading settings replaces the document, which would take an open recorder with it, so in that
  // case the window is merely shown.
  if (recorder_.recorderOpen()) return;
  if (auto url = config.origin.resolving("/app#settings")) platform.web.load(*url, pageRequestTimeoutSeconds);
}

// Account mode loads the app page directly. Local mode first asks the server's health address and
// leaves the rest to localHealthChecked(), which calls back here after a failure. That makes a
// retry loop which ends with a healthy answer.
void ParluneDesktop::connect(const std::optional<std::string>& hash) {
  if (!config.service.origin) {
    platform.window.setStatusText(invalidOriginLabel);
    platform.window.setStatusVisible(true);
    return;
  }
  if (config.service.accountMode) {
    // openPage() reads this flag together with isLoading(), so a leftover mark would make this
    // plain load look like the recorder's.
    page_.setRecorderLoading(false);
    std::optional<Url> url;
    if (hash) url = desktopPageURL(config.origin, *hash);
    // Covers both a missing hash and one that gives no address: the plain app page opens instead
    // of nothing.
    if (!url) url = config.origin.appendingPathComponent("app");
    platform.web.load(*url, pageRequestTimeoutSeconds);
    return;
  }
  HttpRequest request;
  request.url = config.origin.appendingPathComponent("api").appendingPathComponent("health");
  request.timeoutSeconds = healthCheckTimeoutSeconds;
  request.maxBodyBytes = healthAnswerLimitBytes;
  platform.http.send(request, liveness.guard([this](const HttpResponse& response) {
    localHealthChecked(localServerHealthy(response.status, response.body));
  }));
}

void ParluneDesktop::localHealthChecked(bool healthy) {
  if (healthy) {
    // The secret goes only to a server that this user runs.
    std::optional<std::string> secret;
    if (mayTrustLocalServer(config.origin, platform.privateFiles)) {
      secret = parluneLaunchSecret(platform.environment, platform.bundle, platform.privateFiles);
    }
    // A refused server, a missing secret and an address that can't be built all end as no URL. The
    // user then sees the cannot-unlock line, and no further check is scheduled.
    std::optional<Url> url = secret ? parluneLaunchURL(config.origin, *secret) : std::nullopt;
    if (url) {
      platform.web.load(*url, pageRequestTimeoutSeconds);
    } else {
      platform.window.setStatusText(cannotUnlockLabel);
      platform.window.setStatusVisible(true);
    }
    return;
  }
  // The count is read before this failure is added, so the launch belongs to the first failed
  // check and later ones just wait for the server to answer.
  if (page_.attempts() == 0) startServer();
  const int attempts = page_.countFailedCheck();
  // A count equal to healthQuickAttempts still shows nothing; the waiting line appears with the
  // next failure.
  if (attempts > healthQuickAttempts) {
    platform.window.setStatusText(waitingForServerLabel);
    platform.window.setStatusVisible(true);
  }
  page_.armHealth(platform.timers.after(healthRetryDelay(attempts), liveness.guard([this] { connect(std::nullopt); })));
}

void ParluneDesktop::startServer() {
  const std::optional<ChildLaunch> launch =
      localServerLaunch(config.service.accountMode, platform.bundle, platform.privateFiles.environment());
  // Without a launch description there is nothing to start and no line to show. The caller still
  // schedules its next check, so a server started by other means is found.
  if (!launch) return;
  if (platform.children.launch(*launch)) {
    page_.serverStarted();
  } else {
    platform.window.setStatusText(localServerStartFailedLine);
    platform.window.setStatusVisible(true);
  }
}

void ParluneDesktop::layoutIntro() {
  const bool showing = window_.state().introShowing;
  // Compares hidden with not showing: when the line is wanted and already visible, both sides are
  // false and nothing is laid out again.
  if (platform.window.introHidden() == !showing) return;
  platform.window.setIntroShowing(showing);
}

void ParluneDesktop::dismissIntro() {
  if (window_.state().dismissIntro()) storeIntroShown();
  windowLog().log("Menu-bar line dismissed");
  layoutIntro();
}

void ParluneDesktop::storeIntroShown() {
  platform.preferences.setBool(true, MeetingKey::menuBarIntroShown);
  windowLog().log("Menu-bar line shown and stored");
}

void ParluneDesktop::measureSidebar() {
  MainWindow& w = platform.window;
  if (!sidebarReadWanted(w.isVisible(), w.isMiniaturized(), w.isPartlyVisible())) return;
  if (window_.state().introShowing) {
    w.setSidebarWidth(0);
    return;
  }
  platform.web.evaluate(sidebarWidthScript, liveness.guard([this](const ScriptOutcome& outcome) {
    // A failed script or a non-numeric answer sets the width to 0 instead of keeping the last
    // measurement.
    const bool number = outcome.ok && outcome.value.is_number();
    platform.window.setSidebarWidth(number ? outcome.value.get<double>() : 0);
  }));
}

void ParluneDesktop::showNotificationLine(bool show) {
  window_.setNotificationLineShown(show);
  layoutFooter();
}

void ParluneDesktop::layoutFooter() {
  const bool hidden = !window_.notificationLineShown();
  if (platform.window.footerHidden() == hidden) return;
  platform.window.setFooterShowing(!hidden);
}

// Returning false keeps the toolkit from closing the window, which has already been hidden here.
// syncPageHost() must come after hide(), as it reads the window's visibility to decide whether a
// recording needs the off-screen host.
bool ParluneDesktop::windowShouldClose() {
  window_.state().closeRequested();
  windowLog().log("Window hidden: close button or Cmd-W");
  platform.window.hide();
  layoutIntro();
  syncPageHost();
  return false;
}

void ParluneDesktop::applicationDidResignActive() {
  // Any one of these counts as busy, for example an open recorder or an attached sheet. Local mode
  // has no account, so below it passes as signed in.
  const bool busy = recorder_.recorderOpen() || signIn_.active() || platform.window.hasAttachedSheet() ||
                    platform.window.applicationHasModalWindow() ||
                    pageHoldsWindow(capture().pageCannotRecord, capture().captureNoPlan);
  const bool signedInNow = !config.service.accountMode || page_.scopeReady();
  if (window_.state().resigned(signedInNow, busy)) {
    windowLog().log("Window tucked away: another app came forward");
    platform.window.hide();
    layoutIntro();
    syncPageHost();
  }
}

void ParluneDesktop::windowDidBecomeKey() {
  syncPageHost();
  // seen() comes before updateStatusIcon(), which reads the same window state and would otherwise
  // draw the icon from the old one.
  window_.state().seen();
  recorder_.setTakeEndLine(std::nullopt);
  updateStatusIcon();
  poll(StatusRead::only);
  updates_.askWaitingAppUpdate();
}

void ParluneDesktop::windowDidMiniaturize() { syncPageHost(); }
void ParluneDesktop::windowDidDeminiaturize() { syncPageHost(); }

void ParluneDesktop::windowDidChangeOcclusionState() {
  syncPageHost();
  if (platform.window.isPartlyVisible() && window_.state().introOnScreen()) storeIntroShown();
}

// Brings the page's host in line with the present window and recording state, read afresh on each
// call. Callers therefore change the window first and call this afterwards.
void ParluneDesktop::syncPageHost() {
  const TimeSeconds t = now();
  // A start still under way or pending counts as capture too, so the page can keep rendering
  // before the recording itself has begun.
  const bool starting = recorder_.starting(t) || starts_.pending();
  MainWindow& w = platform.window;
  const bool shown = pageWindowShown(w.isVisible(), w.isMiniaturized(), w.isPartlyVisible(), w.isKey());
  const bool capture = pageCaptureActive(preroll_.running(), recorder_.recorderOpen(), recorder_.recording(), starting);
  const PageHost::Steps steps = window_.host().update(capture, shown);
  // WebKitGTK has no window-occlusion switch of its own: the off-screen host
  // is what keeps the page rendering, so the occlusion steps change nothing.
  if (steps.host) w.setPageHosted(true);
  if (steps.restore) {
    w.setPageHosted(false);
    w.focusWebIfUnfocused();
  }
  notePageSight(shown);
  // The far-end detector gets the same capture value as the host, so both follow one reading.
  syncFarEnd(capture);
  syncSidebarTimer();
}

std::string ParluneDesktop::captureActionScript(const std::string& action) const {
  // The namespace is spelled out because the bare name would find this member function, which
  // hides the free one.
  return parlune::captureActionScript(action, config.service.accountMode, page_.loaded(), page_.scope(),
                                      page_.revision());
}

bool ParluneDesktop::signedIn() const { return userSignedIn(config.service.accountMode, page_.scope()); }

void ParluneDesktop::runPageAction(const std::string& action) { evaluatePageEvent(captureActionScript(action)); }

void ParluneDesktop::evaluatePageEvent(const std::string& script) {
  // The navigation rules keep the main frame on the service; should a
  // document of another origin still end up there, it hears nothing.
  if (!config.service.contains(platform.web.url())) return;
  platform.web.evaluate(script);
}

}  // namespace parlune
