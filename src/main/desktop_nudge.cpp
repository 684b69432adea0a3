// The nudge: showing the panel, its countdown, accepting, dismissing and
// closing it, and the quiet watch that follows an accepted start.
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"
#include "nudge/preroll.h"

namespace parlune {

namespace {

// Runs at most one nudge panel at a time, held in prompt, with the prompt fields describing its
// kind, deadline and processes. Buttons and the countdown lead to acceptPrompt, dismissPrompt or
// closePrompt, and closePrompt clears those fields, so whatever is needed later must be copied
// first. An accepted end nudge goes to finishMeeting; an accepted start nudge checks the audio,
// opens the recorder and is then watched by quietStartTick. A start nudge can also carry a
// provisional take, whose token is either handed to the recorder or discarded.
const char* promptTitle(bool example, bool ending) {
  if (example) return "Parlune · Example nudge";
  if (ending) return "Parlune · Finish recording?";
  return "Parlune · Speaking moment?";
}

}  // namespace

// Does nothing if a panel is already open, if an end nudge finds no recording, or if any other
// kind finds a recorder open or a remote recording. An example falls under that last rule too.
void ParluneDesktop::showPrompt(const std::string& name, const AppSet& processes, bool example, bool ending,
                                const std::optional<std::string>& app) {
  if (prompt) return;
  if (ending && !captureRecording) return;
  if (!ending && (capturePending || remoteCapture)) return;

  const MeetingPreferences prefs(platform.preferences);
  const bool autoStart = prefs.autoStart();
  const double seconds = ending ? meetingEndConfirmSeconds : prefs.seconds();
  // The panel and the timeout share this one deadline: at time 100 with 10 seconds to run, both
  // work towards 110.
  const TimeSeconds deadline = now() + seconds;

  // Example and end nudges get a banner of their own that never holds a take.
  const bool shared = !example && !ending;
  NudgePanelContent content;
  content.title = promptTitle(example, ending);
  content.name = name;
  content.ending = ending;
  content.example = example;
  content.autoStart = autoStart;
  content.deadline = deadline;
  content.countdownSeconds = seconds;
  content.bannerHeld = shared && prerollBanner.held();
  content.bannerAsked = shared && prerollBanner.asked();
  content.theme = platform.preferences.stringForKey("meetingBannerTheme").value_or("slate");
  content.compact = platform.preferences.boolForKey("meetingBannerCompact");
  const std::optional<Json> opacity = platform.preferences.objectForKey("meetingBannerOpacity");
  // A stored value that is missing or not a number gives full opacity.
  content.opacity = opacity && opacity->is_number() ? opacity->get<double>() : 1.0;

  NudgePanelActions actions;
  actions.accept = liveness.guard([this] { acceptPrompt(true); });
  actions.dismiss = liveness.guard([this] { dismissPrompt(); });
  actions.settings = liveness.guard([this] { openMeetingSettings(); });

  std::unique_ptr<NudgePanel> panel = platform.panels.make(content, std::move(actions));
  promptIsExample = example;
  promptIsEnding = ending;
  promptAutoStart = autoStart;
  promptProcesses = processes;
  promptApp = example || ending ? std::nullopt : desktopMeetingAppName(app);
  promptDeadline = PromptDeadline{deadline, false};
  prompt = std::move(panel);
  if (shared) {
    // Registered before startPreroll, so a banner change during that call already reaches the
    // panel.
    prerollBannerObserver = prerollBanner.observe([this] {
      if (prompt) prompt->setBanner(prerollBanner.held(), prerollBanner.asked());
    });
  }

  if (example) {
    // A preview may take focus and has no countdown.
    prompt->orderFront(true);
    // Returning here leaves promptTimer unset, so an example stays until it is answered or closed.
    return;
  }
  if (!ending) startPreroll();
  // A real nudge never takes focus.
  if (prompt) prompt->orderFront(false);
  askNotificationsIfNeeded();
  promptTimer = platform.timers.every(promptTickSeconds, liveness.guard([this] { tickPrompt(); }));
}

// An open example is replaced by a new one. A real nudge stays, because showPrompt then returns at
// once.
void ParluneDesktop::previewPrompt() {
  if (prompt && promptIsExample) closePrompt();
  showPrompt(previewAppName, AppSet{}, true, false, std::nullopt);
}

void ParluneDesktop::tickPrompt() {
  const TimeSeconds t = now();
  if (!promptDeadline) return;
  if (!promptDeadline->take(t)) return;
  const bool fresh = promptDeadline->isFresh(t);
  switch (promptTimeoutStep(fresh, promptIsExample, promptIsEnding, promptAutoStart)) {
    case PromptTimeout::accept:
      // Passing false marks the start or finish as automatic, which makes the audio checks in
      // acceptPrompt and finishMeeting count.
      acceptPrompt(false);
      break;
    case PromptTimeout::close:
      closePrompt();
      break;
    case PromptTimeout::restartEnd:
      closePrompt();
      endState.unknown();
      syncQuietHold();
      break;
  }
  updateMenuStatus();
}

// manual is true from the panel's button and false from the countdown. If the page is not loaded,
// the panel closes and nothing is started or finished.
void ParluneDesktop::acceptPrompt(bool manual) {
  if (!loaded) {
    closePrompt();
    return;
  }
  const bool ending = promptIsEnding;
  const bool example = promptIsExample;
  // Copies, because closePrompt below clears the fields they come from.
  const AppSet processes = promptProcesses;
  const std::optional<std::string> app = promptApp;

  std::optional<std::string> token;
  bool committed = false;
  if (!ending && !example) {
    // Taken before closePrompt, which would otherwise find the token and discard the take. From
    // here on this method must commit or drop it.
    token = preroll.take();
    const TimeSeconds t = now();
    // The start mark is set before closePrompt, whose last steps release the weekly hold and sync
    // the page host.
    captureStarting.begin(t);
    if (const std::optional<double> remaining = captureStarting.remaining(t)) {
      // Comes back shortly after the mark has run out: with 20 seconds remaining, the call is due
      // at 20 plus the release delay.
      platform.timers.postAfter(*remaining + captureStartReleaseDelaySeconds,
                                liveness.guard([this] { releaseWeeklyHold(); }));
    }
  }
  closePrompt();

  // A start that will not go ahead lets go of its start mark at once.
  const auto giveUp = [this] {
    captureStarting.clear();
    releaseWeeklyHold();
    syncPageHost();
  };

  if (ending) {
    finishMeeting(manual, processes);
  } else if (!promptMayStart(example, captureKnown, captureNoPlan, pageRefusesRecording(), remoteCapture, signedIn())) {
    // An example set no start mark, so it has nothing to give up.
    if (!example) giveUp();
  } else {
    // Gets a way to read the audio and a way to wait. The wait blocks the calling thread, so the
    // panel is closed before this point.
    const std::optional<AppSet> audio = countdownStartAudio(
        processes,
        [this]() -> std::optional<AudioSnapshot> {
          auto read = readAudioSnapshot(platform.audio);
          if (!read.ok()) return std::nullopt;
          return read.value();
        },
        [this](double seconds) { platform.clock.block(seconds); });
    // capturePending is tested here as well, so a recorder that is already open is not opened a
    // second time.
    if (!promptMayProceed(manual, false, audio, processes) || capturePending) {
      giveUp();
    } else {
      // endState and meetingTake learn of the processes before openCapture, so the meeting is
      // already tracked when the recorder opens.
      endState.begin(processes);
      meetingTake.nudgeStarted(processes);
      captureFailed = false;
      committed = prerollAccepted(manual, true, audio, processes, token.has_value()) == PrerollAction::commit;
      syncPageHost();
      const DesktopMeetingStart meeting{app, MeetingPreferences(platform.preferences).stopAtEnd(),
                                        committed ? token : std::nullopt};
      openCapture(true, meeting, !manual);
      quietStartWatch.reset();
      // Without microphone permission no watch is started, and the earlier one has already been
      // dropped.
      if (platform.microphone.status() == MicrophoneAuthorization::authorized) {
        quietStartSince = now();
        quietStartWatch = platform.timers.every(quietStartTickSeconds, liveness.guard([this] { quietStartTick(); }));
      }
    }
  }

  // A provisional take that was not kept is dropped by the page.
  if (token && !committed && prerollDiscard && prerollDiscard->first == *token) {
    // Copied out first, because the reset destroys the pair that holds the script.
    const std::string script = prerollDiscard->second;
    prerollDiscard.reset();
    prerollHeldAt = now();
    platform.web.evaluate(script);
  }
}

void ParluneDesktop::quietStartTick() {
  // A missing start time counts as no wait. With a start at 100 and the time now 103, waited is 3.
  const double waited = now() - quietStartSince.value_or(now());
  switch (quietStartStep(captureRecording, captureFailed, waited, pageRefusesRecording())) {
    case QuietStartStep::wait:
      break;
    case QuietStartStep::done:
      quietStartWatch.reset();
      break;
    case QuietStartStep::showWindow:
      quietStartWatch.reset();
      // The unreached start is let go before the window appears.
      if (quietStartLetsGo(capturePending, captureRecording)) letGoOfUnreachedStart();
      showWindow();
      break;
    case QuietStartStep::dropped:
      quietStartWatch.reset();
      if (quietStartLetsGo(capturePending, captureRecording)) letGoOfUnreachedStart();
      updateMenuStatus();
      break;
  }
}

// The kind of nudge decides who is told: endState for an end nudge, state for a start nudge,
// nobody for an example. This has to come before closePrompt, which clears the kind.
void ParluneDesktop::dismissPrompt() {
  if (promptIsEnding) {
    endState.keepRecording();
    syncQuietHold();
  } else if (!promptIsExample) {
    state.dismissed(now());
  }
  closePrompt();
}

// Also runs with no panel open, as when a page is reset; the fields are then cleared just the
// same.
void ParluneDesktop::closePrompt() {
  if (prerollStep(PrerollEvent::closed(), preroll.token.has_value()) == PrerollAction::discard) {
    discardPreroll(preroll.take());
  }
  if (prerollBannerObserver) {
    // Removed before the banner is reset, so the reset cannot call into a panel that is about to
    // close.
    prerollBanner.removeObserver(*prerollBannerObserver);
    prerollBannerObserver.reset();
  }
  prerollBanner.reset();
  promptTimer.reset();
  promptDeadline.reset();
  promptIsEnding = false;
  promptIsExample = false;
  promptAutoStart = false;
  promptProcesses.clear();
  promptApp.reset();
  if (prompt) {
    // The panel may be closing from inside one of its own button actions:
    // close it now, release it on the next turn of the loop.
    std::shared_ptr<NudgePanel> panel(std::move(prompt));
    panel->close();
    // The empty task does nothing but hold the last reference until the loop reaches it.
    platform.timers.post([panel] {});
  }
  releaseWeeklyHold();
  syncPageHost();
}

// The watch ends only if letGoOfUnrecordedStart reports that it let go of the start.
void ParluneDesktop::letGoOfUnreachedStart() {
  if (letGoOfUnrecordedStart(meetingTake, endState)) quietStartWatch.reset();
}

}  // namespace parlune
