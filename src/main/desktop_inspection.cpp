// The heartbeat of meeting detection: the 3-second tick, the inspection and
// the quick re-check after a first sighting.
#include <cstdio>

#include "core/log.h"
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"
#include "page/capture_status.h"

namespace parlune {

AppSet prerollMicUsers(const std::map<AppID, std::string>& own, std::optional<TimeSeconds> heldAt, TimeSeconds now) {
  AppSet users;
  // Without a hold time, or once the grace period is fully used up, no app is attributed to the
  // preroll.
  if (!heldAt || !(now - *heldAt < prerollMicGraceSeconds)) return users;
  for (const auto& [id, bundle] : own) {
    const std::string lower = lowercased(bundle);
    // The dot keeps the match to whole name parts: "com.apple.WebKit.GPU" matches,
    // "com.apple.webkitten" does not.
    if (lower == "com.apple.webkit" || lower.starts_with("com.apple.webkit.")) users.insert(id);
  }
  return users;
}

// Either inspects at once or goes through `poll`, where the inspection waits for a status answer.
// The choice rests on whether a read is due and whether one is already under way.
void ParluneDesktop::tick() {
  const bool busy = captureRecording || capturePending || remoteCapture || pageLiveCapture.active() ||
                    prompt != nullptr || pendingAutomaticStart || quietStartWatch != nullptr;
  auto snapshot = readAudioSnapshot(platform.audio);
  const std::vector<MicProcess> none;
  // An unreadable list counts as no processes for this choice only; `inspectActivity` reads the
  // list again and handles the failure.
  const std::vector<MicProcess>& processes = snapshot.ok() ? snapshot.value().processes : none;
  const bool watching = captureWatching(processes, busy, captureKnown, captureNoPlan);
  const bool readDue = captureReadDue(now(), captureReadAt, watching);
  if (captureTickStep(readDue, capturePolling) == CaptureTickStep::checkNow) {
    captureReadChecks.reset();
    inspectActivity();
  } else {
    poll(true);
  }
}

namespace {

std::string unreadableLogLine(const AudioUnreadable& u) {
  char line[160];
  // The first flag is the opposite of `isEmpty()`: a record with nothing unreadable logs "false".
  std::snprintf(line, sizeof line, "Audio processes unreadable: %s (activity %ld, microphone %ld, unnamed %s)",
                u.isEmpty() ? "false" : "true", static_cast<long>(u.audio.size()), static_cast<long>(u.mic.size()),
                u.unnamed ? "true" : "false");
  return line;
}

bool browserIn(const AppSet& apps) {
  for (const auto& app : apps) {
    if (isBrowserBundle(app)) return true;
  }
  return false;
}

}  // namespace

void ParluneDesktop::inspectActivity() {
  // 1. Gate: the page must have loaded, and in account mode be signed in.
  if (!loaded) return;
  if (config.service.accountMode && !(accountScope && accountScope->ready)) return;

  // 2. The preference that disables nudges.
  const bool enabled = !platform.preferences.boolForKey(MeetingKey::promptsDisabled);
  if (state.enabled != enabled) {
    state.enabled = enabled;
    // The preference covers start nudges, so a prompt about the end of a recording stays open.
    if (!enabled && prompt && !promptIsEnding) closePrompt();
  }

  // Remembered here because both branches below can change it, and the menu is refreshed only on a
  // change.
  const bool wasUnclear = endState.endUnclear;
  auto read = readAudioSnapshot(platform.audio);
  const bool stopsAtEnd = stopAtEnd();

  if (!read.ok()) {
    // Logged only on the step from readable to unreadable, not again on every failed tick.
    if (detectionAvailable) meetingLog().log("Audio process list unreadable");
    detectionAvailable = false;
    const TimeSeconds t = now();
    // Time without a reading must not count as absence. If a dismissed app goes missing at 100 and
    // the read at 103 fails, its clock starts anew at 106.
    state.unknown();
    if (browserHold.microphone(false, true, t)) {
      remoteCapture = captureInBrowser(captureStatus);
      updateCaptureUI();
    }
    endState.pollFailed(t, captureRecording, stopsAtEnd);
    if (prompt && promptIsEnding) closePrompt();
    syncQuietHold();
    if (!captureRecording && !remoteCapture) platform.window.setStatusText(detectionUnavailableLine);
  } else {
    const AudioSnapshot& snapshot = read.value();
    const AudioUnreadable& unreadable = snapshot.unreadable;
    detectionAvailable = true;
    // Equality means the stored flag disagrees with this snapshot: false against a record that is
    // not empty flips it to true. The line is thus logged once per change.
    if (audioUnreadable == unreadable.isEmpty()) {
      audioUnreadable = !audioUnreadable;
      meetingLog().log(unreadableLogLine(unreadable));
    }
    const TimeSeconds t = now();

    // Browser microphone, for the hold of a recording that runs in a browser.
    bool browserOnMicrophone = false;
    for (const MicProcess& p : snapshot.processes) {
      if (p.input && isBrowserBundle(p.bundle)) browserOnMicrophone = true;
    }
    const bool unsure = unreadable.unnamed || browserIn(setUnion(unreadable.audio, unreadable.mic));
    if (browserHold.microphone(browserOnMicrophone, unsure, t)) {
      remoteCapture = captureInBrowser(captureStatus);
      updateCaptureUI();
    }

    // Must run before `ownWebMicUsers` below, which reads `ownWeb` for the same moment.
    ownWeb.observe(capturePending || captureRecording || remoteCapture, t);
    // Moves forward on each inspection while the token is held, so the grace period counts from
    // the last one that saw it.
    if (preroll.token) prerollHeldAt = t;

    std::vector<const MicProcess*> micProcesses;
    AppSet micSet;
    std::map<AppID, std::string> own;
    for (const MicProcess& p : snapshot.processes) {
      if (!p.input) continue;
      // Points into the snapshot owned by `read`, so the pointers are good only within this
      // branch.
      micProcesses.push_back(&p);
      micSet.insert(p.id);
      own[p.id] = p.bundle;
    }
    const AppSet ignored = setUnion(ownWebMicUsers(own, ownWeb, t), prerollMicUsers(own, prerollHeldAt, t));
    const AppSet audioSet = snapshot.ids();

    // A recording window that closed.
    const bool windowOpen = capturePending || remoteCapture;
    // Runs once, on the step from open to closed, and before `state.update`, which then sees the
    // adjusted sets.
    if (captureWasOpen && !windowOpen) {
      state.captureEnded(micSet, t, tookSinceOpen, ignored, unreadable.mic, unreadable.unnamed);
      tookSinceOpen = false;
      // Comes after `captureEnded`, which can add apps to `prompted`; releasing first could let it
      // put a released app back.
      state.release(rearmApps);
      rearmApps.clear();
    }
    captureWasOpen = windowOpen;

    // Start decision.
    const bool capturing =
        captureBlocksNudge(capturePending, remoteCapture, captureKnown, captureNoPlan, pageCannotRecord.has_value());
    if (state.update(micSet, t, capturing, ignored, unreadable.mic, unreadable.unnamed)) {
      // Several apps may be due at once. The first in snapshot order gives the prompt its name,
      // and the loop stops there so only one prompt appears.
      for (const MicProcess* p : micProcesses) {
        if (state.lastPrompt.contains(p->id)) {
          const std::string name = p->name;
          showPrompt(name, AppSet{p->id}, false, false, name);
          break;
        }
      }
    }

    // Quick re-check one second after a first sighting.
    const bool busy = captureRecording || capturePending || remoteCapture || prompt != nullptr;
    // `busy` is computed after the start decision, so a prompt shown a moment ago already rules
    // out the re-check.
    if (meetingQuickCheckDue(state, busy, quickCheckQueued)) {
      quickCheckQueued = true;
      platform.timers.postAfter(meetingQuickCheckSeconds, liveness.guard([this] {
        // Cleared before the inspection, so that inspection can queue another re-check.
        quickCheckQueued = false;
        // Tested again because a recording or a prompt may have begun during the wait.
        if (!captureRecording && !capturePending && !remoteCapture && prompt == nullptr) inspectActivity();
      }));
    }

    // End detection.
    const AppSet newApps = meetingMicApps(snapshot.processes, remoteCapture);
    endState.noteBrowserMicrophones(snapshot, t);
    // Read once, so the silent browsers and the start of their quiet time are judged from the same
    // far-end state.
    const FarEndHeard farEnd = farEndNow();
    const AppSet silent = endState.silentBrowsers(snapshot, farEnd, t);
    // A browser judged silent no longer counts as active for the end decision, even though it is
    // still in the snapshot.
    const AppSet endActive = setMinus(audioSet, silent);
    const std::optional<TimeSeconds> quietFrom = endState.browserQuietFrom(silent, farEnd, t);
    const bool ended = endState.update(endActive, t, captureRecording, stopsAtEnd, newApps,
                                       meetingUnreadable(unreadable, remoteCapture), quietFrom);
    // Checked after the update, so a cut that was called off closes its prompt in the same pass,
    // and before the new end prompt below is shown.
    if (prompt && promptIsEnding && !endState.cutAt()) closePrompt();
    syncQuietHold();
    syncEndSampler();
    if (ended) showPrompt(meetingAppDisplayName, endState.tracked, false, true, std::nullopt);
  }

  if (endState.endUnclear != wasUnclear) updateMenuStatus();
}

}  // namespace parlune
