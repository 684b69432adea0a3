/*
 * Stands in for the desktop's web view, window, panels, status item, alerts, HTTP client and other
 * services, keeping their state in memory and writing what happens to a shared Trace. Calls from
 * the application change that state. Answers it waits for are posted to the simulated loop or
 * queued until a driving method supplies them. Driving methods such as userClose(), press() or
 * wake() play the user or the system and call the application's handlers directly, before they
 * return. Handlers may call back into the same object, so state is usually updated and queue
 * entries removed before a handler runs.
 */
#include "platform/sim/sim_services.h"

#include <algorithm>

#include "nudge/preroll.h"
#include "nudge/prompt_timing.h"

namespace parlune {

namespace {

// An example panel is reported as "example" even when its content is also marked as ending,
// because that test comes first.
const char* panelKind(const NudgePanelContent& c) {
  if (c.example) return "example";
  if (c.ending) return "ending";
  return "start";
}

}  // namespace

// --- Web view -------------------------------------------------------------------

void SimWebView::addUserScript(const UserScript& script) {
  userScripts.push_back(script);
  trace_.add("userScript", Json{{"source", script.source},
                                {"atStart", script.time == UserScriptTime::documentStart},
                                {"mainFrameOnly", script.mainFrameOnly}});
}

void SimWebView::addMessageChannel(const std::string& name) {
  channels.push_back(name);
  trace_.add("messageChannel", Json{{"name", name}});
}

// The script is recorded but not run: `done` gets a success with a null value, whatever the script
// says. It is posted, so it runs after evaluate() has returned.
void SimWebView::evaluate(const std::string& script, std::function<void(const ScriptOutcome&)> done) {
  scripts.push_back(script);
  trace_.add("script", Json{{"script", script}});
  if (done) {
    loop_.post([done = std::move(done)] { done(ScriptOutcome{true, Json(), {}}); });
  }
}

// The responder is asked first. When there is none, or it returns nothing for this call, the call
// joins the back of calls_ and waits for answerCall().
void SimWebView::callAsync(const std::string& body, const Json& arguments,
                           std::function<void(const ScriptOutcome&)> done) {
  trace_.add("pageCall", Json{{"arguments", arguments}});
  if (responder) {
    if (std::optional<ScriptOutcome> outcome = responder(body, arguments)) {
      // The closure holds its own copy of the answer, since `outcome` is gone by the time the loop
      // runs it.
      loop_.post([done = std::move(done), answer = *outcome] {
        if (done) done(answer);
      });
      return;
    }
  }
  calls_.push_back(Call{body, arguments, std::move(done)});
}

// Searches from the front, so the oldest match wins. With calls for "a", "b" and "b" waiting,
// answerCall("b") answers the second and leaves "a" and the later "b". A call whose "path" is
// absent or not a string can be reached only with an empty `path`.
bool SimWebView::answerCall(const std::string& path, const ScriptOutcome& outcome) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    const Json* p = jsonMember(it->arguments, "path");
    if (!path.empty() && !(p && p->is_string() && p->get<std::string>() == path)) continue;
    // The callback is moved out and the call erased before `done` runs: `done` may start another
    // call, and that push into the deque would invalidate `it`.
    std::function<void(const ScriptOutcome&)> done = std::move(it->done);
    calls_.erase(it);
    trace_.add("pageCallAnswered", Json{{"ok", outcome.ok}, {"value", outcome.value}});
    if (done) done(outcome);
    return true;
  }
  return false;
}

// Each load takes a new number, and the posted work compares it with loadNumber_ to drop events of
// a load that was replaced. If load 1 is due to finish at 0.2 s and load 2 starts at 0.1 s, the
// first timer finds 1 against 2 and does nothing. The timeout is only traced and kept for
// reload(); no timer is set for it.
void SimWebView::load(const Url& url, double timeoutSeconds) {
  url_ = url;
  loading_ = true;
  lastTimeout_ = timeoutSeconds;
  const std::uint64_t number = ++loadNumber_;
  trace_.add("load", Json{{"url", url.string()}, {"timeout", timeoutSeconds}});
  loop_.post([this, number] {
    if (number == loadNumber_ && events_.didStartProvisional) events_.didStartProvisional();
  });
  if (loadsFail) {
    // loadsFail is read again when the timer fires, so the error reported is the one set at that
    // moment. If it was cleared meanwhile, the load stays in progress until finishLoad() or
    // failLoad() is called, as this branch sets no finishing timer.
    loop_.postAfter(loadSeconds.value_or(0), [this, number] {
      if (number == loadNumber_ && loading_ && loadsFail) failLoad(*loadsFail, true);
    });
    return;
  }
  // Without loadSeconds no timer is set, and the load stays in progress until it is ended from
  // outside.
  if (loadSeconds) {
    loop_.postAfter(*loadSeconds, [this, number] {
      // finishLoad() leaves the load number unchanged, so the loading_ test is what stops this
      // timer from finishing a load that was already finished by hand.
      if (number == loadNumber_ && loading_) finishLoad();
    });
  }
}

// Loads whatever url_ holds now, including an address set by showDocument(), with the last
// timeout. Before any address is known, only the trace entry is made.
void SimWebView::reload() {
  trace_.add("reload");
  if (url_) load(*url_, lastTimeout_);
}

// With `paints` set, the answer is true and the responder is not consulted. Otherwise this is an
// ordinary call without arguments, so it has no "path" and answerCall() finds it only with an
// empty path.
void SimWebView::callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) {
  if (paints) {
    trace_.add("pageCall", Json{{"arguments", Json::object()}});
    loop_.post([done = std::move(done)] {
      if (done) done(ScriptOutcome{true, Json(true), {}});
    });
    return;
  }
  callAsync(body, Json::object(), std::move(done));
}

bool SimWebView::failLoad(const WebLoadError& error, bool provisional) {
  if (!loading_) return false;
  loading_ = false;
  // Taking a new number cancels the start event and timers still posted for this load. This
  // happens before didFailLoad, so a handler that starts a new load at once does not have its
  // state overwritten.
  ++loadNumber_;
  trace_.add("loadFailed", Json{{"domain", error.domain}, {"code", error.code}, {"provisional", provisional}});
  if (events_.didFailLoad) events_.didFailLoad(error, provisional);
  return true;
}

// Reported whether or not a load was in progress. url_ is kept, so a later reload() can bring the
// page back.
void SimWebView::endWebProcess() {
  loading_ = false;
  ++loadNumber_;
  calls_.clear();  // calls into the page that ended are never answered
  trace_.add("webProcessEnded");
  if (events_.contentProcessTerminated) events_.contentProcessTerminated();
}

void SimWebView::closePage(std::function<void()> closed) {
  trace_.add("closePage");
  // Handlers are dropped first, so later page events do not reach the application, even when the
  // page never finishes closing and `closed` is not called.
  events_ = WebViewEvents{};
  if (!closes) return;
  loop_.post([closed = std::move(closed)] {
    if (closed) closed();
  });
}

// Does not check loading_, so a caller can finish a page at any time. loading_ is cleared before
// the events, so handlers already see isLoading() as false; commit comes before finish.
void SimWebView::finishLoad() {
  loading_ = false;
  trace_.add("loadFinished", Json{{"url", url_ ? url_->string() : ""}});
  if (events_.didCommit) events_.didCommit();
  if (events_.didFinish) events_.didFinish();
}

// The message is traced even when nobody listens, and its channel is not checked against
// `channels`.
void SimWebView::postMessage(const PageMessage& message) {
  trace_.add("pageMessage", Json{{"channel", message.channel},
                                 {"body", message.body},
                                 {"mainFrame", message.mainFrame},
                                 {"frameURL", message.frameURL ? message.frameURL->string() : ""}});
  if (events_.message) events_.message(message);
}

// The trace entry is made before the listener check, so it appears also when the result is false;
// `reply` is then dropped uncalled.
bool SimWebView::postReplyMessage(const PageMessage& message, ScriptReply reply) {
  trace_.add("pageReplyMessage", Json{{"channel", message.channel}, {"body", message.body}});
  if (!events_.replyMessage) return false;
  events_.replyMessage(message, std::move(reply));
  return true;
}

// --- Window ---------------------------------------------------------------------

void SimWindow::show() {
  // Unlike becomeKey(), this sets the flags without firing becameKey. It is traced on each call,
  // while hide() is traced only when the window was visible.
  visible_ = true;
  key_ = true;
  trace_.add("window", Json{{"action", "show"}});
}

void SimWindow::hide() {
  if (!visible_) return;
  visible_ = false;
  key_ = false;
  trace_.add("window", Json{{"action", "hide"}});
}

void SimWindow::becomeKey() {
  visible_ = true;
  key_ = true;
  trace_.add("window", Json{{"action", "key"}});
  if (events_.becameKey) events_.becameKey();
}

// The window stays visible and loses only the focus, which is enough for pressKey() to ignore
// keys.
void SimWindow::resignApp() {
  key_ = false;
  trace_.add("appResigned", Json::object());
  if (events_.applicationResigned) events_.applicationResigned();
}

void SimWindow::makeKeyAndOrderFront() {
  visible_ = true;
  key_ = true;
  trace_.add("window", Json{{"action", "front"}});
}

void SimWindow::setTitle(const std::string& title) {
  // An unchanged title leaves no trace entry, so repeated updates do not fill the trace.
  // setStatusText() does the same, but the footer and notification line are traced on each call.
  if (title == title_) return;
  title_ = title;
  trace_.add("windowTitle", Json{{"title", title}});
}

void SimWindow::setStatusText(const std::string& text) {
  if (text == statusText) return;
  statusText = text;
  trace_.add("statusText", Json{{"text", text}});
}

void SimWindow::setFooterShowing(bool showing) {
  footerShown = showing;
  trace_.add("footer", Json{{"shown", showing}});
}

void SimWindow::setNotificationLineText(const std::string& text) {
  notificationLineText = text;
  trace_.add("notificationLine", Json{{"text", text}});
}

void SimWindow::pressNotificationSettings() {
  if (events_.openNotificationSettings) events_.openNotificationSettings();
}

void SimWindow::showSheet(const std::string& message, const std::string& detail) {
  trace_.add("sheet", Json{{"message", message}, {"detail", detail}});
}

void SimWindow::setMenu(const std::vector<WindowMenuEntry>& entries) {
  menu = entries;
  Json items = Json::array();
  for (const WindowMenuEntry& e : entries) {
    // A separator is traced by its id alone; for other entries, "command" tells the application's
    // commands from the edit entries.
    items.push_back(e.separator ? Json{{"id", e.id}}
                                : Json{{"id", e.id},
                                       {"title", e.title},
                                       {"accelerator", e.accelerator},
                                       {"command", e.role == WindowMenuRole::command}});
  }
  trace_.add("windowMenu", Json{{"entries", items}});
}

// Shared by the menu and the keyboard. Only entries with the command role reach the application.
void SimWindow::menuChosen(const WindowMenuEntry& entry) {
  if (entry.role != WindowMenuRole::command) {
    trace_.add("windowEdit", Json{{"id", entry.id}});  // the focused view edits itself
    return;
  }
  if (events_.menuCommand) events_.menuCommand(entry.id);
}

bool SimWindow::chooseMenuEntry(const std::string& id) {
  for (const WindowMenuEntry& e : menu) {
    if (e.id != id || e.separator) continue;
    trace_.add("windowMenuChoice", Json{{"id", id}});
    menuChosen(e);
    return true;
  }
  return false;
}

// The key is traced before the checks, so an ignored key still appears, with "focused" showing
// whether the window could take it. An empty key is refused because it would otherwise match a
// command that has no accelerator. The comparison is exact, so the text must be spelled as in the
// menu.
bool SimWindow::pressKey(const std::string& accelerator) {
  trace_.add("windowKey", Json{{"key", accelerator}, {"focused", visible_ && key_}});
  // Keys reach the window only while it has the focus; the editing keys are
  // the focused view's own.
  if (!visible_ || !key_ || accelerator.empty()) return false;
  for (const WindowMenuEntry& e : menu) {
    if (e.separator || e.role != WindowMenuRole::command || e.accelerator != accelerator) continue;
    menuChosen(e);
    return true;
  }
  return false;
}

void SimWindow::userClose() {
  trace_.add("windowClose");
  // The application can keep the window open by returning false; without a handler the window
  // closes.
  const bool close = events_.shouldClose ? events_.shouldClose() : true;
  if (close) hide();
}

// --- Nudge panel ----------------------------------------------------------------

SimNudgePanel::SimNudgePanel(SimNudgePanels& owner, NudgePanelContent content, NudgePanelActions actions)
    : owner_(owner), content_(std::move(content)), actions_(std::move(actions)) {
  // The owner keeps a plain pointer and the destructor removes it, so the owner must outlive its
  // panels.
  owner_.alive_.push_back(this);
}

SimNudgePanel::~SimNudgePanel() {
  // Another panel may have come to the front since, so current_ is cleared only if it still points
  // here.
  if (owner_.current_ == this) owner_.current_ = nullptr;
  std::erase(owner_.alive_, this);
}

void SimNudgePanel::orderFront(bool key) {
  // The deadline is a point on the owner's clock. With a deadline of 100, a panel shown at 95 has
  // 5 seconds left, and one shown at 103 has 0 rather than -3.
  const double remaining = std::max(0.0, content_.deadline - owner_.clock_.now());
  // As on the desktop: a preroll that is held or still being asked for
  // already records this meeting.
  const bool recording = !content_.ending && prerollBannerRecording(content_.bannerHeld, content_.bannerAsked);
  const MeetingPromptCopy copy = meetingPromptCopy(content_.ending, content_.autoStart, remaining, recording);
  Json fields{{"panel", panelKind(content_)},
              {"title", content_.title},
              {"name", content_.name},
              {"headline", copy.headline},
              {"countdown", copy.countdown ? Json(*copy.countdown) : Json()},
              {"seconds", content_.countdownSeconds},
              {"key", key}};
  owner_.trace_.add("panelShown", std::move(fields));
  onScreen_ = true;
  // current_ is the panel that press() reaches, while the owner's onScreen() counts the panels'
  // own flags. Both are set here and must be cleared together in close().
  owner_.current_ = this;
}

// Records only a real change of the pair. The headline and countdown are not worked out again
// here; that happens in orderFront().
void SimNudgePanel::setBanner(bool held, bool asked) {
  if (content_.bannerHeld == held && content_.bannerAsked == asked) return;
  content_.bannerHeld = held;
  content_.bannerAsked = asked;
  owner_.trace_.add("panelBanner", Json{{"held", held}, {"asked", asked}});
}

// A second close does nothing. The destructor does not call this, so a panel destroyed while on
// screen leaves no "panelClosed" entry.
void SimNudgePanel::close() {
  if (!onScreen_) return;
  onScreen_ = false;
  if (owner_.current_ == this) owner_.current_ = nullptr;
  owner_.trace_.add("panelClosed", Json{{"panel", panelKind(content_)}});
}

// An unknown button name is traced and otherwise ignored, since `action` stays empty.
void SimNudgePanel::press(const std::string& button) {
  owner_.trace_.add("panelPressed", Json{{"button", button}});
  // Copy the action first: it may close and drop this panel.
  std::function<void()> action;
  if (button == "accept") action = actions_.accept;
  if (button == "dismiss") action = actions_.dismiss;
  if (button == "settings") action = actions_.settings;
  if (action) action();
}

std::unique_ptr<NudgePanel> SimNudgePanels::make(const NudgePanelContent& content, NudgePanelActions actions) {
  return std::make_unique<SimNudgePanel>(*this, content, std::move(actions));
}

// True means that a panel was on screen, not that the button had an action.
bool SimNudgePanels::press(const std::string& button) {
  if (!current_) return false;
  current_->press(button);
  return true;
}

// --- Status item ----------------------------------------------------------------

void SimStatusItem::setMenu(const std::vector<MenuEntry>& list) {
  entries = list;
  Json items = Json::array();
  for (const auto& e : list) items.push_back(Json{{"id", e.id}, {"title", e.title}});
  trace_.add("menu", Json{{"entries", items}});
}

// An identical entry returns early without a trace, a changed one is replaced in place, and an
// unknown id is appended at the end. After a replacement the id is present, so the check below
// adds nothing.
void SimStatusItem::updateEntry(const MenuEntry& entry) {
  for (auto& e : entries) {
    if (e.id != entry.id) continue;
    if (e.title == entry.title && e.enabled == entry.enabled && e.visible == entry.visible &&
        e.checked == entry.checked && e.toolTip == entry.toolTip)
      return;
    e = entry;
    break;
  }
  if (std::none_of(entries.begin(), entries.end(), [&](const MenuEntry& e) { return e.id == entry.id; })) {
    entries.push_back(entry);
  }
  trace_.add("menuEntry", Json{{"id", entry.id},
                               {"title", entry.title},
                               {"enabled", entry.enabled},
                               {"visible", entry.visible},
                               {"checked", entry.checked}});
}

void SimStatusItem::setIcon(const std::string& name) {
  if (name == icon) return;
  icon = name;
  trace_.add("statusIcon", Json{{"name", name}});
}

void SimStatusItem::setToolTip(const std::string& text) {
  if (text == toolTip) return;
  toolTip = text;
  trace_.add("statusToolTip", Json{{"text", text}});
}

// Keeps no state; the trace is the only record of visibility.
void SimStatusItem::setVisible(bool visible) { trace_.add("statusVisible", Json{{"visible", visible}}); }

// The id is not looked up in `entries`, so the handler is called also for an absent or disabled
// entry.
void SimStatusItem::select(const std::string& id) {
  trace_.add("menuSelect", Json{{"id", id}});
  // The copy keeps the callable alive if the handler replaces onSelect while it runs.
  std::function<void(const std::string&)> handler = onSelect;
  if (handler) handler(id);
}

void SimStatusItem::open() {
  trace_.add("menuOpen");
  std::function<void()> handler = menuWillOpen;
  if (handler) handler();
}

// --- Alerts ---------------------------------------------------------------------

void SimAlerts::show(const AlertRequest& alert, std::function<void(int chosen)> done) {
  trace_.add("alert", Json{{"message", alert.message}, {"detail", alert.detail}, {"buttons", alert.buttons}});
  // Queued before the scripted answer is posted, so that answer() finds it.
  waiting_.push_back(std::move(done));
  if (!scriptedAnswers.empty()) {
    const int chosen = scriptedAnswers.front();
    scriptedAnswers.pop_front();
    // The scripted answer is taken now but goes to the alert that is oldest when the loop runs.
    // With answers 1 and 0 and two alerts shown in turn, the first gets 1 and the second 0.
    loop_.post([this, chosen] { answer(chosen); });
  }
}

bool SimAlerts::answer(int chosen) {
  if (waiting_.empty()) return false;
  // Removed from the queue before `done` runs, so a callback that shows another alert or counts
  // the open ones sees the right state. `chosen` is not checked against the alert's buttons.
  std::function<void(int)> done = std::move(waiting_.front());
  waiting_.pop_front();
  trace_.add("alertAnswered", Json{{"chosen", chosen}});
  if (done) done(chosen);
  return true;
}

// --- Microphone permission ------------------------------------------------------

void SimMicrophonePermission::request(std::function<void(bool granted)> done) {
  trace_.add("microphoneRequest");
  // The user's answer counts only while the permission is undetermined; later requests repeat the
  // settled result. status() shows the new value at once, while `done` hears of it from the loop.
  if (authorization == MicrophoneAuthorization::notDetermined) {
    authorization = grantsWhenAsked ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
  }
  const bool granted = authorization == MicrophoneAuthorization::authorized;
  loop_.post([done = std::move(done), granted] {
    if (done) done(granted);
  });
}

// --- HTTP -----------------------------------------------------------------------

namespace {

// As the real client does: a body beyond the request's limit is a failure.
HttpResponse limited(const HttpResponse& response, std::size_t limit) {
  // A body of exactly the limit passes: with a limit of 10, 10 bytes are delivered and 11 fail.
  // The failure is a new response, so the original status and body are not carried over.
  if (response.body.size() <= limit) return response;
  HttpResponse failed;
  failed.error = answerTooLargeError;
  return failed;
}

}  // namespace

// A request the responder does not answer waits for answer(). In the trace a missing body is null,
// which keeps it apart from an empty one.
void SimHttpClient::send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  trace_.add("http", Json{{"method", request.method},
                          {"url", request.url.string()},
                          {"headers", headers},
                          {"body", request.body ? Json(*request.body) : Json()}});
  if (responder) {
    if (std::optional<HttpResponse> response = responder(request)) {
      // The size limit is applied before posting, as the closure does not keep the request.
      loop_.post([done = std::move(done), answer = limited(*response, request.maxBodyBytes)] {
        if (done) done(answer);
      });
      return;
    }
  }
  waiting_.emplace_back(request, std::move(done));
}

// The suffix is compared with the path only, and the oldest match wins; an empty suffix matches
// any request.
bool SimHttpClient::answer(const std::string& pathSuffix, const HttpResponse& response) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!it->first.url.path().ends_with(pathSuffix)) continue;
    std::function<void(const HttpResponse&)> done = std::move(it->second);
    // Copied before the erase, which destroys the request that holds it.
    const std::size_t limit = it->first.maxBodyBytes;
    waiting_.erase(it);
    // Traces the status handed in, even if the limit then turns the answer into a failure.
    trace_.add("httpAnswered", Json{{"status", response.status ? Json(*response.status) : Json()}});
    if (done) done(limited(response, limit));
    return true;
  }
  return false;
}

// --- Running applications, system events, activity, URLs, application ---------

void SimRunningApplications::terminate(const std::optional<std::string>& bundle, std::optional<int32_t> pid) {
  for (auto& app : apps) {
    // Without a pid, each instance of the bundle quits. With pids 10 and 20 running, passing 10
    // ends only that one.
    if (app.bundle == bundle && (!pid || app.pid == *pid)) app.terminated = true;
  }
  // The applications leave the list before the handler runs, so list() called from there no longer
  // shows them. The handler is called even when nothing matched.
  std::erase_if(apps, [](const RunningApp& a) { return a.terminated; });
  trace_.add("appTerminated", Json{{"bundle", bundle ? Json(*bundle) : Json()}, {"pid", pid ? Json(*pid) : Json()}});
  auto handler = onTerminate;
  if (handler) handler(bundle, pid);
}

void SimSystemEvents::startNetworkMonitor() {
  monitoring = true;
  trace_.add("networkMonitor");
}

void SimSystemEvents::wake() {
  trace_.add("wake");
  auto handler = onWake;
  if (handler) handler();
}

void SimSystemEvents::networkSatisfied() {
  // Before the monitor is started the event is dropped without a trace entry.
  if (!monitoring) return;
  trace_.add("networkSatisfied");
  auto handler = onNetworkSatisfied;
  if (handler) handler();
}

namespace {

class SimActivityToken : public ActivityToken {
 public:
  // The token's lifetime is the activity: it counts itself in here and out in the destructor, so
  // overlapping activities add up. It refers to the trace and counter of the service, which must
  // outlive it.
  SimActivityToken(Trace& trace, int& held) : trace_(trace), held_(held) { ++held_; }
  ~SimActivityToken() override {
    --held_;
    trace_.add("activityEnd");
  }

 private:
  Trace& trace_;
  int& held_;
};

}  // namespace

std::unique_ptr<ActivityToken> SimSystemActivity::begin(const std::string& reason) {
  trace_.add("activityBegin", Json{{"reason", reason}});
  return std::make_unique<SimActivityToken>(trace_, held);
}

void SimShutdownInhibitor::hold(const std::string& why) {
  // While a hold is in force, further calls are ignored and the first reason stands. A refused
  // hold leaves `held` false, so each later call tries again and is traced with "granted" false.
  if (held) return;
  held = available;
  trace_.add("shutdownHold", Json{{"why", why}, {"granted", available}});
}

void SimShutdownInhibitor::release() {
  if (!held) return;
  held = false;
  trace_.add("shutdownRelease");
}

// `held` is not changed here and does not delay the handler.
void SimShutdownInhibitor::shutdown() {
  trace_.add("shutdown");
  auto handler = onShutdown;
  if (handler) handler();
}

bool SimUrlOpener::open(const Url& url) {
  opened.push_back(url.string());
  trace_.add("openURL", Json{{"url", url.string()}});
  return true;
}

void SimApplication::setAccessoryPolicy() { trace_.add("accessoryPolicy"); }
void SimApplication::activate() { trace_.add("activate"); }
void SimApplication::showAbout(const std::string& version) { trace_.add("about", Json{{"version", version}}); }
void SimApplication::terminate() {
  // Set before onTerminate, so the handler already sees the application as terminated.
  terminated = true;
  trace_.add("terminate");
  if (onTerminate) onTerminate();
}

// --- Far end --------------------------------------------------------------------

bool SimSystemAudioActivity::start() {
  // Starting again while running keeps the detector and the current state.
  if (running_) return true;
  current_.reset();
  // A new detector, so levels heard before a stop do not influence the next run.
  detector_ = FarEndDetector{};
  if (failNextStart) {
    const std::string reason = failNextStart->first;
    const auto status = failNextStart->second;
    // Cleared at once, so only one start fails. Reason and status were copied first because this
    // destroys them. The caller learns of the failure twice: by the false result now and by
    // onUnavailable from the loop.
    failNextStart.reset();
    trace_.add("farEndFailed", Json{{"reason", reason}, {"status", status}});
    loop_.post([this, reason, status] {
      if (onUnavailable) onUnavailable(reason, status);
    });
    return false;
  }
  running_ = true;
  trace_.add("farEndStart");
  return true;
}

void SimSystemAudioActivity::stop() {
  if (running_) trace_.add("farEndStop");
  running_ = false;
  current_.reset();
}

void SimSystemAudioActivity::level(double levelDb, double atMs) {
  if (!running_) return;
  // Most of the work is the detector's: it returns a transition only when this level completes
  // one, and otherwise nothing is reported.
  if (const std::optional<FarEndTransition> t = detector_.feed(levelDb, atMs)) change(t->active, t->at);
}

void SimSystemAudioActivity::change(bool active, double atMs) {
  if (!running_) return;
  // Updated before the handler, so current() read from inside it gives the new state. A change
  // made directly bypasses the detector, whose own state stays as it was.
  current_ = FarEndTransition{active, atMs};
  auto handler = onChange;
  if (handler) handler(active, atMs);
}

}  // namespace parlune
