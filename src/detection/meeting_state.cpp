/*
 * Turns a series of microphone snapshots into one answer: whether to show a start nudge now.
 * `update` first ages the sets of dismissed, recorded and prompted apps, then counts how often in
 * a row the same set was seen, and answers true once that set is confirmed and holds an app not
 * yet covered. `captureEnded` and `release` edit the same sets around a recording, and `unknown`
 * makes confirmation start over. `dismissed` works on `lastPrompt`, so it applies to the apps
 * stored by the latest true answer.
 */
#include "detection/meeting_state.h"

#include <algorithm>

namespace parlune {

namespace {

bool has(const AppSet& set, const AppID& app) { return set.count(app) > 0; }

}  // namespace

bool MeetingState::holds(const AppID& app, TimeSeconds now, const AppSet& unsure, bool unnamed) const {
  // With `unnamed` set any recently seen app qualifies, since the process without a name could be
  // that app.
  if (!unnamed && !has(unsure, app)) return false;
  auto seen = lastSeen.find(app);
  // The bound is strict: an app last seen at 0 is held at 599 but not at 600.
  return seen != lastSeen.end() && now - seen->second < unreadableHoldSeconds;
}

bool MeetingState::update(const AppSet& active, TimeSeconds now, bool capturing, const AppSet& ignored,
                          const AppSet& unsure, bool unnamed) {
  for (const auto& app : active) lastSeen[app] = now;

  // This return comes after `lastSeen` is refreshed, so holds stay right across a recording, but
  // before the absence clocks, which neither start nor expire meanwhile.
  if (!enabled || capturing) {
    consecutive = 0;
    return false;
  }

  auto present = [&](const AppID& app) { return has(active, app) || holds(app, now, unsure, unnamed); };

  // Dismissed apps are released once they have stayed away for a while.
  for (const auto& app : AppSet(dismissedApps)) {
    if (present(app)) {
      dismissedIdle.erase(app);
      continue;
    }
    auto idle = dismissedIdle.find(app);
    if (idle == dismissedIdle.end()) {
      // The first absence only starts the clock. With updates at 100, 103 and 106 the app is
      // released at 106, the first one at least five seconds on.
      dismissedIdle[app] = now;
    } else if (now - idle->second >= meetingReleaseSeconds) {
      // The loop walks a copy of the set, so erasing from the original is allowed here.
      dismissedApps.erase(app);
      dismissedIdle.erase(idle);
    }
  }

  // Apps still in the call when a recording ended are released after a short absence.
  for (const auto& app : AppSet(afterCapture)) {
    if (present(app)) {
      idleSince.erase(app);
      continue;
    }
    auto idle = idleSince.find(app);
    if (idle == idleSince.end()) {
      idleSince[app] = now;
    } else if (now - idle->second >= meetingReleaseSeconds) {
      prompted.erase(app);
      afterCapture.erase(app);
      idleSince.erase(idle);
      // If the app comes back, it has to be confirmed from the first sighting again.
      candidate.clear();
      consecutive = 0;
    }
  }

  // Other prompted apps are forgotten after a longer absence.
  for (auto it = prompted.begin(); it != prompted.end();) {
    const AppID& app = *it;
    // These apps run on the shorter clock above, so the longer one must not start for them.
    if (has(afterCapture, app)) {
      ++it;
      continue;
    }
    if (present(app)) {
      promptedIdle.erase(app);
      ++it;
      continue;
    }
    auto idle = promptedIdle.find(app);
    if (idle == promptedIdle.end()) {
      promptedIdle[app] = now;
      ++it;
    } else if (now - idle->second >= meetingForgetSeconds) {
      promptedIdle.erase(idle);
      it = prompted.erase(it);
    } else {
      ++it;
    }
  }
  // Apps can also leave `prompted` through the release above. A clock left behind would make a
  // later absence look long over at once.
  std::erase_if(promptedIdle, [&](const auto& entry) { return !has(prompted, entry.first); });

  auto heldIn = [&](const AppSet& set) {
    return std::any_of(set.begin(), set.end(), [&](const AppID& app) { return holds(app, now, unsure, unnamed); });
  };
  // Worked out before `candidate` may be cleared below, so a held candidate still counts as
  // presence in this update.
  bool held = heldIn(prompted) || heldIn(candidate) || heldIn(afterCapture);

  // A candidate whose microphone reading became unreliable starts over.
  if (intersects(candidate, unsure)) {
    candidate.clear();
    consecutive = 0;
  }

  if (!active.empty()) {
    quietSince.reset();
    bool confirmed = false;
    // The whole set must match: {A}, {A, B}, {A, B} gives counts 1, 1, 2, so only the third update
    // confirms.
    if (active == candidate) {
      consecutive += 1;
      confirmed = consecutive >= meetingConfirmUpdates;
    } else {
      candidate = active;
      consecutive = 1;
    }
    // Nothing is marked as prompted during a snooze, so an app still active when it ends can
    // trigger the nudge then.
    if (!confirmed || now < snoozedUntil) return false;
    AppSet fresh;
    for (const auto& app : active)
      if (!has(prompted, app) && !has(ignored, app) && !has(dismissedApps, app)) fresh.insert(app);
    if (!fresh.empty()) {
      // All active apps except the ignored ones become covered, not just the fresh ones, so the
      // same set does not answer true again on the next update.
      auto covered = setMinus(active, ignored);
      prompted.insert(covered.begin(), covered.end());
      lastPrompt = std::move(fresh);
      return true;
    }
    return false;
  }

  if (held) {
    quietSince.reset();
    return false;
  }

  if (!quietSince) quietSince = now;
  if (now - *quietSince >= meetingForgetSeconds) {
    prompted.clear();
    promptedIdle.clear();
    candidate.clear();
    afterCapture.clear();
    idleSince.clear();
    consecutive = 0;
  }
  return false;
}

void MeetingState::captureEnded(const AppSet& active, TimeSeconds now, bool recorded, const AppSet& ignored,
                                const AppSet& unsure, bool unnamed) {
  for (const auto& app : active) lastSeen[app] = now;
  if (recorded) {
    dismissedApps.clear();
    dismissedIdle.clear();
  }
  // Apps that were ignored as our own recording are marked as prompted, or they could trigger a
  // nudge while they linger after it.
  auto own = setIntersection(active, ignored);
  prompted.insert(own.begin(), own.end());
  std::erase_if(prompted, [&](const AppID& app) { return !has(active, app) && !holds(app, now, unsure, unnamed); });
  afterCapture = prompted;
  idleSince.clear();
  candidate.clear();
  consecutive = 0;
  quietSince.reset();
}

void MeetingState::release(const AppSet& apps) {
  if (apps.empty()) return;
  prompted = setMinus(prompted, apps);
  afterCapture = setMinus(afterCapture, apps);
  for (const auto& app : apps) idleSince.erase(app);
  candidate.clear();
  consecutive = 0;
}

void MeetingState::unknown() {
  dismissedIdle.clear();
  idleSince.clear();
  quietSince.reset();
  candidate.clear();
  consecutive = 0;
}

void MeetingState::snooze(TimeSeconds now, double seconds) { snoozedUntil = std::max(snoozedUntil, now + seconds); }

bool MeetingState::snoozed(TimeSeconds now) const { return now < snoozedUntil; }

void MeetingState::resume() { snoozedUntil = 0; }

void MeetingState::dismissed(TimeSeconds /*now*/) {
  for (const auto& app : lastPrompt) {
    dismissedApps.insert(app);
    // An older clock would shorten the absence that the new dismissal requires.
    dismissedIdle.erase(app);
  }
}

bool meetingQuickCheckDue(const MeetingState& state, bool busy, bool queued) {
  return !busy && !queued && state.enabled && state.consecutive == 1 && !state.candidate.empty();
}

}  // namespace parlune
