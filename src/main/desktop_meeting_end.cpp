// The end of a recorded meeting: telling the page about the quiet, the
// half-second end sampler, a meeting app that quits, waking from sleep, and
// finishing the recording at the cut.
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"

namespace parlune {

// Carries a recording from the first sign of quiet to its stop. The sampler, a quitting app and a
// wake from sleep each feed endState, and the finishing step takes one more reading before it
// decides. syncQuietHold brings the page in line by comparing endState with quietSent, the last
// quiet the page was told of. finishMeeting then either puts endState back to unknown and goes on
// recording, or resets it and sends the page the stop script with the cut.
bool ParluneDesktop::stopAtEnd() const { return MeetingPreferences(platform.preferences).stopAtEnd(); }

// With no recording, or with a remote one, the quiet counts as absent whatever endState says. Each
// script is paired with a change to quietSent, so the next call compares against what the page was
// last told.
void ParluneDesktop::syncQuietHold() {
  const std::optional<TimeSeconds> quiet =
      captureRecording && !remoteCapture ? endState.announcedQuiet() : std::nullopt;
  const QuietBridge step = quietBridgeStep(quietSent, quiet);
  switch (step.kind) {
    case QuietBridge::Kind::none:
      break;
    case QuietBridge::Kind::release:
      quietSent.reset();
      runPageAction(desktopAudioBackScript());
      break;
    case QuietBridge::Kind::quiet:
      quietSent = step.since;
      runPageAction(desktopQuietScript(step.since));
      break;
  }
}

// Can be called again whenever one of its inputs changes. A running timer is kept as it is,
// because replacing it would start its interval afresh.
void ParluneDesktop::syncEndSampler() {
  const bool wanted = captureRecording && !remoteCapture && stopAtEnd() && !endState.tracked.empty();
  if (wanted && !endSampler) {
    endSampler = platform.timers.every(meetingSampleSeconds, liveness.guard([this] { sampleEnd(); }));
  } else if (!wanted && endSampler) {
    // May run inside the sampler's own firing; the timer allows that.
    endSampler.reset();
  }
}

void ParluneDesktop::sampleEnd() {
  // A tick that finds the recording gone does not sample; syncEndSampler then drops the timer.
  if (!captureRecording || endState.tracked.empty()) {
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
  if (!captureRecording || endState.tracked.empty()) return;
  AppSet stillRunning;
  for (const RunningApp& app : platform.runningApps.list()) {
    // The quitting process can still be in the list, so it is left out by pid. If pids 10 and 11
    // share a bundle and 10 quits, 11 keeps that bundle in stillRunning.
    if (app.terminated || (pid && app.pid == *pid) || !app.bundle) continue;
    stillRunning.insert(*app.bundle);
  }
  const std::optional<std::string> quit = meetingAppQuit(bundle, endState.tracked, stillRunning);
  if (!quit) return;
  auto read = readAudioSnapshot(platform.audio);
  // Stays unset when the read fails, which keeps "unknown" apart from an empty set, meaning no
  // other tracked app has audio.
  std::optional<AppSet> othersActive;
  if (read.ok()) othersActive = read.value().audio(setMinus(endState.tracked, AppSet{*quit}));
  if (endState.appQuit(*quit, now(), captureRecording, stopAtEnd(), othersActive)) {
    syncQuietHold();
    showPrompt(meetingAppDisplayName, endState.tracked, false, true, std::nullopt);
  }
}

void ParluneDesktop::woke() {
  nativeMic.systemDidWake();
  endState.woke(now());
  // Closes just an end prompt, so a countdown from before the sleep cannot finish the recording.
  if (prompt && promptIsEnding) closePrompt();
  syncQuietHold();
  reloadNow();
}

void ParluneDesktop::finishMeeting(bool manual, const AppSet& processes) {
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
      endState.update(heard.ids(), t, captureRecording, stopAtEnd(), meetingMicApps(heard.processes, remoteCapture),
                      meetingUnreadable(heard.unreadable, remoteCapture), std::nullopt);
    }
  }
  const bool accountReady = userSignedIn(config.service.accountMode, accountScope);
  // cutAt is read after the update above, so an automatic finish uses the latest sample.
  const MeetingEndOutcome outcome =
      meetingEndOutcome(manual, captureRecording, accountReady, remoteCapture, audio, processes, endState.cutAt());
  if (outcome.kind == MeetingEndOutcome::Kind::restart) {
    endState.unknown();
    syncQuietHold();
  } else {
    endState.reset();
    // No audio-back script is sent here, since the stop script follows at once.
    quietSent.reset();
    runPageAction(desktopStopScript(outcome.cut));
  }
  if (endState.endUnclear != wasUnclear) updateMenuStatus();
}

}  // namespace parlune
