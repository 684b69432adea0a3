/*
 * Plays a JSON scenario against the desktop application on a simulated platform and gives back the
 * trace as JSON lines. Setting up goes in a fixed order: the simulated services are filled in, the
 * application is built on them, the responders are installed, the steps are queued on the loop,
 * and the launch comes last. Each queued step passes through applyScheduled to apply, and the
 * first error that counts stays in stepError_ until finish returns it. Steps also change
 * captureStatus_ and answers_, which the responders read when a request arrives.
 */
#include "platform/sim/sim_scenario.h"

#include <cmath>

#include "localserver/local_server.h"
#include "platform/bundle_info.h"

namespace parlune {

namespace {

constexpr const char* simLaunchSecret = "sim-launch-secret";
constexpr const char* simToken = "sim-token";
constexpr const char* simDataFolder = "/sim/data";
constexpr double bufferMs = 10;

ScenarioError fail(std::string message) { return ScenarioError{std::move(message)}; }

// Names must match exactly, capitals included. An unknown one gives nullopt, which both callers
// turn into an error that quotes the text.
std::optional<MicrophoneAuthorization> authorization(const std::string& name) {
  if (name == "authorized") return MicrophoneAuthorization::authorized;
  if (name == "denied") return MicrophoneAuthorization::denied;
  if (name == "restricted") return MicrophoneAuthorization::restricted;
  if (name == "notDetermined") return MicrophoneAuthorization::notDetermined;
  return std::nullopt;
}

std::optional<NotificationPermission> notificationPermissionNamed(const std::string& name) {
  // Compares with the names notificationPermissionName gives, so the spelling is kept in one
  // place. A permission missing from this list is refused as unknown even if it has a name there.
  for (const NotificationPermission p :
       {NotificationPermission::notDetermined, NotificationPermission::denied, NotificationPermission::authorized}) {
    if (name == notificationPermissionName(p)) return p;
  }
  return std::nullopt;
}

// One audio process of a step: {"app", "input", "output", "pid", "name", "responsible"}.
std::optional<AudioProcessFacts> processFacts(const Json& p) {
  const std::optional<std::string> app = jsonString(p, "app");
  if (!app) return std::nullopt;
  // Processes of one step that give no "pid" all get 100, so a scenario that must tell them apart
  // has to number them.
  const auto pid = jsonInteger(p, "pid").value_or(100);
  AudioProcessFacts facts = SimAudioProcessList::process(
      *app, jsonBool(p, "input").value_or(false), jsonBool(p, "output").value_or(false), static_cast<int32_t>(pid));
  // A flag the sound system would not tell.
  if (jsonString(p, "input") == "unreadable") facts.input = AudioRead<bool>::failed();
  if (jsonString(p, "output") == "unreadable") facts.output = AudioRead<bool>::failed();
  // A process whose owner cannot be named at all.
  if (jsonString(p, "owner") == "unnamed") {
    facts.runningBundle.reset();
    facts.runningName.reset();
    facts.responsible = AudioResponsible::unreadable();
    facts.audioBundle = AudioRead<std::string>::failed();
  }
  // Read after the "unnamed" reset, so a step can hide the owner and still give one part back:
  // "owner": "unnamed" with "name": "Caller" sets runningName to "Caller" while runningBundle
  // stays empty.
  if (auto name = jsonString(p, "name")) facts.runningName = *name;
  if (auto responsible = jsonString(p, "responsible")) {
    facts.responsible = AudioResponsible::app(*responsible);
    // Looked at only beside "responsible"; a "responsibleName" alone changes nothing.
    if (auto rname = jsonString(p, "responsibleName")) facts.responsibleName = *rname;
  }
  return facts;
}

std::optional<LoginItemStatus> loginStatusNamed(const std::string& name) {
  if (name == "enabled") return LoginItemStatus::enabled;
  if (name == "requiresApproval") return LoginItemStatus::requiresApproval;
  if (name == "notRegistered") return LoginItemStatus::notRegistered;
  if (name == "notFound") return LoginItemStatus::notFound;
  return std::nullopt;
}

// The application folders on disk, the copies that run, and the login item.
std::optional<ScenarioError> setUpInstallation(SimPlatform& sim, const Json& installation) {
  if (!installation.is_object()) return fail("\"installation\" must be an object");
  // The simulated bundle's own identifier. It marks the running copy, and the listed folders that
  // name no identifier, as copies of this same application.
  const std::optional<std::string> identifier = sim.bundle.identifier();
  if (auto running = jsonString(installation, "running")) {
    sim.appFiles.running = *running;
    sim.appFiles.addApp(*running, identifier);
  }
  if (auto system = jsonBool(installation, "systemInstall")) sim.appFiles.installedBySystem = *system;
  if (auto applications = jsonString(installation, "applications")) sim.appFiles.applications = *applications;
  if (const Json* apps = jsonMember(installation, "apps"); apps && apps->is_array()) {
    for (const Json& a : *apps) {
      auto path = jsonString(a, "path");
      if (!path) return fail("every installation app needs a \"path\"");
      // A missing "identifier" means this application's own. A key that is present is taken as it
      // stands, so a folder can hold another application.
      sim.appFiles.addApp(*path, a.contains("identifier") ? jsonString(a, "identifier") : identifier);
    }
  }
  if (const Json* copies = jsonMember(installation, "runningCopies"); copies && copies->is_array()) {
    for (const Json& c : *copies) {
      auto pid = jsonNumber(c, "pid");
      auto program = jsonString(c, "program");
      if (!pid || !program) return fail("every running copy needs a \"pid\" and a \"program\"");
      const auto id = static_cast<std::int32_t>(*pid);
      sim.appCopies.running[id] = *program;
      // A running copy leaves when asked unless the scenario says "quits": false.
      if (jsonBool(c, "quits").value_or(true)) sim.appCopies.quitWhenAsked.insert(id);
    }
  }
  if (const Json* readOnly = jsonMember(installation, "readOnly"); readOnly && readOnly->is_object()) {
    for (const auto& [folder, value] : readOnly->items()) {
      // Values other than true and false are passed over without an error, so the folder keeps
      // whatever appFiles does by default.
      if (value.is_boolean()) sim.appFiles.readOnly[folder] = value.get<bool>();
    }
  }
  if (const Json* denied = jsonMember(installation, "noWriteAccess"); denied && denied->is_array()) {
    for (const Json& path : *denied) {
      if (!path.is_string()) continue;
      // One listed path refuses both copying and moving to the trash, and with the same error.
      // Entries that are not strings were skipped just above.
      sim.appFiles.copyErrors[path.get<std::string>()] = AppFileError::noPermission;
      sim.appFiles.trashErrors[path.get<std::string>()] = AppFileError::noPermission;
    }
  }
  if (auto admin = jsonBool(installation, "administrator")) sim.adminHelper.available = *admin;
  // Both keys take the same status names but set different things: "loginItem" is the status now,
  // "loginItemRegisters" the one a later registration gives. The key is turned into a std::string
  // below so that its text is compared and not its address.
  for (const char* key : {"loginItem", "loginItemRegisters"}) {
    auto name = jsonString(installation, key);
    if (!name) continue;
    auto status = loginStatusNamed(*name);
    if (!status) return fail("unknown login item status \"" + *name + "\"");
    (std::string(key) == "loginItem" ? sim.loginItems.current : sim.loginItems.registerGives) = *status;
  }
  return std::nullopt;
}

// The load errors a scenario can give, by class.
std::optional<WebLoadError> loadError(const std::string& kind) {
  // The class names used by "page.loadsFail" and by the steps "loadFails" and "loadsFail". A new
  // class added here works in all three, though the error text of "loadFails" lists the names by
  // hand.
  if (kind == "network") return WebLoadError{urlLoadingErrorDomain, -1004, "Could not connect to the server"};
  if (kind == "timedOut") return WebLoadError{urlLoadingErrorDomain, -1001, "The request timed out"};
  if (kind == "cancelled") return WebLoadError{urlLoadingErrorDomain, loadCancelledCode, "Load cancelled"};
  if (kind == "policy") return WebLoadError{policyErrorDomain, loadInterruptedByPolicyCode, "Frame load interrupted"};
  if (kind == "other") return WebLoadError{"WebKitPluginError", 204, "Plug-in handled load"};
  return std::nullopt;
}

// Every string "$preroll" in `value` becomes `token`.
Json withPrerollToken(const Json& value, const std::string& token) {
  // Only a string that is the whole placeholder is replaced; object keys and longer strings stay.
  // With the token "t7", {"id": "$preroll", "list": [1, "$preroll"]} becomes {"id": "t7", "list":
  // [1, "t7"]}.
  if (value.is_string() && value.get<std::string>() == "$preroll") return token;
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = withPrerollToken(member, token);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& member : value) out.push_back(withPrerollToken(member, token));
    return out;
  }
  return value;
}

// Looks for the placeholder with its quotes in the serialized text, so "$preroll2" does not match.
// Messages without it can then be posted when no preroll was asked for and no token exists.
bool mentionsPreroll(const Json& value) { return value.dump().find("\"$preroll\"") != std::string::npos; }

// Entries that are not objects give nullopt, and both callers drop them without an error. A
// missing "pid" becomes 0.
std::optional<RunningApp> runningApp(const Json& a) {
  if (!a.is_object()) return std::nullopt;
  RunningApp app;
  app.bundle = jsonString(a, "bundle");
  app.pid = static_cast<int32_t>(jsonInteger(a, "pid").value_or(0));
  return app;
}

}  // namespace

Result<std::unique_ptr<ScenarioRun>, ScenarioError> ScenarioRun::start(const Json& scenario) {
  using R = Result<std::unique_ptr<ScenarioRun>, ScenarioError>;
  if (!scenario.is_object()) return R::failure(fail("a scenario is a JSON object"));
  // The callbacks that setUp installs and queues capture the run's address, so the run lives on
  // the heap from the start: handing the unique_ptr to the caller moves the pointer and leaves the
  // object where it is.
  std::unique_ptr<ScenarioRun> run(new ScenarioRun());
  // Copied before setUp, which reads the scenario from this member and later writes the end time
  // into it.
  run->scenario_ = scenario;
  if (auto error = run->setUp()) return R::failure(*error);
  return R(std::move(run));
}

ScenarioRun::~ScenarioRun() {
  desktop_.reset();  // before the platform it uses
}

std::optional<ScenarioError> ScenarioRun::setUp() {
  const Json& s = scenario_;
  // The contains test has to stay: on a const object, operator[] cannot add a missing key, so
  // reading an absent one is not allowed.
  const Json configuration = s.contains("configuration") ? s["configuration"] : Json::object();
  if (!configuration.is_object()) return fail("\"configuration\" must be an object");

  Json info = Json::object();
  info["CFBundleIdentifier"] = jsonString(configuration, "bundleIdentifier").value_or("app.parlune.desktop");
  info["CFBundleShortVersionString"] = jsonString(configuration, "version").value_or("1.0.0");
  info["CFBundleVersion"] = jsonString(configuration, "build").value_or("1");
  // The two origins are left out when the scenario names none, instead of being set to empty text,
  // so the bundle information has no such key at all.
  if (auto origin = jsonString(configuration, "accountOrigin")) info["ParluneAccountOrigin"] = *origin;
  if (auto captcha = jsonString(configuration, "captchaOrigin")) info["ParluneCaptchaOrigin"] = *captcha;

  const TimeSeconds start = jsonNumber(s, "start").value_or(SimPlatform::defaultStart);
  sim_ = std::make_unique<SimPlatform>(start, info);
  if (const Json* seed = jsonMember(s, "seed")) {
    // Takes 0 or 42 but refuses -1, 1.5 and "42". Reseeding happens before the application is
    // built, so its first draw already comes from the given seed; without the key the generator
    // keeps its default seed.
    if (!seed->is_number_unsigned()) return fail("\"seed\" must be a whole number of 0 or more");
    sim_->random.reseed(seed->get<std::uint64_t>());
  }

  if (const Json* settings = jsonMember(s, "settings")) {
    if (!settings->is_object()) return fail("\"settings\" must be an object");
    // Replaces the stored settings as a whole, before there is an application to see it. The
    // "settings" step works differently: it goes through setObject key by key and leaves the other
    // settings alone.
    sim_->preferences.stored = *settings;
  }
  if (auto mic = jsonString(s, "microphone")) {
    auto a = authorization(*mic);
    if (!a) return fail("unknown microphone permission \"" + *mic + "\"");
    sim_->microphone.authorization = *a;
  }
  if (auto grants = jsonBool(s, "microphoneGrants")) sim_->microphone.grantsWhenAsked = *grants;
  if (auto permission = jsonString(s, "notifications")) {
    auto p = notificationPermissionNamed(*permission);
    if (!p) return fail("unknown notification permission \"" + *permission + "\"");
    sim_->notifications.permission = *p;
  }
  if (auto grants = jsonBool(s, "notificationsGrant")) sim_->notifications.grantsWhenAsked = *grants;
  if (auto settings = jsonBool(s, "notificationSettings")) sim_->notifications.hasSettings = *settings;
  if (const Json* apps = jsonMember(s, "runningApps"); apps && apps->is_array()) {
    for (const Json& a : *apps) {
      if (auto app = runningApp(a)) sim_->runningApps.apps.push_back(*app);
    }
  }
  if (const Json* answers = jsonMember(s, "alertAnswers"); answers && answers->is_array()) {
    for (const Json& a : *answers) {
      if (a.is_number_integer()) sim_->alerts.scriptedAnswers.push_back(a.get<int>());
    }
  }
  if (const Json* page = jsonMember(s, "page")) {
    if (!page->is_object()) return fail("\"page\" must be an object");
    if (const Json* load = jsonMember(*page, "loadSeconds")) {
      // null is not the same as leaving the key out: null clears the load time, while a missing
      // key keeps the value the simulated web view starts with.
      if (load->is_null()) {
        sim_->web.loadSeconds.reset();
      } else if (load->is_number() && !load->is_boolean()) {
        sim_->web.loadSeconds = load->get<double>();
      } else {
        return fail("\"page.loadSeconds\" must be a number or null");
      }
    }
    if (const Json* status = jsonMember(*page, "captureStatus"); status && status->is_object())
      captureStatus_ = *status;
    if (auto paints = jsonBool(*page, "paints")) sim_->web.paints = *paints;
    if (auto failing = jsonString(*page, "loadsFail")) {
      // An unknown class leaves loadsFail empty, which the next line uses as its test for a wrong
      // name.
      sim_->web.loadsFail = loadError(*failing);
      if (!sim_->web.loadsFail) return fail("\"page.loadsFail\" is a load error class");
    }
  }

  if (const Json* installation = jsonMember(s, "installation")) {
    if (auto error = setUpInstallation(*sim_, *installation)) return error;
  }

  // The configuration is resolved from a fresh MapEnvironment and the simulated bundle, so
  // variables set on the machine that runs the scenario do not change the result.
  const MapEnvironment env;
  desktop_ = std::make_unique<ParluneDesktop>(sim_->platform(), resolveConfiguration(env, sim_->bundle));
  // Known only once the configuration is resolved, so these values are set after the application
  // is built. They still have to come before applicationDidFinishLaunching, where its work begins.
  if (!desktop_->config.service.accountMode) {
    // The local workspace server runs as this user and keeps its launch
    // secret in an owner-only file of its data folder.
    sim_->environment.set(dataFolderVariable, simDataFolder);
    sim_->privateFiles.files[std::string(simDataFolder) + "/launch-secret"] = std::string(simLaunchSecret) + "\n";
    sim_->privateFiles.ourPorts.insert(localServerPort);
  }
  // Must come before the launch below, or requests the application makes while launching would
  // find no responder.
  installResponders();

  const Json* steps = jsonMember(s, "steps");
  if (steps && !steps->is_array()) return fail("\"steps\" must be a list");
  double last = 0;
  if (steps) {
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const Json& step = (*steps)[i];
      const std::optional<double> at = jsonNumber(step, "at");
      // Times are checked while queueing, so a bad one makes start fail before the application has
      // launched. Infinite and negative times are refused along with missing ones.
      if (!step.is_object() || !at || !std::isfinite(*at) || *at < 0) {
        return fail("step " + std::to_string(i) + " needs an \"at\" time of 0 or more seconds");
      }
      last = std::max(last, *at);
      // Step times count from the scenario's start: with a start of 1000, "at": 2.5 runs at
      // 1002.5. The step is captured by value, so the callback does not depend on the list it came
      // from.
      sim_->loop.at(start + *at, [this, step, i] {
        // After the first error the remaining steps do nothing, though the loop still runs to its
        // end time. A later failure therefore cannot replace the one that began the trouble.
        if (stepError_) return;
        if (auto error = applyScheduled(step)) stepError_ = fail("step " + std::to_string(i) + ": " + error->message);
      });
    }
  }
  // Without "until" the run ends one second after the latest step: steps at 2 and 5 give 6, and no
  // steps at all give 1.
  const double until = jsonNumber(s, "until").value_or(last + 1);
  sim_->loop.at(start + until, [] {});
  // Written back because finish reads the end time from the scenario and falls back to 0, which
  // would end such a run at its start.
  scenario_["until"] = until;

  desktop_->applicationDidFinishLaunching();
  return std::nullopt;
}

void ScenarioRun::installResponders() {
  // Local test mode: the workspace server answers health checks, hands out a
  // session token for the launch secret and serves the standing capture
  // status; an `answers` step makes its answers fail or come late.
  sim_->http.responder = [this](const HttpRequest& request) -> std::optional<HttpResponse> {
    const std::string& path = request.url.path();
    std::optional<HttpResponse> answer;
    if (path.ends_with("/api/health")) {
      answer = HttpResponse{200, R"({"status":"ok"})", {}};
    } else if (path.ends_with("/api/bootstrap")) {
      answer = HttpResponse{200, Json{{"token", simToken}}.dump(), {}};
    } else if (path.ends_with("/api/capture")) {
      // Without a standing status the request gets no answer here and stays open, so that an
      // "answer" step can supply one. The two longer capture paths below do not end in
      // "/api/capture" and are not caught by this test.
      if (captureStatus_) answer = HttpResponse{200, captureStatus_->dump(), {}};
    } else if (path.ends_with("/api/capture/stop") || path.ends_with("/api/capture/release")) {
      answer = HttpResponse{200, "{}", {}};
    }
    if (!answer) return std::nullopt;
    // The "answers" settings apply to each path recognised above, health checks included. If both
    // "fail" and "status" are given, "status" wins because it is applied last.
    if (auto failure = jsonString(answers_, "fail")) answer = HttpResponse{std::nullopt, "", *failure};
    if (auto status = jsonInteger(answers_, "status")) answer = HttpResponse{static_cast<int>(*status), "", {}};
    const double delay = jsonNumber(answers_, "delay").value_or(0);
    if (delay <= 0) return answer;
    // The answer is settled when the request arrives: with a delay of 1.5, a request at 10 s is
    // answered at 11.5 s as decided at 10 s, even if answers_ has changed since. The path is
    // copied because the request itself may be gone by then.
    sim_->loop.postAfter(delay, [this, path, late = *answer] { sim_->http.answer(path, late); });
    return std::nullopt;
  };
  // Account mode: the page's account client wraps its answers in an envelope
  // of the current account state around them.
  sim_->web.responder = [this](const std::string&, const Json& arguments) -> std::optional<ScriptOutcome> {
    const std::optional<std::string> path = jsonString(arguments, "path");
    // Without an account scope there is no revision to put in the envelope, so the call is left
    // without an answer.
    if (!path || !desktop_->page().scope()) return std::nullopt;
    Json value;
    if (*path == "capture") {
      if (!captureStatus_) return std::nullopt;
      value = *captureStatus_;
    } else {
      value = Json::object();
    }
    const DesktopAccountScope& scope = *desktop_->page().scope();
    // With revision 3 and no account the page gets {"revision": 3, "value": {...}}; "accountId" is
    // added only when the scope has one.
    Json envelope{{"revision", scope.revision}, {"value", value}};
    if (scope.accountID) envelope["accountId"] = *scope.accountID;
    ScriptOutcome outcome{true, envelope, {}};
    // A failure replaces the whole outcome, envelope included. "status" has no effect here, as
    // script calls carry no HTTP status.
    if (auto failure = jsonString(answers_, "fail")) outcome = ScriptOutcome{false, Json(), *failure};
    const double delay = jsonNumber(answers_, "delay").value_or(0);
    if (delay <= 0) return outcome;
    sim_->loop.postAfter(delay, [this, path = *path, outcome] { sim_->web.answerCall(path, outcome); });
    return std::nullopt;
  };
}

// Performs one action per step: the keys are tried in the order below and the first one found
// decides, so a step with both "audio" and "message" only changes the audio. Returning nullopt
// means the step was carried out.
std::optional<ScenarioError> ScenarioRun::apply(const Json& step) {
  SimPlatform& sim = *sim_;
  ParluneDesktop& app = *desktop_;

  if (const Json* audio = jsonMember(step, "audio")) {
    if (!audio->is_array()) return fail("\"audio\" must be a list of processes");
    // Gathered in a local list first, so a bad entry fails the step and leaves the earlier
    // processes in place.
    std::vector<AudioProcessFacts> facts;
    for (const Json& p : *audio) {
      auto f = processFacts(p);
      if (!f) return fail("an audio process needs an \"app\"");
      facts.push_back(*f);
    }
    sim.audio.facts = std::move(facts);
    // A new list also ends a failure set by "audioError" or "soundServer"; otherwise the error
    // would outlast the facts just given.
    sim.audio.error.reset();
    sim.trace.add("audio", Json{{"processes", *audio}});
    // The sound server announces a new recording stream, as Linux's does.
    if (const Json* announced = jsonMember(step, "announced");
        announced && announced->is_boolean() && announced->get<bool>() && sim.audio.onNewRecording) {
      sim.audio.onNewRecording();
    }
    return std::nullopt;
  }
  if (const Json* error = jsonMember(step, "audioError")) {
    if (error->is_null()) {
      sim.audio.error.reset();
    } else if (error->is_number_integer()) {
      sim.audio.error = MicrophoneActivityError{error->get<int>()};
    } else {
      return fail("\"audioError\" must be 1, 2 or null");
    }
    sim.trace.add("audioError", Json{{"code", *error}});
    return std::nullopt;
  }
  if (const Json* body = jsonMember(step, "message")) {
    PageMessage message;
    message.channel = jsonString(step, "channel").value_or("parluneCapture");
    message.body = *body;
    if (mentionsPreroll(*body)) {
      // The token is made during the run, so a scenario cannot write it down and uses "$preroll"
      // in its place. The step fails if the application has not asked for a preroll by then.
      const std::optional<std::string>& token = app.preroll().token();
      if (!token) return fail("the message names the preroll, but none was asked for");
      message.body = withPrerollToken(*body, *token);
    }
    message.mainFrame = jsonBool(step, "mainFrame").value_or(true);
    if (auto frame = jsonString(step, "frameURL")) {
      message.frameURL = Url::parse(*frame);
    } else {
      // By default a message looks as if it came from the main frame of the page now loaded.
      // "mainFrame", "frameURL" and "webView" override this one by one, to play a message from
      // elsewhere.
      message.frameURL = sim.web.url();
    }
    message.webView = static_cast<WebViewID>(jsonInteger(step, "webView").value_or(mainWebViewID));
    sim.web.postMessage(message);
    return std::nullopt;
  }
  if (const Json* answer = jsonMember(step, "answer")) {
    const std::string path = jsonString(*answer, "path").value_or("capture");
    const Json* value = jsonMember(*answer, "value");
    bool answered = false;
    if (app.config.service.accountMode) {
      ScriptOutcome outcome;
      if (auto error = jsonString(*answer, "fail")) {
        outcome = ScriptOutcome{false, Json(), *error};
      } else {
        Json envelope = value ? *value : Json::object();
        // Wraps the value as the web responder does, with the scope's current revision. "raw":
        // true sends it as written, so a scenario can give an envelope of its own, such as one
        // with an old revision.
        if (!jsonBool(*answer, "raw").value_or(false) && app.page().scope()) {
          envelope = Json{{"revision", app.page().scope()->revision}, {"value", envelope}};
          if (app.page().scope()->accountID) envelope["accountId"] = *app.page().scope()->accountID;
        }
        outcome = ScriptOutcome{true, envelope, {}};
      }
      answered = sim.web.answerCall(path, outcome);
    } else {
      const int status = static_cast<int>(jsonInteger(*answer, "status").value_or(200));
      // Steps name the path without its prefix, so "capture" answers a request to "/api/capture".
      // A missing "value" sends an empty body, not an empty object.
      answered = sim.http.answer("/api/" + path, HttpResponse{status, value ? value->dump() : "", {}});
    }
    // An answer that nobody waits for is an error, so a scenario that no longer matches the
    // application's requests fails instead of passing unnoticed.
    if (!answered) return fail("no request for \"" + path + "\" waits for an answer");
    return std::nullopt;
  }
  if (const Json* status = jsonMember(step, "captureStatus")) {
    // Changes what later status requests get and delivers nothing by itself. After null those
    // requests stay open until an "answer" step.
    if (status->is_null()) {
      captureStatus_.reset();
    } else if (status->is_object()) {
      captureStatus_ = *status;
    } else {
      return fail("\"captureStatus\" must be an object or null");
    }
    return std::nullopt;
  }
  if (auto button = jsonString(step, "nudge")) {
    // Checked before pressing, so that a misspelled button is reported as such and not as a
    // missing nudge.
    if (*button != "accept" && *button != "dismiss" && *button != "settings") {
      return fail("\"nudge\" is \"accept\", \"dismiss\" or \"settings\"");
    }
    if (!sim.panels.press(*button)) return fail("no nudge is on screen");
    return std::nullopt;
  }
  if (auto command = jsonString(step, "menu")) {
    // Recorded before the command runs, so that what it causes comes after it in the trace. An
    // unknown command is therefore recorded too before the step fails.
    sim.trace.add("command", Json{{"name", *command}});
    if (*command == "quit") {
      app.requestTerminate();
    } else if (*command == "preview") {
      app.previewPrompt();
    } else if (*command == "about") {
      app.showAbout();
    } else if (*command == "record") {
      app.openRecorder();
    } else if (*command == "reopen") {
      app.applicationShouldHandleReopen(sim.window.isVisible());
    } else if (*command == "activate") {
      app.handleActivate();
    } else if (*command == "becomeActive") {
      app.applicationDidBecomeActive();
    } else if (*command == "closeWindow") {
      sim.window.userClose();
    } else {
      return fail("unknown menu command \"" + *command + "\"");
    }
    return std::nullopt;
  }
  if (auto id = jsonString(step, "windowMenu")) {
    // An entry of the window's menu, chosen by the user.
    if (!sim.window.chooseMenuEntry(*id)) return fail("the window's menu has no entry \"" + *id + "\"");
    return std::nullopt;
  }
  if (auto key = jsonString(step, "windowKey")) {
    // A key pressed in the window; it does nothing unless the window has the focus.
    sim.window.pressKey(*key);
    return std::nullopt;
  }
  if (auto item = jsonString(step, "menuItem")) {
    // A row of the status item's menu, picked by the user.
    sim.statusItem.open();
    sim.statusItem.select(*item);
    return std::nullopt;
  }
  if (const Json* chosen = jsonMember(step, "alert")) {
    if (!chosen->is_number_integer()) return fail("\"alert\" is the index of the chosen button");
    if (!sim.alerts.answer(chosen->get<int>())) return fail("no alert is on screen");
    return std::nullopt;
  }
  if (const Json* quit = jsonMember(step, "terminate")) {
    if (!quit->is_object()) return fail("\"terminate\" must be an object");
    // Either "bundle" or "pid" may be left out; the missing one is passed on as empty.
    std::optional<int32_t> pid;
    if (auto p = jsonInteger(*quit, "pid")) pid = static_cast<int32_t>(*p);
    sim.runningApps.terminate(jsonString(*quit, "bundle"), pid);
    return std::nullopt;
  }
  if (auto login = jsonString(step, "loginItem")) {
    auto status = loginStatusNamed(*login);
    if (!status) return fail("unknown login item status \"" + *login + "\"");
    sim.loginItems.current = *status;  // changed outside the application
    return std::nullopt;
  }
  if (const Json* shift = jsonMember(step, "wallClock")) {
    if (!shift->is_number() || shift->is_boolean())
      return fail("\"wallClock\" is the seconds the wall clock is set forward");
    // Opens a gap between the wall clock and the virtual clock that steps are queued on. The
    // far-end levels below have to take that gap into account.
    sim.loop.shiftWallClock(shift->get<double>());
    sim.trace.add("wallClock", Json{{"shift", *shift}});
    return std::nullopt;
  }
  if (const Json* failure = jsonMember(step, "loadFails")) {
    // Two forms are taken: "network", or {"error": "network", "provisional": false}. The plain
    // string always means a provisional failure.
    const std::string kind =
        failure->is_string() ? failure->get<std::string>() : jsonString(*failure, "error").value_or("");
    std::optional<WebLoadError> error = loadError(kind);
    if (!error) return fail("\"loadFails\" is \"network\", \"timedOut\", \"cancelled\", \"policy\" or \"other\"");
    const bool provisional = failure->is_object() ? jsonBool(*failure, "provisional").value_or(true) : true;
    if (!sim.web.failLoad(*error, provisional)) return fail("no page load is in progress");
    return std::nullopt;
  }
  if (const Json* failing = jsonMember(step, "loadsFail")) {
    // Unlike "loadFails", which ends the load now in progress, this sets a lasting error that
    // stays until a null clears it.
    if (failing->is_null()) {
      sim.web.loadsFail.reset();
    } else {
      std::optional<WebLoadError> error = failing->is_string() ? loadError(failing->get<std::string>()) : std::nullopt;
      if (!error) return fail("\"loadsFail\" is a load error class or null");
      sim.web.loadsFail = *error;
    }
    sim.trace.add("loadsFail", Json{{"error", *failing}});
    return std::nullopt;
  }
  if (auto process = jsonString(step, "webProcess")) {
    if (*process != "ended") return fail("\"webProcess\" is \"ended\"");
    sim.web.endWebProcess();
    return std::nullopt;
  }
  if (auto closes = jsonBool(step, "pageCloses")) {
    sim.web.closes = *closes;
    return std::nullopt;
  }
  if (auto paints = jsonBool(step, "paints")) {
    sim.web.paints = *paints;
    return std::nullopt;
  }
  if (auto window = jsonString(step, "window")) {
    if (*window == "key") {
      sim.window.becomeKey();
    } else if (*window == "close") {
      sim.window.userClose();
    } else {
      return fail("\"window\" is \"key\" or \"close\"");
    }
    return std::nullopt;
  }
  if (const Json* asleep = jsonMember(step, "sleep")) {
    if (!asleep->is_number() || asleep->is_boolean() || asleep->get<double>() <= 0) {
      return fail("\"sleep\" is the seconds the machine sleeps");
    }
    // Nothing runs while the machine sleeps; timers that came due fire once
    // it is back, and the system tells of the wake.
    sim.trace.add("sleep", Json{{"seconds", *asleep}});
    sim.loop.block(asleep->get<double>());
    sim.systemEvents.wake();
    return std::nullopt;
  }
  if (auto server = jsonString(step, "soundServer")) {
    if (*server == "lost") {
      // Uses the same error field as the "audioError" step, so "back" also clears an error set
      // there. The process list is untouched in both cases.
      sim.audio.error = MicrophoneActivityError{1};
    } else if (*server == "back") {
      sim.audio.error.reset();
    } else {
      return fail("\"soundServer\" is \"lost\" or \"back\"");
    }
    sim.trace.add("soundServer", Json{{"state", *server}});
    return std::nullopt;
  }
  if (const Json* answers = jsonMember(step, "answers")) {
    if (answers->is_null()) {
      // The settings are replaced as a whole and never merged: {"delay": 2} followed by {"fail":
      // "offline"} leaves no delay. null goes back to an empty object, with which the responders
      // answer at once and without failures.
      answers_ = Json::object();
    } else if (answers->is_object()) {
      answers_ = *answers;
    } else {
      return fail("\"answers\" is an object or null");
    }
    sim.trace.add("answers", Json{{"answers", answers_}});
    return std::nullopt;
  }
  // Only the presence of the key counts and its value is not read. The same holds for "shutdown",
  // "network" and "notificationSettings".
  if (jsonMember(step, "wake")) {
    sim.systemEvents.wake();
    return std::nullopt;
  }
  if (jsonMember(step, "shutdown")) {
    sim.shutdown.shutdown();
    return std::nullopt;
  }
  if (const Json* holds = jsonMember(step, "shutdownHolds")) {
    if (!holds->is_boolean()) return fail("\"shutdownHolds\" is true or false");
    sim.shutdown.available = holds->get<bool>();
    sim.trace.add("shutdownHolds", Json{{"available", *holds}});
    return std::nullopt;
  }
  if (jsonMember(step, "network")) {
    sim.systemEvents.networkSatisfied();
    return std::nullopt;
  }
  if (const Json* farEnd = jsonMember(step, "farEnd")) {
    if (!farEnd->is_object()) return fail("\"farEnd\" must be an object");
    // Comes before "active" and "levels", which are ignored when this key is present.
    if (const Json* failure = jsonMember(*farEnd, "failNextStart")) {
      sim.farEnd.failNextStart = std::make_pair(jsonString(*failure, "reason").value_or("tap_create"),
                                                static_cast<int32_t>(jsonInteger(*failure, "status").value_or(-1)));
      return std::nullopt;
    }
    if (auto active = jsonBool(*farEnd, "active")) {
      sim.farEnd.change(*active, sim.loop.now() * 1000);
      return std::nullopt;
    }
    if (const Json* levels = jsonMember(*farEnd, "levels"); levels && levels->is_array()) {
      // [[dB, seconds], ...]: buffers of 10 ms from the step's time on, each
      // delivered at its own virtual time.
      for (const Json& run : *levels) {
        // All runs are checked before any buffer is queued, so a mistake in the last one does not
        // leave the earlier ones playing.
        if (!run.is_array() || run.size() != 2 || !run[0].is_number() || !run[1].is_number()) {
          return fail("a far-end level run is [dB, seconds]");
        }
      }
      // Buffers carry wall-clock times; they are delivered on the virtual clock.
      const double startMs = sim.loop.now() * 1000;
      // With the wall clock at 1000 s and the virtual clock at 400 s the shift is 600. Buffer 5
      // then carries the time 1000050 ms and is queued at 1000.05 - 600 = 400.05 s.
      const double wallShift = sim.loop.now() - sim.loop.virtualNow();
      // Counts on across the runs, so each starts where the one before ended: [[-20, 0.05], [-60,
      // 0.03]] makes 5 and 3 buffers, and the second run begins 50 ms in.
      long long buffer = 0;
      for (const Json& run : *levels) {
        const double db = run[0].get<double>();
        // Rounded to whole buffers of 10 ms: 0.25 s gives 25, while a run of 0.004 s gives none.
        const long long count = std::llround(run[1].get<double>() * 1000 / bufferMs);
        for (long long i = 0; i < count; ++i, ++buffer) {
          const double atMs = startMs + static_cast<double>(buffer) * bufferMs;
          sim.loop.at(atMs / 1000 - wallShift, [&sim, db, atMs] { sim.farEnd.level(db, atMs); });
        }
      }
      return std::nullopt;
    }
    return fail("\"farEnd\" holds \"active\", \"levels\" or \"failNextStart\"");
  }
  if (const Json* settings = jsonMember(step, "settings")) {
    if (!settings->is_object()) return fail("\"settings\" must be an object");
    for (const auto& [key, value] : settings->items()) sim.preferences.setObject(value, key);
    return std::nullopt;
  }
  if (auto mic = jsonString(step, "microphone")) {
    auto a = authorization(*mic);
    if (!a) return fail("unknown microphone permission \"" + *mic + "\"");
    sim.microphone.authorization = *a;
    return std::nullopt;
  }
  if (auto permission = jsonString(step, "notifications")) {
    auto p = notificationPermissionNamed(*permission);
    if (!p) return fail("unknown notification permission \"" + *permission + "\"");
    sim.notifications.permission = *p;
    return std::nullopt;
  }
  if (auto identifier = jsonString(step, "notificationClick")) {
    sim.notifications.click(*identifier);
    return std::nullopt;
  }
  if (jsonMember(step, "notificationSettings")) {
    sim.window.pressNotificationSettings();
    return std::nullopt;
  }
  if (const Json* apps = jsonMember(step, "runningApps")) {
    if (!apps->is_array()) return fail("\"runningApps\" must be a list");
    // The list is replaced, not added to, so an empty list means that no application runs.
    sim.runningApps.apps.clear();
    for (const Json& a : *apps) {
      if (auto ra = runningApp(a)) sim.runningApps.apps.push_back(*ra);
    }
    return std::nullopt;
  }
  if (auto load = jsonString(step, "load")) {
    if (*load != "finish") return fail("\"load\" is \"finish\"");
    sim.web.finishLoad();
    return std::nullopt;
  }
  // Reached when no known key is present, so a misspelled action fails the step instead of doing
  // nothing.
  return fail("the step has no action");
}

std::optional<ScenarioError> ScenarioRun::runStep(const Json& step) {
  const std::optional<double> at = jsonNumber(step, "at");
  if (!step.is_object() || !at || !std::isfinite(*at) || *at < 0) return fail("a step needs an \"at\" time");
  // Scheduled as the steps of a scenario are, so that a saved run replays alike.
  std::optional<ScenarioError> error;
  // The callback writes to the local variable above, so it has to run within the runUntil call
  // below. The error goes straight to the caller and not into stepError_, so a failed step does
  // not stop later ones.
  sim_->loop.at(sim_->loop.start() + *at, [this, &error, step] { error = applyScheduled(step); });
  runUntil(*at);
  return error;
}

std::optional<ScenarioError> ScenarioRun::applyScheduled(const Json& step) {
  // apply uses the application without checking for it, so this test must come first.
  if (!desktop_) return std::nullopt;
  std::optional<ScenarioError> error = apply(step);
  // Lets a step marked "optional": true fail without ending the scenario: the reason goes into the
  // trace and the caller sees success.
  if (error && jsonBool(step, "optional").value_or(false)) {
    // A step that may not apply at its moment (the nudge it would press has gone).
    sim_->trace.add("stepSkipped", Json{{"reason", error->message}});
    return std::nullopt;
  }
  return error;
}

void ScenarioRun::runUntil(double secondsAfterLaunch) {
  // Never asks the loop to go back: with a start of 100 and the virtual clock at 130, a call with
  // 20 aims for 130 and not 120.
  sim_->loop.runUntil(std::max(sim_->loop.virtualNow(), sim_->loop.start() + secondsAfterLaunch));
}

std::optional<ScenarioError> ScenarioRun::finish() {
  // Measured from the start, not from now, so steps run earlier through runStep do not push the
  // end back.
  const double until = jsonNumber(scenario_, "until").value_or(0);
  sim_->loop.runUntil(sim_->loop.start() + until);
  return stepError_;
}

Result<std::string, ScenarioError> runScenario(const Json& scenario) {
  using R = Result<std::string, ScenarioError>;
  auto run = ScenarioRun::start(scenario);
  if (!run) return R::failure(run.error());
  // A failed step gives its error alone; the trace gathered up to then is dropped. A caller that
  // needs it has to use ScenarioRun directly.
  if (auto error = run.value()->finish()) return R::failure(*error);
  return R(run.value()->trace().jsonLines());
}

}  // namespace parlune
