// The nudge: showing the panel, its countdown, accepting, dismissing and
// closing it, and the quiet watch that follows an accepted start.
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"
#include "nudge/preroll.h"

namespace parlune {

namespace {

// The start case leaves the switch instead of returning, so the last line supplies its title and
// also covers a value outside the enum.
const char* promptTitle(PromptKind kind) {
  switch (kind) {
    case PromptKind::example:
      return "Parlune · Example nudge";
    case PromptKind::ending:
      return "Parlune · Finish recording?";
    case PromptKind::start:
      break;
  }
  return "Parlune · Speaking moment?";
}

}  // namespace

// Shows at most one nudge at a time: a call while one is up does nothing. An ending nudge also
// needs a running recording, and the other kinds need the recorder window closed. The prompt is
// stored in nudge_ before the preroll and the countdown start, because both work on the open
// prompt.
void ParluneDesktop::showPrompt(PromptKind kind, const std::string& name, const AppSet& processes,
                                const std::optional<std::string>& app) {
  const bool ending = kind == PromptKind::ending;
  const bool example = kind == PromptKind::example;
  if (nudge_.shown()) return;
  if (ending && !recorder_.recording()) return;
  if (!ending && recorder_.windowOpen()) return;

  const MeetingPreferences prefs(platform.preferences);
  const bool autoStart = prefs.autoStart();
  const double seconds = ending ? meetingEndConfirmSeconds : prefs.seconds();
  // Timeouts are judged on the now() clock: with now() at 100 and a setting of 8 seconds, the
  // deadline is 108. Only the panel gets the converted time.
  const TimeSeconds deadline = now() + seconds;

  // Example and end nudges get a banner of their own that never holds a take.
  const bool shared = kind == PromptKind::start;
  NudgePanelContent content;
  content.title = promptTitle(kind);
  content.name = name;
  content.ending = ending;
  content.example = example;
  content.autoStart = autoStart;
  content.deadline = wallTime(deadline);  // the panel counts down on the wall clock
  content.countdownSeconds = seconds;
  content.bannerHeld = shared && preroll_.banner().held();
  content.bannerAsked = shared && preroll_.banner().asked();
  content.theme = platform.preferences.stringForKey("meetingBannerTheme").value_or("slate");
  content.compact = platform.preferences.boolForKey("meetingBannerCompact");
  const std::optional<Json> opacity = platform.preferences.objectForKey("meetingBannerOpacity");
  // A missing or non-numeric value means fully opaque, while a stored 0 is kept as 0.
  content.opacity = opacity && opacity->is_number() ? opacity->get<double>() : 1.0;

  NudgePanelActions actions;
  actions.accept = liveness.guard([this] { acceptPrompt(Decider::user); });
  actions.dismiss = liveness.guard([this] { dismissPrompt(); });
  actions.settings = liveness.guard([this] { openMeetingSettings(); });

  ActivePrompt prompt;
  prompt.kind = kind;
  prompt.autoStart = autoStart;
  prompt.processes = processes;
  prompt.app = shared ? desktopMeetingAppName(app) : std::nullopt;
  prompt.deadline = PromptDeadline{deadline, false};
  prompt.panel = platform.panels.make(content, std::move(actions));
  // The prompt has moved into nudge_, so the observer must be set on the stored one. closePrompt
  // finds it there and ends the observation.
  ActivePrompt& shown = nudge_.open(std::move(prompt));
  if (shared) {
    shown.bannerObserver =
        preroll_.observeBanner([this] { nudge_.setBanner(preroll_.banner().held(), preroll_.banner().asked()); });
  }

  if (example) {
    // A preview may take focus and has no countdown.
    shown.panel->orderFront(true);
    return;
  }
  if (!ending) startPreroll();
  // A real nudge never takes focus.
  if (const ActivePrompt* onScreen = nudge_.active()) onScreen->panel->orderFront(false);
  askNotificationsIfNeeded();
  nudge_.startCountdown(platform.timers.every(promptTickSeconds, liveness.guard([this] { tickPrompt(); })));
}

// An earlier example is replaced, but a real nudge is left alone: showPrompt then returns at its
// first check.
void ParluneDesktop::previewPrompt() {
  if (nudge_.shows(PromptKind::example)) closePrompt();
  showPrompt(PromptKind::example, previewAppName, AppSet{});
}

void ParluneDesktop::tickPrompt() {
  // An empty result means nothing is due yet, so the menu is not refreshed on that tick.
  const std::optional<PromptTimeout> step = nudge_.timeout(now());
  if (!step) return;
  switch (*step) {
    case PromptTimeout::accept:
      acceptPrompt(Decider::countdown);
      break;
    case PromptTimeout::close:
      closePrompt();
      break;
    case PromptTimeout::restartEnd:
      closePrompt();
      // The time ran out without a decision on the recording, so the end watcher is told its state
      // is unknown and the quiet hold is brought in line with that.
      meetingEnd_.end().unknown();
      syncQuietHold();
      break;
  }
  updateMenuStatus();
}

// Runs for a click, for the countdown and for the record command. What is needed from the prompt
// is copied first, since closePrompt destroys it. With no prompt open, the call counts as a start
// with no apps.
void ParluneDesktop::acceptPrompt(Decider decider) {
  const bool manual = decider == Decider::user;
  if (!page_.loaded()) {
    closePrompt();
    return;
  }
  const ActivePrompt* active = nudge_.active();
  const PromptKind kind = active ? active->kind : PromptKind::start;
  const bool ending = kind == PromptKind::ending;
  const bool example = kind == PromptKind::example;
  const AppSet processes = active ? active->processes : AppSet{};
  const std::optional<std::string> app = active ? active->app : std::nullopt;

  std::optional<std::string> token;
  bool committed = false;
  if (!ending && !example) {
    // The token must be taken before closePrompt, which discards a preroll that is still running.
    // From here this method owns it and either hands it to the recording or discards it at the
    // end.
    token = preroll_.take();
    // If beginStart returns a remaining time, the weekly hold is looked at again just after it: 10
    // seconds left means 10 plus the release delay.
    if (const std::optional<double> remaining = recorder_.beginStart(now())) {
      platform.timers.postAfter(*remaining + captureStartReleaseDelaySeconds,
                                liveness.guard([this] { releaseWeeklyHold(); }));
    }
  }
  closePrompt();

  // A start that will not go ahead lets go of its start mark at once.
  const auto giveUp = [this] {
    recorder_.clearStart();
    releaseWeeklyHold();
    syncPageHost();
  };

  if (ending) {
    finishMeeting(decider, processes);
  } else if (!promptMayStart(example, capture().captureKnown, capture().captureNoPlan, recorder_.refusesRecording(),
                             recorder_.inBrowser(), signedIn())) {
    // An example set no start mark above, so it has nothing to give up.
    if (!example) giveUp();
  } else {
    // A failed read is passed on as no snapshot, not as an empty set of apps. The second callback
    // blocks this thread for the seconds it is given.
    const std::optional<AppSet> audio = countdownStartAudio(
        processes,
        [this]() -> std::optional<AudioSnapshot> {
          auto read = readAudioSnapshot(platform.audio);
          if (!read.ok()) return std::nullopt;
          return read.value();
        },
        [this](double seconds) { platform.clock.block(seconds); });
    // The recorder is checked again here, because the audio check can take time.
    if (!promptMayProceed(manual, false, audio, processes) || recorder_.recorderOpen()) {
      giveUp();
    } else {
      meetingEnd_.end().begin(processes);
      recorder_.nudgeStarted(processes);
      committed = prerollAccepted(manual, true, audio, processes, token.has_value()) == PrerollAction::commit;
      syncPageHost();
      const DesktopMeetingStart meeting{app, MeetingPreferences(platform.preferences).stopAtEnd(),
                                        committed ? token : std::nullopt};
      openCapture(CaptureOpening{.autoStart = true, .meeting = meeting, .decider = decider});
      nudge_.stopQuietStart();
      // Without permission, openCapture may return while the system's question is still open, and
      // a watch started now would count that wait as a failed start.
      if (platform.microphone.status() == MicrophoneAuthorization::authorized) {
        nudge_.watchQuietStart(
            now(), platform.timers.every(quietStartTickSeconds, liveness.guard([this] { quietStartTick(); })));
      }
    }
  }

  // A provisional take that was not kept is dropped by the page.
  if (token && !committed) {
    if (const std::optional<std::string> script = preroll_.takeDiscard(token, now())) evaluatePageEvent(*script);
  }
}

// Each outcome except wait stops the watch before it acts. The start is let go only if
// quietStartLetsGo agrees from the recorder's present state.
void ParluneDesktop::quietStartTick() {
  const double waited = nudge_.quietStartWaited(now());
  switch (quietStartStep(recorder_.recording(), capture().captureFailed, waited, recorder_.refusesRecording())) {
    case QuietStartStep::wait:
      break;
    case QuietStartStep::done:
      nudge_.stopQuietStart();
      break;
    case QuietStartStep::showWindow:
      nudge_.stopQuietStart();
      if (quietStartLetsGo(recorder_.recorderOpen(), recorder_.recording())) letGoOfUnreachedStart();
      showWindow();
      break;
    case QuietStartStep::dropped:
      nudge_.stopQuietStart();
      if (quietStartLetsGo(recorder_.recorderOpen(), recorder_.recording())) letGoOfUnreachedStart();
      updateMenuStatus();
      break;
  }
}

// The kind is read before closePrompt removes it. An ending nudge keeps the recording going, an
// example only closes, and the remaining case is noted with the meeting detection.
void ParluneDesktop::dismissPrompt() {
  if (nudge_.shows(PromptKind::ending)) {
    meetingEnd_.end().keepRecording();
    syncQuietHold();
  } else if (!nudge_.shows(PromptKind::example)) {
    detection_.meeting().dismissed(now());
  }
  closePrompt();
}

// Can be called with no nudge open; the preroll, banner and hold are still tidied up. A caller
// that wants to keep the preroll must take it beforehand.
void ParluneDesktop::closePrompt() {
  if (prerollStep(PrerollEvent::closed(), preroll_.running()) == PrerollAction::discard) {
    discardPreroll(preroll_.take());
  }
  if (std::optional<ActivePrompt> closed = nudge_.close()) {
    // Observation ends before the banner is reset below, so the reset is not reported to a closed
    // nudge.
    if (closed->bannerObserver) preroll_.stopObserving(*closed->bannerObserver);
  }
  preroll_.resetBanner();
  releaseWeeklyHold();
  syncPageHost();
}

void ParluneDesktop::letGoOfUnreachedStart() {
  if (recorder_.letGoOfStart(meetingEnd_.end())) nudge_.stopQuietStart();
}

}  // namespace parlune
