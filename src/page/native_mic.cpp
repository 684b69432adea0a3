/*
 * Runs one microphone stream at a time for the page: a start request passes the permission check,
 * opens a capture, announces it, then relays its buffers as scripts. stop() raises `generation`,
 * and the permission, launch and buffer callbacks carry the value they were made with, so a late
 * answer is dropped instead of touching a newer stream. `launches_` separates the captures of one
 * stream, because a rebuild replaces the engine under an unchanged generation. Failures and
 * timeouts go through end(), which calls stop() first and then sends the reason.
 */
#include "page/native_mic.h"

#include <cmath>
#include <limits>
#include <utility>

namespace parlune {

const char* nativeMicOpenReason(MicrophoneOpenError error) {
  switch (error) {
    case MicrophoneOpenError::voiceProcessing:
      return "voice_processing";
    case MicrophoneOpenError::format:
      return "format";
    case MicrophoneOpenError::start:
      return "start";
  }
  return "start";
}

NativeMic::NativeMic(const Clock& clock, Timers& timers, MicrophonePermission& permission, MicrophoneCapture& capture)
    : lastAlive(secondsOf(clock.monotonic().time_since_epoch())),
      startedAt(std::numeric_limits<double>::lowest()),
      clock_(clock),
      timers_(timers),
      permission_(permission),
      capture_(capture) {}

NativeMic::~NativeMic() {
  watchdog.reset();
  teardown();
}

void NativeMic::handle(const NativeMicRequest& request) {
  switch (request.action) {
    case NativeMicRequest::Action::start:
      start(request.id, request.device);
      return;
    case NativeMicRequest::Action::stop:
      // The ids must match, so a late stop or keep-alive for a replaced stream leaves the newer
      // one alone.
      if (id && *id == request.id) stop();
      return;
    case NativeMicRequest::Action::alive:
      if (id && *id == request.id) lastAlive = monotonicSeconds();
      return;
  }
}

void NativeMic::start(const std::string& newID, const std::optional<std::string>& newDevice) {
  if (id && *id != newID) {
    // Copied because stop() clears `id`, and the script must name the stream that was replaced.
    const std::string old = *id;
    stop();
    sendScript(nativeMicEndedScript(old, "replaced", true));
  }
  // The same id restarted is reopened silently.
  stop();
  id = newID;
  device = newDevice;
  lastAlive = monotonicSeconds();
  restarts.clear();
  // Read after stop() has raised it. A stop or another start while the permission question is open
  // raises it again, and permissionDecided() then ignores the answer.
  const std::int64_t startGeneration = generation;

  switch (permission_.status()) {
    case MicrophoneAuthorization::authorized:
      permissionDecided(startGeneration, newID, true);
      return;
    case MicrophoneAuthorization::notDetermined:
      permission_.request(liveness_.guard(
          [this, startGeneration, newID](bool granted) { permissionDecided(startGeneration, newID, granted); }));
      return;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
      permissionDecided(startGeneration, newID, false);
      return;
  }
}

void NativeMic::permissionDecided(std::int64_t startGeneration, const std::string& startID, bool granted) {
  if (generation != startGeneration || !id || *id != startID) return;
  if (!granted) {
    end("denied", false);
    return;
  }
  launch(false);
}

void NativeMic::stop() {
  ++generation;
  id.reset();
  watchdog.reset();
  teardown();
}

void NativeMic::systemDidWake() { lastAlive = monotonicSeconds(); }

void NativeMic::inputDevices(std::function<void(std::vector<NativeMicInputDevice>)> done) {
  // The callback holds `done` and not `this`, so the list can still be delivered after this object
  // is gone.
  capture_.listInputDevices([done = std::move(done)](std::vector<AudioInputDevice> devices) {
    std::vector<NativeMicInputDevice> out;
    out.reserve(devices.size());
    for (auto& d : devices) out.push_back(NativeMicInputDevice{d.id, std::move(d.name)});
    if (done) done(std::move(out));
  });
}

// Also needs `engine`, so an event counts only between the assignment at the end of launch() and
// the next teardown().
bool NativeMic::current(std::int64_t launchGeneration, std::uint64_t launchNumber) const {
  return id && engine && generation == launchGeneration && launches_ == launchNumber;
}

void NativeMic::launch(bool rebuilding) {
  if (!id) {
    end("stopped", rebuilding);
    return;
  }
  const std::int64_t launchGeneration = generation;
  // A rebuild keeps the generation, so this number is what makes events of the capture just torn
  // down stale.
  const std::uint64_t launchNumber = ++launches_;

  MicrophoneStreamOptions options;
  options.framesPerBuffer = nativeMicTapFrames;
  // The wanted name is copied in, so the choice does not depend on `device` staying unchanged or
  // on this object being alive.
  options.chooseDevice = [wanted = device](const std::vector<AudioInputDevice>& devices) {
    std::vector<NativeMicInputDevice> among;
    among.reserve(devices.size());
    for (const auto& d : devices) among.push_back(NativeMicInputDevice{d.id, d.name});
    return nativeMicDevice(wanted, among);
  };

  MicrophoneStreamEvents events;
  events.opened = liveness_.guard(
      [this, launchGeneration, launchNumber, rebuilding](const MicrophoneFormat& format, const std::string& name) {
        if (!current(launchGeneration, launchNumber)) return;
        launched(format, name, rebuilding);
      });
  events.failed = liveness_.guard([this, launchGeneration, launchNumber, rebuilding](MicrophoneOpenError error) {
    if (!current(launchGeneration, launchNumber)) return;
    end(nativeMicOpenReason(error), rebuilding);
  });
  events.configurationChanged = liveness_.guard([this, launchGeneration, launchNumber] {
    if (!current(launchGeneration, launchNumber)) return;
    rebuild();
  });
  // Runs on the capture thread: converts, and hands the chunk to the main
  // thread. It touches nothing but its own copies.
  events.buffer = [alive = liveness_.weak(), this, launchGeneration](std::span<const float> samples,
                                                                     double rate) -> std::function<void()> {
    if (samples.empty()) return nullptr;
    // The samples are encoded while the closure is being made, so the job for the main thread owns
    // its text and never reads the span. `alive` is tested there, before `this` is used.
    return [alive, this, launchGeneration, base64 = pcm16Base64(samples), rate] {
      if (alive.expired()) return;
      chunk(launchGeneration, base64, rate);
    };
  };

  engine = capture_.open(std::move(options), std::move(events));
}

void NativeMic::launched(const MicrophoneFormat& format, const std::string& name, bool rebuilding) {
  // Set on rebuilds too, so each reopened capture gets its own grace period for configuration
  // changes.
  startedAt = monotonicSeconds();
  deviceName = name.empty() ? nativeMicDefaultDeviceName : name;
  if (auto started = nativeMicStartedScript(id, format.sampleRate, deviceName)) {
    reportedRate = format.sampleRate;
    sendScript(started);
  }
  // A rebuild tears down the engine but not the watchdog, so the timer from the first launch goes
  // on. With a 2 second period and a 15 second limit, a silent page loses its stream roughly 15 to
  // 17 seconds after its last sign of life.
  if (!rebuilding) {
    watchdog = timers_.every(nativeMicWatchdogSeconds, liveness_.guard([this] { watchdogTick(); }));
  }
}

void NativeMic::chunk(std::int64_t tapGeneration, const std::string& base64, double rate) {
  if (generation != tapGeneration || !id) return;
  auto data = nativeMicDataScript(id, base64);
  if (!data) return;
  // The page needs the new rate before samples that use it: after an announcement of 48000, a
  // buffer at 44100 sends a second started script and then the data. `reportedRate` changes only
  // when that script could be built.
  if (rate != reportedRate || std::isnan(rate)) {
    if (auto started = nativeMicStartedScript(id, rate, deviceName)) {
      reportedRate = rate;
      sendScript(started);
    }
  }
  sendScript(data);
}

void NativeMic::rebuild() {
  if (!id) return;
  const TimeSeconds now = monotonicSeconds();
  // Switching echo cancellation on reports configuration changes itself.
  if (nativeMicRebuildIgnored(startedAt, now, engine && engine->isRunning())) return;
  // The current rebuild is recorded before the limit is tested: five within a minute are reopened,
  // while the sixth makes six entries and ends the stream with "device".
  restarts = nativeMicRestarts(restarts, now);
  teardown();
  if (nativeMicRestartsExhausted(restarts)) {
    end("device", true);
    return;
  }
  launch(true);
}

void NativeMic::teardown() { engine.reset(); }

void NativeMic::watchdogTick() {
  if (id && nativeMicPageGone(lastAlive, monotonicSeconds())) end("page_gone", true);
}

void NativeMic::end(const std::string& reason, bool started) {
  // stop() clears the id: keep it for the script.
  const std::optional<std::string> ended = id;
  stop();
  sendScript(nativeMicEndedScript(ended, reason, started));
}

void NativeMic::sendScript(const std::optional<std::string>& script) {
  if (script && send) send(*script);
}

}  // namespace parlune
