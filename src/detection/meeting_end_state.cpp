/*
 * Decides when a recorded meeting has ended and where to cut it, from audio snapshots, app quits,
 * wakes from sleep and far-end loudness. Each snapshot goes first to noteBrowserMicrophones, whose
 * microphone-off times silentBrowsers and browserQuietFrom read; their results narrow the active
 * apps and backdate the quiet that update starts. Both update and appQuit share that quiet, and
 * each returns true when the nudge is due. The sampler records the last audio and input times
 * until a quiet begins, and cutAt then weighs them against its start. Unreadable audio counts as
 * doubt, not as silence.
 */
#include "detection/meeting_end_state.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace parlune {

namespace {

// Stands in for an absent time, so that it loses every max and its distance to now passes every
// minimum wait.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

bool has(const AppSet& set, const AppID& app) { return set.count(app) > 0; }

double orMinusInfinity(std::optional<TimeSeconds> t) { return t.value_or(minusInfinity); }

// The later of two optional times; absent only when both are.
std::optional<TimeSeconds> later(std::optional<TimeSeconds> a, std::optional<TimeSeconds> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// `t` lies at or before `reference` and at most `window` seconds before it.
bool shortlyBefore(std::optional<TimeSeconds> t, TimeSeconds reference, double window) {
  return t && *t <= reference && reference - *t <= window;
}

}  // namespace

// ---- Own page capture ----

void OwnWebCapture::observe(bool active, TimeSeconds now) {
  // lastActive stays put once the capture stops, which is what starts the grace period in ignores:
  // last active at 100 hides the engine until just before 220.
  holding = active;
  if (active) lastActive = now;
}

bool OwnWebCapture::ignores(const std::string& bundleID, TimeSeconds now) const {
  // Only the web engine this application embeds records for its page; a
  // browser on the microphone is the user's own call, even right after a
  // recording of ours.
  return isWebEngineBundle(bundleID) && lastActive && (holding || now - *lastActive < ownWebGraceSeconds);
}

AppSet ownWebMicUsers(const std::map<AppID, std::string>& bundles, const OwnWebCapture& own, TimeSeconds now) {
  AppSet out;
  for (const auto& [id, bundle] : bundles)
    if (own.ignores(bundle, now)) out.insert(id);
  return out;
}

// ---- Starting, resetting and pausing ----

void MeetingEndState::begin(const AppSet& apps) {
  *this = MeetingEndState{};
  // Reads the argument after the whole record was cleared, so the argument must not refer to this
  // record's own tracked set.
  tracked = apps;
}

void MeetingEndState::reset() { begin({}); }

// The set is copied first because begin clears tracked before reading its argument. With no
// tracked apps keptGoing stays false.
void MeetingEndState::keepRecording() {
  begin(AppSet(tracked));
  keptGoing = !tracked.empty();
}

// Leaves the unclear clock, the gap sets and the sampler's times alone; they outlive a single
// quiet.
void MeetingEndState::endQuiet() {
  quietSince.reset();
  prompted = false;
  quietBackdated = false;
  quitAt.reset();
  wokeAt.reset();
  quietMicApps.clear();
  quietGapApps.clear();
}

void MeetingEndState::endUnclearClock() {
  unclearSince.reset();
  decidedRun = 0;
  endUnclear = false;
}

// Keeps the first unclear time over repeated calls, so the clock measures the whole doubtful
// stretch: unclear since 100 sets endUnclear from 400 on.
void MeetingEndState::markUnclear(TimeSeconds now) {
  decidedRun = 0;
  if (!unclearSince) unclearSince = now;
  endUnclear = now - *unclearSince >= meetingEndUnclearSeconds;
}

void MeetingEndState::unknown() {
  if (!tracked.empty()) endQuiet();
}

// A failed read breaks the quiet, so silence has to be shown afresh, and it runs the unclear clock
// as an undecided update does.
void MeetingEndState::pollFailed(TimeSeconds now, bool recording, bool enabled) {
  unknown();
  if (recording && enabled && !tracked.empty() && !keptGoing)
    markUnclear(now);
  else
    endUnclearClock();
}

// Clearing prompted lets the same quiet nudge again after the wake. Without a quiet, the browser
// times are dropped so that time asleep does not count as microphone-off time; with one, update
// counts the quiet from wokeAt.
void MeetingEndState::woke(TimeSeconds now) {
  prompted = false;
  if (!quietSince) {
    browserMicOffSince.clear();
    lastWokeAt = now;
  } else {
    wokeAt = now;
  }
}

// ---- Browser evidence ----

void MeetingEndState::noteBrowserMicrophones(const AudioSnapshot& snapshot, TimeSeconds now) {
  const auto& processes = snapshot.processes;
  const auto& unreadable = snapshot.unreadable;

  if (keptGoing && std::any_of(processes.begin(), processes.end(),
                               [&](const MicProcess& p) { return has(tracked, p.id) && p.input; }))
    keptGoing = false;

  // Doubt counts as evidence of a live call, which keeps browserQuietFrom from backdating a quiet
  // past it.
  if (unreadable.unnamed || intersects(tracked, unreadable.audio) || intersects(tracked, unreadable.mic)) {
    lastCallEvidenceAt = now;
  } else {
    // A tracked browser with output only is no evidence: its tab may keep playing after the call.
    bool evidence = std::any_of(processes.begin(), processes.end(), [&](const MicProcess& p) {
      return has(tracked, p.id) && (p.input || !isBrowserBundle(p.bundle));
    });
    if (evidence) lastCallEvidenceAt = now;
  }

  // An unreadable process without a known app could be any browser's microphone, so all off times
  // start over.
  if (unreadable.unnamed) {
    browserMicOffSince.clear();
    return;
  }
  // Rebuilding the map drops browsers that vanished, use the microphone or became unreadable,
  // while those still off keep their first time: off at 100 and again at 102 stays 100.
  std::map<AppID, TimeSeconds> kept;
  for (const auto& p : processes) {
    if (!has(tracked, p.id) || !isBrowserBundle(p.bundle) || p.input || has(unreadable.mic, p.id)) continue;
    auto since = browserMicOffSince.find(p.id);
    kept[p.id] = since == browserMicOffSince.end() ? now : since->second;
  }
  browserMicOffSince = std::move(kept);
}

// Finds browsers whose microphone was off long enough by either of two routes. A browser without
// an off time is skipped, so noteBrowserMicrophones has to see the snapshot first.
AppSet MeetingEndState::silentBrowsers(const AudioSnapshot& snapshot, const FarEndHeard& farEnd,
                                       TimeSeconds now) const {
  AppSet out;
  if (snapshot.unreadable.unnamed) return out;
  auto farQuiet = farEnd.quietSince();
  for (const auto& p : snapshot.processes) {
    if (!has(tracked, p.id) || !isBrowserBundle(p.bundle) || p.input || has(snapshot.unreadable.mic, p.id)) continue;
    auto entry = browserMicOffSince.find(p.id);
    if (entry == browserMicOffSince.end()) continue;
    double off = now - entry->second;
    // For apps that free the microphone on mute, a long off time may be just a muted user, so they
    // need the far-end route.
    bool longOff = off >= browserMicOffSeconds && !freesMicrophoneOnMute(p.bundle);
    // Far-end quiet counts only from the last wake. With the microphone off since 100 and the far
    // end quiet since 101, this first holds at 104.
    bool farEndQuiet = farQuiet && off >= browserMicOffQuietSeconds &&
                       now - std::max(orMinusInfinity(lastWokeAt), *farQuiet) >= browserFarEndQuietSeconds;
    if (longOff || farEndQuiet) out.insert(p.id);
  }
  return out;
}

// Takes the latest of the browsers' off times, the last call evidence, the far end's quiet start
// and the last wake, because the call may have been live until then. The result is held to the 12
// seconds before now: an off time of 100 alone gives 108 at 120.
std::optional<TimeSeconds> MeetingEndState::browserQuietFrom(const AppSet& browsers, const FarEndHeard& farEnd,
                                                             TimeSeconds now) const {
  std::optional<TimeSeconds> latest;
  for (const auto& app : browsers) {
    auto entry = browserMicOffSince.find(app);
    if (entry != browserMicOffSince.end()) latest = later(latest, entry->second);
  }
  if (!latest) return std::nullopt;
  double g = *later(latest, lastCallEvidenceAt);
  if (auto a = farEnd.quietSince()) g = std::max({g, *a, orMinusInfinity(lastWokeAt)});
  return std::clamp(g, now - browserBackdateSeconds, now);
}

// ---- The update ----

AppSet MeetingEndState::unseenMicApps(const AppSet& apps, const AppSet& active) const {
  AppSet out;
  for (const auto& app : setMinus(apps, tracked)) {
    auto polls = unreadableMicPolls.find(app);
    // Counts rise after this check in update, so an app without audio keeps the end undecided for
    // ten counted updates and stops doing so on the eleventh.
    int count = polls == unreadableMicPolls.end() ? 0 : polls->second;
    if (has(active, app) || (!has(quietMicApps, app) && count < meetingOddMicPolls)) out.insert(app);
  }
  return out;
}

// A sounding tracked app settles the question at once, since the meeting is plainly still on
// whatever else could not be read.
bool MeetingEndState::undecided(const AppSet& active, const AudioUnreadable& unreadable) const {
  if (intersects(tracked, active)) return false;
  return unreadable.unnamed || intersects(tracked, unreadable.audio) || !unseenMicApps(unreadable.mic, active).empty();
}

bool MeetingEndState::update(const AppSet& active, TimeSeconds now, bool recording, bool enabled,
                             const AppSet& newMeeting, const AudioUnreadable& unreadable,
                             std::optional<TimeSeconds> quietFrom) {
  // Both clocks are dropped here, so switching the preference off and on again cannot resume an
  // old quiet.
  if (!recording || !enabled || tracked.empty() || keptGoing) {
    endQuiet();
    endUnclearClock();
    return false;
  }

  // Must be computed before the poll counts below are raised, as it reads them.
  bool isUndecided = undecided(active, unreadable);
  bool trackedActive = intersects(tracked, active);

  AppSet gap = setMinus(unreadable.mic, tracked);
  if (!trackedActive)
    for (const auto& app : gap)
      if (!has(active, app)) unreadableMicPolls[app] += 1;

  if (isUndecided) {
    gapMicApps.insert(gap.begin(), gap.end());
    gapUnreadableApps.insert(gap.begin(), gap.end());
    // Apps that took the microphone since the last decided update may be where the meeting went.
    // Remembering them keeps them out of quietMicApps later.
    auto seen = setMinus(setMinus(newMeeting, tracked), micApps);
    gapMicApps.insert(seen.begin(), seen.end());
    markUnclear(now);
    endQuiet();
    return false;
  }

  // Every return from here on leaves the untracked microphone apps of this update behind.
  auto decided = [&](bool result) {
    // The test only spares rebuilding an unchanged set. Apps just added to tracked are removed
    // here too.
    if (micApps != newMeeting || intersects(newMeeting, tracked)) micApps = setMinus(newMeeting, tracked);
    return result;
  };

  AppSet live = setIntersection(tracked, active);
  if (!live.empty() && isSubset(live, gapFollowed)) {
    // The only live apps are ones the meeting moved to during a gap: still not sure.
    decidedRun = 0;
    if (!unclearSince) unclearSince = now;
  } else {
    // One decided update between two gaps is not enough to clear the clock; a second in a row is
    // needed.
    decidedRun += 1;
    if (decidedRun >= meetingDecidedPollsToClear) unclearSince.reset();
  }
  endUnclear = unclearSince && now - *unclearSince >= meetingEndUnclearSeconds;

  auto isMoved = [&](const AppID& app) { return !has(tracked, app) && !has(quietMicApps, app); };
  bool anyMoved = std::any_of(newMeeting.begin(), newMeeting.end(), isMoved);

  if (!quietSince) {
    if (!live.empty()) {
      endQuiet();
      gapMicApps.clear();
      gapUnreadableApps.clear();
      return decided(false);
    }
    // The start is never in the future. A backdated start makes cutAt use its other rule.
    quietSince = std::min(quietFrom.value_or(now), now);
    quietBackdated = *quietSince != now;
    // Apps already on the microphone are taken as unrelated to the meeting, except those that
    // appeared during a gap. If B appeared while A was unreadable, B stays out of this set, and
    // the next quiet update follows it as the meeting's new app.
    quietMicApps = setMinus(setMinus(newMeeting, tracked), gapMicApps);
    quietGapApps = gapUnreadableApps;
    gapMicApps.clear();
    gapUnreadableApps.clear();
  } else if (anyMoved && live.empty()) {
    // The meeting moved to another app.
    AppSet moved;
    for (const auto& app : newMeeting)
      if (isMoved(app)) moved.insert(app);
    // The earlier apps stay tracked, so the meeting can return to them.
    tracked.insert(moved.begin(), moved.end());
    // Apps that were unreadable in the gap are followed on weaker grounds; while only they sound,
    // the unclear clock keeps running.
    auto followed = setIntersection(quietGapApps, moved);
    gapFollowed.insert(followed.begin(), followed.end());
    endQuiet();
    return decided(false);
  } else if (!live.empty()) {
    endQuiet();
    gapMicApps.clear();
    gapUnreadableApps.clear();
    return decided(false);
  }

  // A wake during the quiet restarts its three seconds, and any wake holds the nudge back for ten.
  // A quiet found at 106 but backdated to 103 is due at once; with a wake at 102 it waits until
  // 112.
  double q = std::max(*quietSince, orMinusInfinity(wokeAt));
  double wake = std::max(orMinusInfinity(wokeAt), orMinusInfinity(lastWokeAt));
  if (prompted || now - q < meetingQuietSeconds || now - wake < meetingWakeQuietSeconds) return decided(false);
  prompted = true;
  return decided(true);
}

// A quit needs no three-second wait, but the other tracked apps must be known to be silent:
// unknown audio blocks the nudge unless the quitting app was the only one.
bool MeetingEndState::appQuit(const AppID& bundle, TimeSeconds now, bool recording, bool enabled,
                              const std::optional<AppSet>& othersActive) {
  if (!recording || !enabled || !has(tracked, bundle) || keptGoing) return false;
  AppSet others = tracked;
  others.erase(bundle);
  if (!others.empty() && (!othersActive || intersects(others, *othersActive))) return false;
  if (!quietSince) {
    // No snapshot is at hand here, so the microphone apps of the last decided update stand in for
    // the current ones.
    quietMicApps = setMinus(micApps, gapMicApps);
    quietGapApps = gapUnreadableApps;
    gapMicApps.clear();
    gapUnreadableApps.clear();
  }
  // The earliest quit and the earliest quiet start win, so a second app quitting does not move the
  // cut later.
  quitAt = std::min(now, quitAt.value_or(now));
  quietSince = std::min(now, quietSince.value_or(now));
  if (prompted) return false;
  prompted = true;
  return true;
}

// ---- Sampler and cut ----

void MeetingEndState::sample(const AudioSnapshot& snapshot, TimeSeconds now) {
  // Stopping at the quiet freezes both times at their last values before it, which cutAt relies
  // on.
  if (quietSince || tracked.empty() || keptGoing) return;
  const auto& unreadable = snapshot.unreadable;
  bool audioUnknown = unreadable.unnamed || intersects(tracked, unreadable.audio);
  bool inputUnknown = audioUnknown || intersects(tracked, unreadable.mic);
  const auto& processes = snapshot.processes;
  // What could not be read counts as still on, so the cut errs towards keeping audio.
  if (audioUnknown ||
      std::any_of(processes.begin(), processes.end(), [&](const MicProcess& p) { return has(tracked, p.id); }))
    lastAudioOnAt = now;
  if (inputUnknown || std::any_of(processes.begin(), processes.end(),
                                  [&](const MicProcess& p) { return has(tracked, p.id) && p.input; }))
    lastInputOnAt = now;
}

std::optional<TimeSeconds> MeetingEndState::cutAt() const {
  if (!quietSince) return std::nullopt;
  TimeSeconds quiet = *quietSince;
  if (quietBackdated) {
    // The last input may pull the cut before the quiet start, but not before the last evidence of
    // a live call.
    if (shortlyBefore(lastInputOnAt, quiet, meetingCutWindowSeconds)) return later(lastInputOnAt, lastCallEvidenceAt);
    return quiet;
  }
  // Input last on at 90, audio at 100 and a quiet from 101 cut at 90. Input last on at 80 is over
  // 15 seconds before the audio, so the cut is 100.
  if (!shortlyBefore(lastAudioOnAt, quiet, meetingCutWindowSeconds)) return quiet;
  if (std::any_of(tracked.begin(), tracked.end(), [](const AppID& app) { return freesMicrophoneOnMute(app); }))
    return lastAudioOnAt;
  // The user's microphone stopped first; the rest was the other side saying goodbye.
  if (shortlyBefore(lastInputOnAt, *lastAudioOnAt, meetingMicReleaseSeconds)) return lastInputOnAt;
  return lastAudioOnAt;
}

std::optional<TimeSeconds> MeetingEndState::announcedQuiet() const {
  if (!quietSince) return std::nullopt;
  // A quit is certain enough to announce even while the unclear clock runs.
  if (quitAt || !unclearSince) return cutAt();
  return std::nullopt;
}

// ---- Free functions ----

AppSet meetingMicApps(const std::vector<MicProcess>& processes, bool remoteCapture) {
  AppSet out;
  for (const auto& p : processes)
    if (p.input && !(remoteCapture && isBrowserBundle(p.bundle))) out.insert(p.id);
  return out;
}

AudioSnapshot meetingEndSnapshot(const AudioSnapshot& snapshot, const AppSet& silent) {
  if (silent.empty()) return snapshot;
  // Only the processes are filtered; the unreadable part stays, so doubt about a silent app is not
  // lost.
  AudioSnapshot out = snapshot;
  std::erase_if(out.processes, [&](const MicProcess& p) { return has(silent, p.id); });
  return out;
}

FarEndHeard farEndHeard(bool running, std::optional<TimeSeconds> startedAt,
                        const std::optional<FarEndTransition>& current) {
  if (!running || !startedAt) return FarEndHeard::unknown();
  // No transition yet means nothing loud was heard since the detector started, so the quiet dates
  // from that start.
  if (!current) return FarEndHeard::quiet(*startedAt);
  if (current->active) return FarEndHeard::sounding();
  // Transitions are in milliseconds and the rest in seconds: 62000 becomes 62. One from before the
  // start is moved up to it.
  return FarEndHeard::quiet(std::max(*startedAt, current->at / 1000));
}

// Sends only changes against what was last sent: 100 sent and a quiet from 103 sends 103, then
// nothing until the start moves or the quiet ends, which sends a release.
QuietBridge quietBridgeStep(std::optional<TimeSeconds> sent, std::optional<TimeSeconds> quietSince) {
  if (!quietSince) return sent ? QuietBridge::release() : QuietBridge::none();
  if (!sent || *sent != *quietSince) return QuietBridge::quiet(*quietSince);
  return QuietBridge::none();
}

std::optional<std::string> meetingAppQuit(const std::optional<std::string>& terminated, const AppSet& tracked,
                                          const AppSet& stillRunning) {
  if (terminated && has(tracked, *terminated) && !has(stillRunning, *terminated)) return terminated;
  return std::nullopt;
}

MeetingEndOutcome meetingEndOutcome(bool manual, bool recording, bool accountReady, bool remoteCapture,
                                    const std::optional<AppSet>& audio, const AppSet& processes,
                                    std::optional<TimeSeconds> cutAt) {
  bool running = recording && accountReady;
  // A manual finish stops a running recording whatever the audio says, even without a cut.
  if (manual || !running) return running ? MeetingEndOutcome::stop(cutAt) : MeetingEndOutcome::restart();
  // An automatic finish needs readable audio, none of the meeting's apps sounding and a known cut;
  // if one is missing, it carries on.
  if (audio && !remoteCapture && !intersects(processes, *audio) && cutAt) return MeetingEndOutcome::stop(cutAt);
  return MeetingEndOutcome::restart();
}

bool freesMicrophoneOnMute(const std::string& bundle) {
  std::string id = lowercased(bundle);
  if (id.starts_with("org.mozilla.") || id.starts_with("app.zen-browser.") || id == "com.tinyspeck.slackmacgap") {
    return true;
  }
  // The same apps as Linux names them: their executables and sandbox ids.
  static constexpr std::array<std::string_view, 10> linuxNames = {
      "firefox", "firefox-esr", "firefox-bin",         "librewolf", "io.gitlab.librewolf-community",
      "zen",     "zen-bin",     "app.zen_browser.zen", "slack",     "com.slack.slack"};
  return std::find(linuxNames.begin(), linuxNames.end(), id) != linuxNames.end();
}

}  // namespace parlune
