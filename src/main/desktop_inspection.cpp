// The heartbeat of meeting detection: the 3-second tick, the inspection and
// the quick re-check after a first sighting.
#include <cstdio>

#include "core/log.h"
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "nudge/meeting_settings.h"
#include "page/capture_status.h"

namespace parlune {

// Turns snapshots of the audio processes into start and end prompts for meetings. A tick uses one
// snapshot only to choose between polling the page's capture status and inspecting at once; the
// inspection then takes a snapshot of its own. One pass hands the same time and microphone set
// first to the recorder, then to the start decision, then to the end detection, so all of them
// judge the same moment. A failed read takes a separate branch that marks the state unknown
// instead of treating it as silence.
AppSet prerollMicUsers(const std::map<AppID, std::string>& own, std::optional<TimeSeconds> heldAt, TimeSeconds now) {
  AppSet users;
  // The comparison is strict: once exactly prerollMicGraceSeconds have passed since heldAt, nobody
  // is ignored any more.
  if (!heldAt || !(now - *heldAt < prerollMicGraceSeconds)) return users;
  for (const auto& [id, bundle] : own) {
    const std::string lower = lowercased(bundle);
    // The dot in the prefix keeps other names out: com.apple.WebKit.GPU matches after lowercasing,
    // com.apple.webkitten does not.
    if (lower == "com.apple.webkit" || lower.starts_with("com.apple.webkit.")) users.insert(id);
  }
  return users;
}

void ParluneDesktop::tick() {
  const bool busy = recorder_.busyOrLive() || nudge_.shown() || starts_.pending() || nudge_.watchingQuietStart();
  auto snapshot = readAudioSnapshot(platform.audio);
  const std::vector<MicProcess> none;
  // A failed read counts as no processes here, so the tick still picks a step; inspectActivity
  // reads again and handles the failure itself.
  const std::vector<MicProcess>& processes = snapshot.ok() ? snapshot.value().processes : none;
  const bool watching = captureWatching(processes, busy, capture().captureKnown, capture().captureNoPlan);
  const bool readDue = captureReadDue(now(), capture().captureReadAt, watching);
  if (captureTickStep(readDue, capture().capturePolling) == CaptureTickStep::checkNow) {
    recorder_.clearReadChecks();
    inspectActivity();
  } else {
    poll(StatusRead::thenInspect);
  }
}

namespace {

std::string unreadableLogLine(const AudioUnreadable& u) {
  char line[160];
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
  if (!page_.loaded()) return;
  if (config.service.accountMode && !page_.scopeReady()) return;

  // 2. The preference that disables nudges.
  MeetingState& state = detection_.meeting();
  MeetingEndState& endState = meetingEnd_.end();
  const bool enabled = !platform.preferences.boolForKey(MeetingKey::promptsDisabled);
  if (state.enabled != enabled) {
    state.enabled = enabled;
    // An ending prompt stays open, because it concerns a recording that already runs and not an
    // offer to start one.
    if (!enabled && nudge_.showsNonEnding()) closePrompt();
  }

  // Kept from before either branch touches the end state, so the menu is refreshed at the bottom
  // only when the flag really changed.
  const bool wasUnclear = endState.endUnclear;
  auto read = readAudioSnapshot(platform.audio);
  const bool stopsAtEnd = stopAtEnd();

  if (!read.ok()) {
    // Must come before setAvailable(false): the old value limits the log to the first failure in a
    // row.
    if (detection_.available()) meetingLog().log("Audio process list unreadable");
    detection_.setAvailable(false);
    const TimeSeconds t = now();
    state.unknown();
    // No browser was heard, but the second argument says that this is unsure, as the list could
    // not be read.
    if (recorder_.browserMicrophone(false, true, t)) updateCaptureUI();
    endState.pollFailed(t, recorder_.recording(), stopsAtEnd);
    if (nudge_.shows(PromptKind::ending)) closePrompt();
    syncQuietHold();
    if (!recorder_.recording() && !recorder_.inBrowser()) platform.window.setStatusText(detectionUnavailableLine);
  } else {
    const AudioSnapshot& snapshot = read.value();
    const AudioUnreadable& unreadable = snapshot.unreadable;
    detection_.setAvailable(true);
    if (detection_.setUnreadable(!unreadable.isEmpty())) meetingLog().log(unreadableLogLine(unreadable));
    const TimeSeconds t = now();

    // Browser microphone, for the hold of a recording that runs in a browser.
    bool browserOnMicrophone = false;
    for (const MicProcess& p : snapshot.processes) {
      if (p.input && isBrowserBundle(p.bundle)) browserOnMicrophone = true;
    }
    // An unnamed process, or a browser among the unreadable ones, could be holding the microphone
    // unseen.
    const bool unsure = unreadable.unnamed || browserIn(setUnion(unreadable.audio, unreadable.mic));
    if (recorder_.browserMicrophone(browserOnMicrophone, unsure, t)) updateCaptureUI();

    meetingEnd_.ownWeb().observe(recorder_.busy(), t);
    preroll_.noteLinked(t);

    // These point into snapshot and must not outlive read. Their order decides which app the start
    // prompt names.
    std::vector<const MicProcess*> micProcesses;
    AppSet micSet;
    std::map<AppID, std::string> own;
    for (const MicProcess& p : snapshot.processes) {
      if (!p.input) continue;
      micProcesses.push_back(&p);
      micSet.insert(p.id);
      own[p.id] = p.bundle;
    }
    const AppSet ignored =
        setUnion(ownWebMicUsers(own, meetingEnd_.ownWeb(), t), prerollMicUsers(own, preroll_.heldAt(), t));
    const AppSet audioSet = snapshot.ids();

    // A recording window that closed.
    if (detection_.recorderClosed(recorder_.windowOpen())) {
      // Runs before the start decision, so that update already knows about the closed window in
      // this same pass.
      state.captureEnded(micSet, t, recorder_.takeSinceOpen(), ignored, unreadable.mic, unreadable.unnamed);
      state.release(detection_.takeRearm());
    }

    // Start decision.
    if (state.update(micSet, t, recorder_.blocksNudge(), ignored, unreadable.mic, unreadable.unnamed)) {
      // Only the first microphone process found in lastPrompt gets a prompt, even when several
      // qualify.
      for (const MicProcess* p : micProcesses) {
        if (state.lastPrompt.contains(p->id)) {
          const std::string name = p->name;
          showPrompt(PromptKind::start, name, AppSet{p->id}, name);
          break;
        }
      }
    }

    // Quick re-check one second after a first sighting.
    const bool busy = recorder_.busy() || nudge_.shown();
    if (meetingQuickCheckDue(state, busy, detection_.quickCheckQueued())) {
      detection_.queueQuickCheck();
      platform.timers.postAfter(meetingQuickCheckSeconds, liveness.guard([this] {
        // Clears the queued mark before the busy test; otherwise a skipped re-check would keep
        // later ones from being queued.
        detection_.quickCheckRan();
        if (!recorder_.busy() && !nudge_.shown()) inspectActivity();
      }));
    }

    // End detection.
    const AppSet newApps = meetingMicApps(snapshot.processes, recorder_.inBrowser());
    endState.noteBrowserMicrophones(snapshot, t);
    const FarEndHeard farEnd = farEndNow();
    const AppSet silent = endState.silentBrowsers(snapshot, farEnd, t);
    // With audio from A and B and B a silent browser, only A still counts as active.
    const AppSet endActive = setMinus(audioSet, silent);
    const std::optional<TimeSeconds> quietFrom = endState.browserQuietFrom(silent, farEnd, t);
    const bool ended = endState.update(endActive, t, recorder_.recording(), stopsAtEnd, newApps,
                                       meetingUnreadable(unreadable, recorder_.inBrowser()), quietFrom);
    if (nudge_.shows(PromptKind::ending) && !endState.cutAt()) closePrompt();
    syncQuietHold();
    syncEndSampler();
    if (ended) showPrompt(PromptKind::ending, meetingAppDisplayName, endState.tracked);
  }

  if (endState.endUnclear != wasUnclear) updateMenuStatus();
}

}  // namespace parlune
