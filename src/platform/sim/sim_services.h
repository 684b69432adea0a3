#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/far_end.h"
#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/desktop_settings.h"
#include "platform/http_client.h"
#include "platform/main_window.h"
#include "platform/microphone_permission.h"
#include "platform/nudge_panel.h"
#include "platform/running_apps.h"
#include "platform/shutdown_inhibitor.h"
#include "platform/sim/sim_loop.h"
#include "platform/status_item.h"
#include "platform/system_activity.h"
#include "platform/system_audio_activity.h"
#include "platform/system_events.h"
#include "platform/url_opener.h"
#include "platform/web_view.h"

namespace parlune {

// Records every script, load and call; a test posts page messages, finishes
// loads and answers calls.
class SimWebView : public WebView {
 public:
  SimWebView(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}

  void setEvents(WebViewEvents events) override { events_ = std::move(events); }
  void addUserScript(const UserScript& script) override;
  void addMessageChannel(const std::string& name) override;
  void evaluate(const std::string& script, std::function<void(const ScriptOutcome&)> done) override;
  void callAsync(const std::string& body, const Json& arguments,
                 std::function<void(const ScriptOutcome&)> done) override;
  void load(const Url& url, double timeoutSeconds) override;
  std::optional<Url> url() const override { return url_; }
  bool isLoading() const override { return loading_; }
  void closePage(std::function<void()> closed) override;

  void reload() override;
  void callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) override;
  void addReplyChannel(const std::string& name) override { replyChannels.push_back(name); }

  // Driving the page.
  void postMessage(const PageMessage& message);
  // A message on a channel with reply; false when nobody listens.
  bool postReplyMessage(const PageMessage& message, ScriptReply reply);
  // The main frame's document is now at `url`, by a navigation the
  // application did not start.
  void showDocument(const Url& url) { url_ = url; }
  void finishLoad();
  // The load in progress fails with `error` (false when none is in progress).
  bool failLoad(const WebLoadError& error, bool provisional);
  // The web content process ends: the page is gone until the next load.
  void endWebProcess();
  // Answers the oldest waiting call whose "path" argument is `path` (any call
  // when `path` is empty). False when none waits.
  bool answerCall(const std::string& path, const ScriptOutcome& outcome);
  std::size_t waitingCalls() const { return calls_.size(); }

  // When set, a load finishes by itself this long after it starts.
  std::optional<double> loadSeconds = 0.2;
  // While set, every load fails with this error (provisionally) instead of
  // finishing, after `loadSeconds` (or at once when loads never finish).
  std::optional<WebLoadError> loadsFail;
  // Whether the page answers the paint check (a page that never paints does not).
  bool paints = false;
  // Whether a closed page goes (false: its unload handlers never finish).
  bool closes = true;
  // When set, answers calls at once; nothing leaves the call waiting.
  std::function<std::optional<ScriptOutcome>(const std::string& body, const Json& arguments)> responder;

  std::vector<UserScript> userScripts;
  std::vector<std::string> channels;
  std::vector<std::string> replyChannels;
  std::vector<std::string> scripts;  // every evaluated script, in order

 private:
  struct Call {
    std::string body;
    Json arguments;
    std::function<void(const ScriptOutcome&)> done;
  };
  SimLoop& loop_;
  Trace& trace_;
  WebViewEvents events_;
  std::optional<Url> url_;
  bool loading_ = false;
  std::uint64_t loadNumber_ = 0;
  double lastTimeout_ = 0;
  std::deque<Call> calls_;
};

class SimWindow : public MainWindow {
 public:
  explicit SimWindow(Trace& trace) : trace_(trace) {}
  void setEvents(MainWindowEvents events) override { events_ = std::move(events); }
  void show() override;
  void hide() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override { return visible_; }
  bool isKey() const override { return key_; }
  bool isMiniaturized() const override { return false; }
  bool isPartlyVisible() const override { return visible_; }
  void setTitle(const std::string& title) override;
  void setStatusText(const std::string& text) override;
  void showSheet(const std::string& message, const std::string& detail) override;
  // The user closes the window.
  void userClose();
  // The window becomes the key window (the user clicks into it).
  void becomeKey();
  // The user goes to another application: none of ours is active any more.
  void resignApp();
  bool applicationHasModalWindow() const override { return modalWindow; }
  std::string statusText;
  void setFooterShowing(bool showing) override;
  bool footerHidden() const override { return !footerShown; }
  void setNotificationLineText(const std::string& text) override;
  // The user presses the footer's "Open System Settings".
  void pressNotificationSettings();
  bool footerShown = false;
  std::string notificationLineText;
  // A modal window of the application (an alert, a dialog) is on screen.
  bool modalWindow = false;
  void setMenu(const std::vector<WindowMenuEntry>& entries) override;
  // The user chooses an entry of the window's menu; false when the menu has
  // no such entry (separators are not chosen).
  bool chooseMenuEntry(const std::string& id);
  // The user presses a key ("Ctrl+W") while the window has the focus; true
  // when a command of the menu answered it.
  bool pressKey(const std::string& accelerator);
  std::vector<WindowMenuEntry> menu;

 private:
  void menuChosen(const WindowMenuEntry& entry);
  Trace& trace_;
  std::string title_;
  MainWindowEvents events_;
  bool visible_ = false;
  bool key_ = false;
};

class SimNudgePanels;

class SimNudgePanel : public NudgePanel {
 public:
  SimNudgePanel(SimNudgePanels& owner, NudgePanelContent content, NudgePanelActions actions);
  ~SimNudgePanel() override;
  void orderFront(bool key) override;
  void setBanner(bool held, bool asked) override;
  void close() override;

  const NudgePanelContent& content() const { return content_; }
  bool onScreen() const { return onScreen_; }
  // The user presses a button.
  void press(const std::string& button);

 private:
  SimNudgePanels& owner_;
  NudgePanelContent content_;
  NudgePanelActions actions_;
  bool onScreen_ = false;
};

// Panels; the one on screen can be pressed.
class SimNudgePanels : public NudgePanels {
 public:
  SimNudgePanels(const Clock& clock, Trace& trace) : clock_(clock), trace_(trace) {}
  std::unique_ptr<NudgePanel> make(const NudgePanelContent& content, NudgePanelActions actions) override;
  // The panel on screen, if any.
  SimNudgePanel* current() const { return current_; }
  // How many panels are on screen (never more than one).
  std::size_t onScreen() const {
    std::size_t n = 0;
    for (const SimNudgePanel* p : alive_) n += p->onScreen() ? 1u : 0u;
    return n;
  }
  // Presses "accept", "dismiss" or "settings" on the panel on screen; false without one.
  bool press(const std::string& button);

 private:
  friend class SimNudgePanel;
  const Clock& clock_;
  Trace& trace_;
  SimNudgePanel* current_ = nullptr;
  std::vector<SimNudgePanel*> alive_;
};

class SimStatusItem : public StatusItem {
 public:
  explicit SimStatusItem(Trace& trace) : trace_(trace) {}
  void setMenu(const std::vector<MenuEntry>& entries) override;
  void updateEntry(const MenuEntry& entry) override;
  void setIcon(const std::string& name) override;
  void setToolTip(const std::string& text) override;
  void setVisible(bool visible) override;
  void select(const std::string& id);
  void open();
  // Texts are recorded in the trace when they change.
  std::vector<MenuEntry> entries;
  std::string icon;
  std::string toolTip;

 private:
  Trace& trace_;
};

// Alerts answered from a script of answers, or later by a step.
class SimAlerts : public Alerts {
 public:
  SimAlerts(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  void show(const AlertRequest& alert, std::function<void(int chosen)> done) override;
  // Answers the oldest alert on screen; false when none is.
  bool answer(int chosen);
  std::deque<int> scriptedAnswers;
  std::size_t open() const { return waiting_.size(); }

 private:
  SimLoop& loop_;
  Trace& trace_;
  std::deque<std::function<void(int)>> waiting_;
};

class SimMicrophonePermission : public MicrophonePermission {
 public:
  SimMicrophonePermission(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  MicrophoneAuthorization status() const override { return authorization; }
  void request(std::function<void(bool granted)> done) override;
  MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
  // The user's answer when asked.
  bool grantsWhenAsked = true;

 private:
  SimLoop& loop_;
  Trace& trace_;
};

class SimHttpClient : public HttpClient {
 public:
  SimHttpClient(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  void send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) override;
  // Answers the oldest waiting request whose URL path ends with `pathSuffix`.
  bool answer(const std::string& pathSuffix, const HttpResponse& response);
  std::function<std::optional<HttpResponse>(const HttpRequest&)> responder;
  std::size_t waiting() const { return waiting_.size(); }

 private:
  SimLoop& loop_;
  Trace& trace_;
  std::deque<std::pair<HttpRequest, std::function<void(const HttpResponse&)>>> waiting_;
};

class SimRunningApplications : public RunningApplications {
 public:
  explicit SimRunningApplications(Trace& trace) : trace_(trace) {}
  std::vector<RunningApp> list() const override { return apps; }
  // The application with this bundle (and pid, when given) quits.
  void terminate(const std::optional<std::string>& bundle, std::optional<int32_t> pid);
  std::vector<RunningApp> apps;

 private:
  Trace& trace_;
};

class SimSystemEvents : public SystemEvents {
 public:
  explicit SimSystemEvents(Trace& trace) : trace_(trace) {}
  void startNetworkMonitor() override;
  void wake();
  void networkSatisfied();
  bool monitoring = false;

 private:
  Trace& trace_;
};

class SimSystemActivity : public SystemActivity {
 public:
  explicit SimSystemActivity(Trace& trace) : trace_(trace) {}
  std::unique_ptr<ActivityToken> begin(const std::string& reason) override;
  int held = 0;

 private:
  Trace& trace_;
};

// The system's shutdown: holds and releases go to the trace; a scenario step
// begins a shutdown or takes the system's holds away.
class SimShutdownInhibitor : public ShutdownInhibitor {
 public:
  explicit SimShutdownInhibitor(Trace& trace) : trace_(trace) {}
  void hold(const std::string& why) override;
  void release() override;
  // The system begins to shut down.
  void shutdown();
  // Whether the system takes holds (false: no system bus, no logind).
  bool available = true;
  // A hold the system took and that was not released.
  bool held = false;

 private:
  Trace& trace_;
};

class SimUrlOpener : public UrlOpener {
 public:
  explicit SimUrlOpener(Trace& trace) : trace_(trace) {}
  bool open(const Url& url) override;
  std::vector<std::string> opened;

 private:
  Trace& trace_;
};

// The desktop's settings: installed or not; what was opened goes to the trace.
class SimDesktopSettings : public DesktopSettings {
 public:
  explicit SimDesktopSettings(Trace& trace) : trace_(trace) {}
  bool hasSoundSettings() const override { return soundSettingsInstalled; }
  bool openSoundSettings() override {
    trace_.add("openSettings", Json{{"panel", "sound"}, {"opened", soundSettingsInstalled}});
    return soundSettingsInstalled;
  }
  bool soundSettingsInstalled = true;

 private:
  Trace& trace_;
};

class SimApplication : public Application {
 public:
  explicit SimApplication(Trace& trace) : trace_(trace) {}
  void setAccessoryPolicy() override;
  void activate() override;
  void showAbout(const std::string& version) override;
  void terminate() override;
  bool terminated = false;
  // What ending the process means to the simulation (the platform stops its loop).
  std::function<void()> onTerminate;

 private:
  Trace& trace_;
};

// The far-end listener, fed with output levels (or changes) by a test.
class SimSystemAudioActivity : public SystemAudioActivity {
 public:
  SimSystemAudioActivity(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  bool start() override;
  void stop() override;
  bool isRunning() const override { return running_; }
  std::optional<FarEndTransition> current() const override { return current_; }

  // One buffer level at a time in milliseconds since 1970; fed through the detector.
  void level(double levelDb, double atMs);
  // A change, as if the detector had found it.
  void change(bool active, double atMs);
  // The next start fails with this reason and status.
  std::optional<std::pair<std::string, int32_t>> failNextStart;

 private:
  SimLoop& loop_;
  Trace& trace_;
  bool running_ = false;
  std::optional<FarEndTransition> current_;
  FarEndDetector detector_;
};

}  // namespace parlune
