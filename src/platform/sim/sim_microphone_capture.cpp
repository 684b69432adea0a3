/*
 * Plays the part of a microphone on the virtual clock. open() settles the outcome and traces it at
 * once, then reports it through the stream's events on a later turn of the loop. The capture
 * object keeps a raw pointer to the newest stream, and deliver(), changeConfiguration() and halt()
 * act on that one; the stream clears the pointer when it is destroyed.
 */
#include "platform/sim/sim_microphone_capture.h"

#include <utility>

namespace parlune {

std::unique_ptr<MicrophoneStream> SimMicrophoneCapture::open(MicrophoneStreamOptions options,
                                                             MicrophoneStreamEvents events) {
  ++opens;
  std::optional<std::uint32_t> chosen;
  if (options.chooseDevice) chosen = options.chooseDevice(devices);
  const std::optional<std::uint32_t> used = chosen ? chosen : defaultDevice;
  openedDevices.push_back(used);
  std::string name;
  for (const auto& d : devices) {
    if (used && d.id == *used) name = d.name;
  }
  // A scripted failure is used up first, so an unusable format is reported only once the list is
  // empty.
  std::optional<MicrophoneOpenError> failure;
  if (!failures.empty()) {
    failure = failures.front();
    failures.erase(failures.begin());
  } else if (!microphoneFormatUsable(format)) {
    failure = MicrophoneOpenError::format;
  }
  trace_.add("microphoneOpen", Json{{"device", used ? Json(*used) : Json()},
                                    {"frames", options.framesPerBuffer},
                                    {"outcome", failure ? Json(static_cast<int>(*failure)) : Json("opened")}});

  auto stream = std::make_unique<SimMicrophoneStream>(*this, std::move(events));
  current_ = stream.get();
  SimMicrophoneStream* s = stream.get();
  // The weak pointer expires with the stream, so s is not touched if the caller drops the stream
  // before the open reports. The format is copied now, so later changes to it don't reach this
  // stream.
  loop_.postAfter(openSeconds, [s, alive = std::weak_ptr<bool>(s->alive_), failure, name, f = format] {
    if (alive.expired()) return;
    if (failure) {
      if (s->events_.failed) s->events_.failed(*failure);
      return;
    }
    s->running_ = true;
    s->format_ = f;
    if (s->events_.opened) s->events_.opened(f, name);
  });
  return stream;
}

void SimMicrophoneCapture::listInputDevices(std::function<void(std::vector<AudioInputDevice>)> done) {
  loop_.post([done = std::move(done), list = devices] {
    if (done) done(list);
  });
}

bool SimMicrophoneCapture::deliver(const std::vector<float>& samples, std::optional<double> rate) {
  if (!current_ || !current_->running_ || !current_->events_.buffer) return false;
  // The conversion runs here (the capture thread of a real platform), the
  // result on a later turn of the main loop.
  std::function<void()> work = current_->events_.buffer(samples, rate.value_or(current_->format_.sampleRate));
  if (work) loop_.post(std::move(work));
  return true;
}

bool SimMicrophoneCapture::changeConfiguration() {
  if (!current_) return false;
  trace_.add("microphoneConfigurationChange");
  loop_.post([s = current_, alive = std::weak_ptr<bool>(current_->alive_)] {
    if (alive.expired()) return;
    if (s->events_.configurationChanged) s->events_.configurationChanged();
  });
  return true;
}

bool SimMicrophoneCapture::halt() {
  if (!current_ || !current_->running_) return false;
  current_->running_ = false;
  return true;
}

SimMicrophoneStream::SimMicrophoneStream(SimMicrophoneCapture& owner, MicrophoneStreamEvents events)
    : owner_(owner), events_(std::move(events)) {}

SimMicrophoneStream::~SimMicrophoneStream() {
  owner_.trace_.add("microphoneClose");
  // A newer open may have taken over current_; closing the older stream must not detach it.
  if (owner_.current_ == this) owner_.current_ = nullptr;
}

}  // namespace parlune
