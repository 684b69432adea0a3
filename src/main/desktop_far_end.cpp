// The far-end detector's glue: started with the page's capture, bound to one
// page load, telling the page who is speaking and keeping it told.
#include <cstdio>

#include "core/log.h"
#include "detection/far_end.h"
#include "main/parlune_desktop.h"

namespace parlune {

void ParluneDesktop::syncFarEnd(bool capture) {
  SystemAudioActivity& detector = platform.farEnd;
  if (detector.isRunning() && (!capture || farEndRevision != pageRevision)) stopFarEnd();
  if (!capture) {
    farEndFailed = false;
    return;
  }
  if (detector.isRunning() || farEndFailed || !loaded) return;
  if (!farEndEnabled(platform.preferences.objectForKey(FarEnd::defaultsKey))) return;

  const std::int64_t revision = pageRevision;
  farEndRevision = revision;
  detector.onChange = liveness.guard([this](bool active, double at) { sendFarEnd(active, at); });
  detector.onUnavailable = liveness.guard([this, revision](const std::string& reason, int32_t status) {
    if (pageRevision != revision) return;
    char line[128];
    std::snprintf(line, sizeof line, "Far-end detection unavailable: %s %d", reason.c_str(), static_cast<int>(status));
    meetingLog().error(line);
    farEndFailed = true;
    runPageAction(farEndUnavailableScript(reason));
  });
  if (!detector.start()) {
    farEndFailed = true;
    return;
  }
  const TimeSeconds startedAt = now();
  farEndStartedAt = startedAt;
  const double startedMs = startedAt * 1000;

  // Heartbeat: the page hears the current far end shortly after the start and
  // every two seconds after that, so a page that missed a change catches up.
  farEndRepeat =
      platform.timers.every(farEndFirstBeatSeconds, farEndBeatSeconds, liveness.guard([this, revision, startedMs] {
        if (pageRevision != revision) return;
        if (!platform.farEnd.isRunning()) {
          farEndRepeat.reset();  // nothing of this closure is used after this
          return;
        }
        const std::optional<FarEndTransition> last = platform.farEnd.current();
        sendFarEnd(last ? last->active : false, last ? last->at : startedMs);
      }));
}

void ParluneDesktop::stopFarEnd() {
  farEndRepeat.reset();
  SystemAudioActivity& detector = platform.farEnd;
  if (detector.isRunning()) {
    const std::optional<FarEndTransition> last = detector.current();
    // A page must not keep a speaking far end after the detector stops.
    if (last && last->active) sendFarEnd(false, now() * 1000);
  }
  detector.stop();
  farEndStartedAt.reset();
}

void ParluneDesktop::sendFarEnd(bool active, double at) {
  if (const std::optional<std::string> script = farEndScript(active, at)) runPageAction(*script);
}

FarEndHeard ParluneDesktop::farEndNow() const {
  return farEndHeard(platform.farEnd.isRunning(), farEndStartedAt, platform.farEnd.current());
}

}  // namespace parlune
