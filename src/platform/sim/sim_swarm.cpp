/*
 * Drives the controller through a generated day and looks for broken rules. runSwarm asks Day for
 * one step at a time, records it in the scenario and applies it to a ScenarioRun; Invariants then
 * compares the controller's state with the simulated platform and reads the new trace entries. Day
 * looks at the run before choosing, so its steps depend on the seed and on how the controller
 * behaved. checkScenarioInvariants puts a ready-made scenario through the same checks, and both
 * paths close with atEnd, which ends the controller and looks for leftovers.
 */
#include "platform/sim/sim_swarm.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/sim/sim_random.h"
#include "platform/sim/sim_scenario.h"

namespace parlune {

namespace {

constexpr const char* swarmAccountOrigin = "https://parlune.example";
constexpr const char* accountA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* accountB = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

struct SwarmApp {
  const char* bundle;
  const char* name;
};
// The order matters: draws pick an app by position and scenario derives pids from it, so adding or
// moving an entry changes the days that existing seeds give.
constexpr SwarmApp swarmApps[] = {
    {"us.zoom.xos", "zoom.us"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.google.Chrome", "Google Chrome"},
    {"org.mozilla.firefox", "Firefox"},
};

// Draws from a seeded generator.
class Dice {
 public:
  // Each draw advances the one generator, so adding, removing or reordering draws changes
  // everything a seed gives after that point.
  explicit Dice(std::uint64_t seed) : random_(seed) {}
  // A whole number in [0, n).
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_.next() % n); }
  bool chance(double p) { return unit() < p; }
  // The divisor is 2^53, the number of values left of a 64-bit draw after the shift by 11, so the
  // result lies in [0, 1): chance(0) never holds and chance(1) always does.
  double unit() { return static_cast<double>(random_.next() >> 11) / 9007199254740992.0; }
  double between(double low, double high) { return low + (high - low) * unit(); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  SimRandom random_;
};

// --- Invariants ---------------------------------------------------------------

// Reads the trace as it grows and checks what must always hold.
class Invariants {
 public:
  // start is the wall-clock time at the run's zero; readTrace adds elapsed time and clock shifts
  // to it.
  explicit Invariants(TimeSeconds start) : start_(start) {}

  // After every step; the first broken invariant in words.
  std::optional<std::string> check(ScenarioRun& run) {
    SimPlatform& sim = run.sim();
    if (sim.panels.onScreen() > 1) return "more than one nudge panel on screen";
    // The controller's state can be read only while it exists; once it is gone or the application
    // has terminated, only the panel count and the trace are checked.
    if (run.controllerAlive() && !sim.app.terminated) {
      const bool recordShown = run.desktop().nudge().shown();
      if (recordShown != (sim.panels.current() != nullptr)) {
        return recordShown ? "the controller holds a nudge that is not on screen"
                           : "a nudge panel is on screen that the controller does not hold";
      }
      const ParluneDesktop& desktop = run.desktop();
      if (const ActivePrompt* active = desktop.nudge().active()) {
        // The pairing is broken when both sides agree: an example nudge must have no timer, and a
        // nudge of another kind must have one.
        if ((active->timer != nullptr) == (active->kind == PromptKind::example)) {
          return "a nudge's countdown tick does not match its kind";
        }
      }
      if (desktop.nudge().shows(PromptKind::ending) && !desktop.recorder().recording()) {
        return "an end nudge is up while nothing records";
      }
      if (desktop.nudge().shows(PromptKind::start) && desktop.recorder().windowOpen()) {
        return "a start nudge is up while the recorder is open";
      }
      if (desktop.preroll().running() && !desktop.nudge().shows(PromptKind::start)) {
        return "a preroll is linked without a start nudge on screen";
      }
      if (const SimNudgePanel* panel = sim.panels.current(); panel && desktop.nudge().shows(PromptKind::start)) {
        const PrerollBanner& banner = desktop.preroll().banner();
        // The panel's content and the preroll's banner are read separately, so a change in the
        // preroll that was not passed on to the panel shows up here.
        if (panel->content().bannerHeld != banner.held() || panel->content().bannerAsked != banner.asked()) {
          return "the nudge's banner does not show the preroll";
        }
      }
      // Before a quit, the shutdown is held exactly while a take is open.
      if (desktop.quit().stage() == QuitStage::running) {
        // An open recorder counts as a take even before it records, so the hold is expected from
        // its opening on.
        const bool takeOpen = desktop.recorder().recorderOpen() || desktop.recorder().recording();
        if (sim.shutdown.held != takeOpen) {
          return takeOpen ? "a take is open without holding the shutdown"
                          : "the shutdown is held while no take is open";
        }
      }
      if (sim.activity.held > 1) return "the system activity is held twice";
      // held is a count, already known to be at most one here, so comparing it with one tells
      // whether the activity is held.
      if ((sim.activity.held == 1) != desktop.recorder().recording()) {
        return desktop.recorder().recording() ? "recording without holding the system activity"
                                              : "the system activity is held while nothing records";
      }
    }
    // Read last, and also without a controller, so that entries written after a termination are
    // still caught.
    return readTrace(run);
  }

  // At the end of the run, with the controller gone (what it releases as it
  // goes, such as a held system activity, is not read).
  std::optional<std::string> finish() const {
    for (const auto& [token, state] : tokens_) {
      // A preroll may stay unresolved when the page refused it, the page that held it is gone, the
      // application terminated, or it was still linked when the run ended.
      if (state.resolved == 0 && !state.refused && !state.pageGone && !terminated_ && !state.stillLinked) {
        return "preroll " + token + " was neither kept nor discarded";
      }
    }
    return std::nullopt;
  }

  // Has to be called while the controller still exists, since the token comes from it. A null
  // token clears the mark on all prerolls.
  void noteLinked(const std::optional<std::string>& token) {
    for (auto& [t, state] : tokens_) state.stillLinked = token && *token == t;
  }

  bool terminated() const { return terminated_; }
  std::size_t traceSeen() const { return seen_; }

 private:
  // Kept for each token from the moment it is asked for. pageGone and refused only excuse a
  // missing resolution; a second one is still reported.
  struct Token {
    int resolved = 0;
    bool pageGone = false;
    bool stillLinked = false;
    bool refused = false;  // the page said it does not hold it
  };

  // Gives the text between the first from and the next to after it: with from token:" and to " the
  // script part token:"ab" yields ab. Either marker missing gives nothing.
  static std::optional<std::string> between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return std::nullopt;
    const std::size_t b = text.find(to, a + from.size());
    if (b == std::string::npos) return std::nullopt;
    return text.substr(a + from.size(), b - a - from.size());
  }

  std::optional<std::string> readTrace(ScenarioRun& run) {
    const std::vector<TraceEntry>& entries = run.trace().entries();
    // seen_ keeps the position between calls, so an entry that passed is not read again and its
    // clock shift or resolution is not counted twice.
    for (; seen_ < entries.size(); ++seen_) {
      const TraceEntry& e = entries[seen_];
      // Tested before the flag is set below, so the terminate entry itself passes and whatever
      // follows it fails, a second terminate included.
      if (terminated_) return "\"" + e.kind + "\" happened after the application terminated";
      if (e.kind == "terminate") terminated_ = true;
      // Shifts add up over the run: 3600 followed by -3600 brings the wall clock back to where it
      // was.
      if (e.kind == "wallClock") wallShift_ += e.fields["shift"].get<double>();
      if (e.kind == "load" || e.kind == "webProcessEnded") {
        // A new load or a dead web process takes the page's prerolls with it, so finish must not
        // expect the ones asked for so far to be resolved.
        for (auto& [token, state] : tokens_) state.pageGone = true;
      }
      if (e.kind == "pageMessage") {
        const Json* preroll = jsonMember(e.fields["body"], "preroll");
        if (preroll && jsonBool(*preroll, "held") == false) {
          // The contains test keeps operator[] from adding a token that was never asked for, which
          // finish would then judge.
          if (auto token = jsonString(*preroll, "token"); token && tokens_.contains(*token)) {
            tokens_[*token].refused = true;
          }
        }
      }
      if (e.kind != "script") continue;
      const std::string script = e.fields["script"].get<std::string>();
      // A new account page: the page's own account client drops what it
      // held for the old account (a discard guarded for it would not run).
      if (script.starts_with("window.parluneDesktopPage = ")) {
        for (auto& [token, state] : tokens_) state.pageGone = true;
      }
      // Wall time in milliseconds, the unit the scripts are compared in: a start of 1000, an entry
      // at 2.5 seconds and a shift of 3600 give 4602500.
      const long long wallMs = std::llround(1000 * (start_ + e.t + wallShift_));
      if (script.find("'parlune:preroll-start'") != std::string::npos) {
        if (auto token = between(script, "token:\"", "\"")) {
          if (tokens_.contains(*token)) return "preroll token " + *token + " was asked for twice";
          tokens_[*token] = Token{};
        }
      } else if (script.find("'parlune:preroll-discard'") != std::string::npos) {
        if (auto token = between(script, "token:\"", "\"")) {
          if (auto broken = resolve(*token, "discarded")) return broken;
        }
      } else if (script.find("'parlune:record'") != std::string::npos) {
        if (auto token = between(script, "preroll:\"", "\"")) {
          if (auto broken = resolve(*token, "kept")) return broken;
        }
      } else if (script.find("'parlune:stop-recording'") != std::string::npos) {
        if (auto at = between(script, "meetingEndedAt:", "}")) {
          // One millisecond of slack absorbs rounding on either side: at a wallMs of 5000 an end
          // of 5001 passes and 5002 fails.
          if (std::stoll(*at) > wallMs + 1) return "a stop names a meeting end later than the stop itself";
        }
      } else if (script.find("'parlune:meeting-quiet'") != std::string::npos) {
        if (auto since = between(script, "since:", "}")) {
          if (std::stoll(*since) > wallMs + 1) return "the page was told of a quiet that starts in the future";
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> resolve(const std::string& token, const char* how) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::string("preroll ") + token + " was " + how + " but never asked for";
    // Keeping and discarding share one counter, so a preroll that was kept and later discarded
    // breaks the rule just as two discards do.
    if (++it->second.resolved > 1) return std::string("preroll ") + token + " was kept or discarded twice";
    return std::nullopt;
  }

  TimeSeconds start_;
  std::size_t seen_ = 0;
  bool terminated_ = false;
  double wallShift_ = 0;
  std::map<std::string, Token> tokens_;
};

// --- The day ------------------------------------------------------------------

class Day {
 public:
  Day(std::uint64_t seed, bool accountMode) : dice_(seed), accountMode_(accountMode) {}

  // Draws from the same dice as the steps, so it has to be called once and before the first next
  // for a seed to give the same day.
  Json scenario() {
    Json settings{{"menuBarIntroShown", !dice_.chance(0.2)},
                  {"pagePrerolls", dice_.chance(0.6)},
                  {"startAfterCountdown", !dice_.chance(0.3)},
                  {"meetingPromptSeconds", Json(std::vector<int>{10, 20, 30, 45}[dice_.below(4)])}};
    Json s{{"settings", settings},
           {"microphone", dice_.chance(0.85) ? "authorized" : (dice_.chance(0.5) ? "notDetermined" : "denied")},
           {"microphoneGrants", !dice_.chance(0.2)},
           {"page", {{"loadSeconds", dice_.between(0.1, 2)}, {"captureStatus", {{"state", "idle"}}}}},
           {"runningApps", Json::array()},
           {"until", 0}};
    for (const SwarmApp& app : swarmApps) {
      // The pid is 100 plus the app's position in the table, so zoom.us gets 100 and Firefox 103.
      s["runningApps"].push_back({{"bundle", app.bundle}, {"pid", 100 + static_cast<int>(&app - swarmApps)}});
    }
    if (accountMode_) s["configuration"] = Json{{"accountOrigin", swarmAccountOrigin}};
    return s;
  }

  // The next step, `at` seconds after launch; every step may find its moment gone.
  Json next(double at, ScenarioRun& run) {
    Json step = choose(run);
    step["at"] = at;
    step["optional"] = true;
    return step;
  }

  double gap() {
    // Mostly short gaps, sometimes long ones (a countdown runs out, the page's watchdogs fire).
    const double g = dice_.chance(0.8) ? dice_.between(0.05, 4) : dice_.between(4, 90);
    // Rounded to whole milliseconds with half a millisecond added: a draw of 1.23456 becomes
    // 1.2355. A gap is never zero, so steps keep moving forward.
    return std::round(g * 1000) / 1000 + 0.0005;
  }

 private:
  Json account(Json body) {
    // Stamps the body with the revision and account Day currently believes in, so messages after
    // an accountChange carry the new values.
    if (accountMode_) body["account"] = Json{{"revision", revision_}, {"accountID", accountID_}};
    return body;
  }

  Json audio() {
    Json processes = Json::array();
    for (const SwarmApp& app : swarmApps) {
      // Apps are left out independently, so a list with none of the four comes up in about 18
      // percent of draws (0.65 to the fourth power).
      if (!dice_.chance(0.35)) continue;
      Json p{{"app", app.bundle}, {"name", app.name}, {"input", dice_.chance(0.7)}, {"output", dice_.chance(0.7)}};
      if (dice_.chance(0.05)) p["input"] = "unreadable";
      if (dice_.chance(0.05)) p["output"] = "unreadable";
      processes.push_back(p);
    }
    if (dice_.chance(0.04)) processes.push_back({{"app", "unknown.helper"}, {"owner", "unnamed"}, {"input", true}});
    return Json{{"audio", processes}};
  }

  Json recorderReport() {
    const bool busy = dice_.chance(0.6);
    // Tied to busy, as paused is to recording, so a report never claims a recording without being
    // busy or a pause without recording.
    const bool recording = busy && dice_.chance(0.7);
    Json body{{"busy", busy},
              {"recording", recording},
              {"elapsed", static_cast<int>(dice_.below(4000))},
              {"paused", recording && dice_.chance(0.2)},
              {"live", busy && dice_.chance(0.5)}};
    if (dice_.chance(0.1)) body["failed"] = true;
    if (dice_.chance(0.1)) body["meetingCut"] = 1;
    // Replaces the body built above. It cannot go through account, which needs an object to write
    // its member into.
    if (dice_.chance(0.05)) return Json{{"message", dice_.chance(0.5)}};  // a bare Bool
    return Json{{"message", account(body)}};
  }

  Json malformed() {
    static const char* const bodies[] = {R"({"nativeMic":"start"})",
                                         R"({"print":{"html":7}})",
                                         R"({"ended":{"reason":"microphone"}})",
                                         R"({"preroll":{"token":5}})",
                                         R"({"weeklyFocus":[]})",
                                         R"({"ready":"yes"})",
                                         R"([1,2,3])",
                                         R"("text")",
                                         R"({"sending":"no"})",
                                         R"({"busy":"true","recording":1})",
                                         R"(null)",
                                         R"({"account":{"revision":"x"}})"};
    // Each text above has to parse as JSON, because the result is dereferenced directly; only the
    // content is meant to be odd. No account stamp is added here.
    Json body = *parseJson(dice_.pick(bodies));
    Json step{{"message", body}};
    if (dice_.chance(0.2)) step["mainFrame"] = false;
    if (dice_.chance(0.1)) step["frameURL"] = "https://elsewhere.example/app";
    return step;
  }

  Json pageMessage(ScenarioRun& run) {
    switch (dice_.below(9)) {
      case 0:
      case 1:
      case 2:
        return recorderReport();
      case 3:
        return Json{{"message", account(Json{{"sending", dice_.chance(0.5)}})}};
      case 4:
        return Json{
            {"message",
             account(Json{
                 {"ended", {{"reason", dice_.chance(0.5) ? "limit" : "microphone"}, {"more", dice_.chance(0.5)}}}})}};
      case 5:
        return Json{{"message", account(Json{{"ready", true}, {"preroll", dice_.chance(0.7) ? 1 : 0}})}};
      case 6:
        // An answer about the running preroll needs one to be running; otherwise an ordinary
        // report takes its place.
        if (!run.desktop().preroll().running()) return recorderReport();
        return Json{{"message", account(Json{{"preroll", {{"token", "$preroll"}, {"held", dice_.chance(0.7)}}}})}};
      case 7:
        return Json{{"message", account(Json{{"preroll", {{"token", "SOMEONE-ELSES"}, {"held", true}}}})}};
      default:
        return malformed();
    }
  }

  Json accountChange() {
    // Four equal cases: a new revision for the same account, a switch to the other account, an
    // account that is not ready, and a repeat of the last announcement.
    switch (dice_.below(4)) {
      case 0:
        ++revision_;
        break;
      case 1:
        accountID_ = accountID_ == accountA ? accountB : accountA;
        ++revision_;
        break;
      case 2:
        // The raised revision stays in revision_, so later messages continue from it although this
        // one names no account.
        return Json{{"message", Json{{"account", {{"revision", ++revision_}, {"ready", false}}}}}};
      default:
        break;
    }
    return Json{{"message", Json{{"account", {{"revision", revision_}, {"ready", true}, {"accountID", accountID_}}}}}};
  }

  Json captureStatus() {
    static const char* const statuses[] = {R"({"state":"idle"})",
                                           R"({"state":"recording","source":"browser","owner":"tab-1","elapsed":12})",
                                           R"({"state":"paused","source":"browser","owner":"tab-1","elapsed":30})",
                                           R"({"state":"recording","source":"desktop","owner":"desk-1","elapsed":5})",
                                           R"({"state":"idle","offline":true})",
                                           R"({"state":"idle","no_plan":true,"plan_ended":"plan"})",
                                           R"({"state":"idle","cannot_record":"workspace"})",
                                           R"({"state":"idle","waiting":2})"};
    if (dice_.chance(0.1)) return Json{{"captureStatus", nullptr}};
    return Json{{"captureStatus", *parseJson(dice_.pick(statuses))}};
  }

  Json fault(ScenarioRun& run) {
    static const char* const loadErrors[] = {"network", "timedOut", "cancelled", "policy", "other"};
    switch (dice_.below(9)) {
      case 0:
        // A load can fail only while one is under way; at other times this case ends the web
        // process, as case 2 does.
        if (!run.sim().web.isLoading()) return Json{{"webProcess", "ended"}};
        return Json{{"loadFails", dice_.pick(loadErrors)}};
      case 1:
        // Both branches are wrapped in Json because the conditional needs one type for a string
        // and a null.
        return Json{{"loadsFail", dice_.chance(0.5) ? Json(dice_.pick(loadErrors)) : Json(nullptr)}};
      case 2:
        return Json{{"webProcess", "ended"}};
      case 3:
        return Json{{"paints", dice_.chance(0.5)}};
      case 4: {
        // One draw is split by running thresholds: 40 percent an empty object, 30 a delay, 15 a
        // refusal and 15 an error status.
        const double r = dice_.unit();
        if (r < 0.4) return Json{{"answers", Json::object()}};
        if (r < 0.7) return Json{{"answers", {{"delay", dice_.between(0.5, 8)}}}};
        if (r < 0.85) return Json{{"answers", {{"fail", "refused"}}}};
        return Json{{"answers", {{"status", dice_.chance(0.5) ? 401 : 500}}}};
      }
      case 5:
        return Json{{"soundServer", dice_.chance(0.5) ? "lost" : "back"}};
      case 6:
        return Json{{"audioError", dice_.chance(0.5) ? Json(2) : Json(nullptr)}};
      case 7:
        return Json{{"sleep", dice_.between(1, 300)}};
      default:
        return Json{{"wallClock", dice_.chance(0.5) ? 3600 : -3600}};
    }
  }

  Json user(ScenarioRun& run) {
    static const char* const buttons[] = {"accept", "dismiss", "settings"};
    static const char* const commands[] = {"record",   "preview",      "about",      "reopen",
                                           "activate", "becomeActive", "closeWindow"};
    static const char* const rows[] = {"record",     "pauseRecording", "pauseNudges", "waiting",
                                       "showWindow", "reload",         "preview"};
    // What is on screen is answered first. With both a nudge and an alert up, the nudge gets 60
    // percent, the alert 28 (0.4 times 0.7) and the other actions 12.
    if (run.sim().panels.current() && dice_.chance(0.6)) return Json{{"nudge", dice_.pick(buttons)}};
    if (run.sim().alerts.open() > 0 && dice_.chance(0.7)) return Json{{"alert", static_cast<int>(dice_.below(2))}};
    switch (dice_.below(6)) {
      case 0:
        return Json{{"menu", dice_.pick(commands)}};
      case 1:
        return Json{{"menuItem", dice_.pick(rows)}};
      case 2: {
        static const char* const keys[] = {"Ctrl+W", "Ctrl+R", "Ctrl+,"};
        if (dice_.chance(0.25)) return Json{{"windowKey", dice_.pick(keys)}};
        return Json{{"window", dice_.chance(0.6) ? "key" : "close"}};
      }
      case 3:
        return Json{{"settings", {{"meetingPromptsDisabled", dice_.chance(0.2)}, {"pagePrerolls", dice_.chance(0.6)}}}};
      case 4:
        return Json{{"microphone", dice_.chance(0.8) ? "authorized" : "denied"}};
      default:
        return Json{{"terminate", {{"bundle", dice_.pick(swarmApps).bundle}}}};
    }
  }

  Json choose(ScenarioRun& run) {
    // In account mode the first step announces the account, without a draw, so that the day's
    // later messages refer to one already named.
    if (accountMode_ && !signedIn_) {
      signedIn_ = true;
      return Json{
          {"message", Json{{"account", {{"revision", revision_}, {"ready", true}, {"accountID", accountID_}}}}}};
    }
    // The thresholds are cumulative, so each branch gets the distance from the one before: audio
    // 28 percent, page messages 27, capture status 7, faults 10.
    const double r = dice_.unit();
    if (r < 0.28) return audio();
    if (r < 0.55) return pageMessage(run);
    if (r < 0.62) return captureStatus();
    if (r < 0.72) return fault(run);
    // Without account mode a draw between 0.72 and 0.76 falls through to the wake, which then gets
    // 6 percent instead of 2.
    if (r < 0.76 && accountMode_) return accountChange();
    if (r < 0.78) return Json{{"wake", true}};
    // Quit and shutdown get 0.15 percent each because they can end the day early; 150 draws give
    // neither in about 64 days of 100.
    if (r < 0.7815) return Json{{"menu", "quit"}};
    if (r < 0.783) return Json{{"shutdown", true}};
    return user(run);
  }

  Dice dice_;
  bool accountMode_;
  bool signedIn_ = false;
  std::int64_t revision_ = 1;
  std::string accountID_ = accountA;
};

// The order is fixed: the linked preroll is noted while the controller lives, the state is
// checked, and only then is the controller ended and its leftovers counted.
std::optional<std::string> atEnd(ScenarioRun& run, Invariants& invariants) {
  if (run.controllerAlive()) invariants.noteLinked(run.desktop().preroll().token());
  // Nothing happens after the application terminated, however long one waits.
  if (invariants.terminated()) {
    const std::size_t before = run.trace().entries().size();
    // Another 600 simulated seconds give leftover timers the chance to fire; a new trace entry
    // then counts as a failure.
    run.runUntil(run.sim().elapsed() + 600);
    if (run.trace().entries().size() != before) return "something happened after the application terminated";
  }
  if (auto broken = invariants.check(run)) return broken;
  run.endController();
  // Counted after endController, so a timer still held here was not released with the controller.
  if (const std::size_t held = run.sim().loop.heldTimers(); held > 0) {
    return std::to_string(held) + " timer(s) outlived the controller";
  }
  return invariants.finish();
}

}  // namespace

std::optional<SwarmFailure> runSwarm(std::uint64_t seed, const SwarmOptions& options) {
  // A separate generator decides the account mode, because Day needs the answer in its constructor
  // and its own sequence should not be touched.
  Dice mode(seed ^ 0xA5A5A5A5ULL);
  Day day(seed, mode.chance(0.3));
  Json scenario = day.scenario();
  scenario["seed"] = seed;
  auto started = ScenarioRun::start(scenario);
  if (!started.ok()) return SwarmFailure{seed, 0, "the day does not start: " + started.error().message, scenario};
  std::unique_ptr<ScenarioRun> run = std::move(started).value();
  Invariants invariants(run->sim().loop.start());
  // The failing step is already in scenario when this runs, so the saved copy includes it, and
  // until lets the replay go one second past the current time.
  const auto failed = [&](std::size_t step, std::string what) {
    Json saved = scenario;
    saved["until"] = run->sim().elapsed() + 1;
    if (options.scenario) *options.scenario = saved;
    return SwarmFailure{seed, step, std::move(what), saved};
  };
  // Added after the start, so the run begins without scripted steps and gets each one through
  // runStep instead.
  scenario["steps"] = Json::array();
  double at = 0;
  for (std::size_t i = 0; i < options.steps && !invariants.terminated(); ++i) {
    // Applying a step can move the clock past at. With at 10, the clock at 40 and a gap of 1.2355,
    // the next step comes at 41.2355 and not in the past.
    at = std::max(at, run->sim().elapsed()) + day.gap();
    const Json step = day.next(at, *run);
    scenario["steps"].push_back(step);
    if (auto error = run->runStep(step)) return failed(i, "a step could not be applied: " + error->message);
    if (auto broken = invariants.check(*run)) return failed(i, *broken);
  }
  scenario["until"] = run->sim().elapsed() + 1;
  // Handed out before atEnd for the day that passes. If atEnd fails, failed writes it again with
  // an until that includes any extra wait.
  if (options.scenario) *options.scenario = scenario;
  // A failure at the end carries options.steps as its step, one past the last index the loop can
  // reach.
  if (auto broken = atEnd(*run, invariants)) return failed(options.steps, *broken);
  return std::nullopt;
}

std::optional<std::string> checkScenarioInvariants(const Json& scenario) {
  auto started = ScenarioRun::start(scenario);
  if (!started.ok()) return "the scenario does not start: " + started.error().message;
  std::unique_ptr<ScenarioRun> run = std::move(started).value();
  Invariants invariants(run->sim().loop.start());
  const Json* steps = jsonMember(scenario, "steps");
  // Step by step, so that the invariants are checked where they were in the swarm.
  if (steps) {
    for (const Json& step : *steps) {
      // The scenario already carries its steps, so only the clock is moved to each one's time. A
      // step without a time counts as 0.
      const double stepAt = jsonNumber(step, "at").value_or(0);
      run->runUntil(stepAt);
      if (auto broken = invariants.check(*run)) return broken;
    }
  }
  // Runs what is left after the last step's time, up to the scenario's end, so the check below
  // sees the final state.
  if (auto error = run->finish()) return "a step could not be applied: " + error->message;
  if (auto broken = invariants.check(*run)) return broken;
  return atEnd(*run, invariants);
}

}  // namespace parlune
