// The end of a recorded meeting: telling the page about the quiet, the
// half-second end sampler, a meeting app that quits, waking from sleep, and
// finishing the recording at the cut.
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

// Carries a recorded meeting from its first quiet to the stop. The sampler, a quitting app, a wake
// from sleep and the final re-check all work on the one end state in meetingEnd_, and
// syncQuietHold then tells the page when the announced quiet has changed. finishMeeting either
// lets the recording go on or clears that state and stops the page. The setting is read afresh on
// each call, so a change applies from the next check.
bool ParluneDesktop::stopAtEnd() const { return MeetingPreferences(platform.preferences).stopAtEnd(); }

void ParluneDesktop::syncQuietHold() {
  // A recording in a browser, or none at all, yields no quiet, which lets a quiet announced
  // earlier be released.
  const std::optional<TimeSeconds> quiet =
      recorder_.recording() && !recorder_.inBrowser() ? meetingEnd_.end().announcedQuiet() : std::nullopt;
  const QuietBridge step = quietBridgeStep(meetingEnd_.quietSent(), quiet);
  switch (step.kind) {
    case QuietBridge::Kind::none:
      break;
    case QuietBridge::Kind::release:
      meetingEnd_.setQuietSent(std::nullopt);
      runPageAction(desktopAudioBackScript());
      break;
    case QuietBridge::Kind::quiet:
      meetingEnd_.setQuietSent(step.since);
      // The page gets wall-clock time, while quietSent keeps the unconverted value so that the
      // next comparison uses the same clock.
      runPageAction(desktopQuietScript(wallTime(step.since)));
      break;
  }
}

void ParluneDesktop::syncEndSampler() {
  const bool wanted =
      recorder_.recording() && !recorder_.inBrowser() && stopAtEnd() && !meetingEnd_.end().tracked.empty();
  meetingEnd_.keepSampler(wanted, platform.timers, meetingSampleSeconds, liveness.guard([this] { sampleEnd(); }));
}

void ParluneDesktop::sampleEnd() {
  MeetingEndState& endState = meetingEnd_.end();
  // Either condition also makes wanted false in syncEndSampler, so this call switches the sampler
  // off.
  if (!recorder_.recording() || endState.tracked.empty()) {
    syncEndSampler();
    return;
  }
  auto read = readAudioSnapshot(platform.audio);
  if (!read.ok()) return;  // the last good sample stands
  const TimeSeconds t = now();
  const AppSet silent = endState.silentBrowsers(read.value(), farEndNow(), t);
  endState.sample(meetingEndSnapshot(read.value(), silent), t);
}

void ParluneDesktop::meetingAppTerminated(const std::optional<std::string>& bundle, std::optional<int32_t> pid) {
  MeetingEndState& endState = meetingEnd_.end();
  if (!recorder_.recording() || endState.tracked.empty()) return;
  AppSet stillRunning;
  for (const RunningApp& app : platform.runningApps.list()) {
    // The list may still hold the process that is quitting. If pid 40 quits while pid 41 has the
    // same bundle, 40 is skipped and 41 keeps the bundle in stillRunning.
    if (app.terminated || (pid && app.pid == *pid) || !app.bundle) continue;
    stillRunning.insert(*app.bundle);
  }
  const std::optional<std::string> quit = meetingAppQuit(bundle, endState.tracked, stillRunning);
  if (!quit) return;
  auto read = readAudioSnapshot(platform.audio);
  // Empty optional means the read failed; an empty set means that no other tracked app was heard.
  std::optional<AppSet> othersActive;
  if (read.ok()) othersActive = read.value().audio(setMinus(endState.tracked, AppSet{*quit}));
  if (endState.appQuit(*quit, now(), recorder_.recording(), stopAtEnd(), othersActive)) {
    syncQuietHold();
    showPrompt(PromptKind::ending, meetingAppDisplayName, endState.tracked);
  }
}

void ParluneDesktop::woke() {
  nativeMic_.systemDidWake();
  meetingEnd_.end().woke(now());
  if (nudge_.shows(PromptKind::ending)) closePrompt();
  syncQuietHold();
  reloadNow();
}

void ParluneDesktop::finishMeeting(Decider decider, const AppSet& processes) {
  // A user's decision skips the audio re-check, so audio stays unset and the end state is not
  // updated first.
  const bool manual = decider == Decider::user;
  MeetingEndState& endState = meetingEnd_.end();
  const bool wasUnclear = endState.endUnclear;
  std::optional<AppSet> audio;
  if (!manual) {
    // Re-check now; a failed read leaves the meeting's audio unknown, so an
    // automatic finish carries on instead of stopping.
    auto read = readAudioSnapshot(platform.audio);
    if (read.ok()) {
      const TimeSeconds t = now();
      const AppSet silent = endState.silentBrowsers(read.value(), farEndNow(), t);
      const AudioSnapshot heard = meetingEndSnapshot(read.value(), silent);
      audio = heard.audio(processes);
      endState.update(heard.ids(), t, recorder_.recording(), stopAtEnd(),
                      meetingMicApps(heard.processes, recorder_.inBrowser()),
                      meetingUnreadable(heard.unreadable, recorder_.inBrowser()), std::nullopt);
    }
  }
  const bool accountReady = userSignedIn(config.service.accountMode, page_.scope());
  // cutAt is read after the re-check above, so an automatic finish is judged on the updated end
  // state.
  const MeetingEndOutcome outcome = meetingEndOutcome(manual, recorder_.recording(), accountReady,
                                                      recorder_.inBrowser(), audio, processes, endState.cutAt());
  if (outcome.kind == MeetingEndOutcome::Kind::restart) {
    endState.unknown();
    syncQuietHold();
  } else {
    // The outcome already carries the cut, so the end state can be cleared before the stop script
    // is built.
    meetingEnd_.reset();
    runPageAction(desktopStopScript(outcome.cut ? std::optional<TimeSeconds>(wallTime(*outcome.cut)) : std::nullopt));
  }
  if (endState.endUnclear != wasUnclear) updateMenuStatus();
}

}  // namespace parlune
