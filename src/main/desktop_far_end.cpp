// The far-end detector's glue: started with the page's capture, bound to one
// page load, telling the page who is speaking and keeping it told.
#include <cstdio>

#include "core/log.h"
#include "detection/far_end.h"
#include "main/parlune_desktop.h"

namespace parlune {

void ParluneDesktop::syncFarEnd(bool capture) {
  SystemAudioActivity& detector = platform.farEnd;
  if (detector.isRunning() && (!capture || meetingEnd_.farEndRevision() != page_.revision())) stopFarEnd();
  if (!capture) {
    meetingEnd_.setFarEndFailed(false);
    return;
  }
  if (detector.isRunning() || meetingEnd_.farEndFailed() || !page_.loaded()) return;
  if (!farEndEnabled(platform.preferences.objectForKey(FarEnd::defaultsKey))) return;

  const std::int64_t revision = page_.revision();
  meetingEnd_.setFarEndRevision(revision);
  detector.onChange = liveness.guard([this](bool active, double at) { sendFarEnd(active, at); });
  detector.onUnavailable = liveness.guard([this, revision](const std::string& reason, int32_t status) {
    if (page_.revision() != revision) return;
    char line[128];
    std::snprintf(line, sizeof line, "Far-end detection unavailable: %s %d", reason.c_str(), static_cast<int>(status));
    meetingLog().error(line);
    meetingEnd_.setFarEndFailed(true);
    runPageAction(farEndUnavailableScript(reason));
  });
  if (!detector.start()) {
    meetingEnd_.setFarEndFailed(true);
    return;
  }
  // The detector's transitions carry wall-clock times; its start does too.
  const TimeSeconds startedAt = wallNow();
  meetingEnd_.farEndStarted(revision, startedAt);
  const double startedMs = startedAt * 1000;

  // Heartbeat: the page hears the current far end shortly after the start and
  // every two seconds after that, so a page that missed a change catches up.
  meetingEnd_.setHeartbeat(
      platform.timers.every(farEndFirstBeatSeconds, farEndBeatSeconds, liveness.guard([this, revision, startedMs] {
        if (page_.revision() != revision) return;
        if (!platform.farEnd.isRunning()) {
          meetingEnd_.stopHeartbeat();  // nothing of this closure is used after this
          return;
        }
        const std::optional<FarEndTransition> last = platform.farEnd.current();
        sendFarEnd(last ? last->active : false, last ? last->at : startedMs);
      })));
}

void ParluneDesktop::stopFarEnd() {
  meetingEnd_.stopHeartbeat();
  SystemAudioActivity& detector = platform.farEnd;
  if (detector.isRunning()) {
    const std::optional<FarEndTransition> last = detector.current();
    // A page must not keep a speaking far end after the detector stops.
    if (last && last->active) sendFarEnd(false, wallNow() * 1000);
  }
  detector.stop();
  meetingEnd_.farEndStopped();
}

void ParluneDesktop::sendFarEnd(bool active, double at) {
  if (const std::optional<std::string> script = farEndScript(active, at)) runPageAction(*script);
}

FarEndHeard ParluneDesktop::farEndNow() const {
  const FarEndHeard heard =
      farEndHeard(platform.farEnd.isRunning(), meetingEnd_.farEndStartedAt(), platform.farEnd.current());
  // The end record counts in decision time.
  if (const std::optional<TimeSeconds> since = heard.quietSince()) return FarEndHeard::quiet(decisionTime(*since));
  return heard;
}

}  // namespace parlune
