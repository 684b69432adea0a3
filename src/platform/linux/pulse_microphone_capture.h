#pragma once

// Echo-cancelled microphone capture on a PulseAudio server (or PipeWire's
// PulseAudio server). Each stream connects on its own, loads the server's
// echo canceller (module-echo-cancel, WebRTC method, automatic gain control
// off) between the chosen input and the default output, moves the streams
// playing on that output into the canceller's sink so that their sound is
// taken out of the microphone, and records the cancelled source as 32-bit
// floats. Closing the stream moves those streams back and unloads the
// module. All server work runs on a libpulse thread of its own; results and
// events reach the GLib main loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone_capture.h"

struct pa_threaded_mainloop;

namespace parlune {

// Prefix of the echo canceller's source and sink names; the rest names this
// process and the stream.
inline constexpr const char* pulseEchoCancelPrefix = "parlune_echo_cancel";

// What one sound server source offers, for choosing the input.
struct PulseSourceFacts {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool monitor = false;  // the monitor of a sink
};

// The input devices among a server's sources, in order: no monitors, no
// echo cancellers of this application, and only those with a description.
std::vector<AudioInputDevice> pulseInputDevices(const std::vector<PulseSourceFacts>& sources);

// True for a source or sink name that belongs to an echo canceller of this application.
bool pulseOwnEchoCancelName(const std::string& name);

// The process id named in the arguments of an echo canceller of this
// application (every copy names its own), if they name one.
std::optional<int> pulseEchoCancelOwner(const std::string& arguments);

// A server device name that can be passed as a module argument as it is
// (quoted): not empty and free of quotes, backslashes and control characters.
bool pulseModuleArgumentSafe(const std::string& name);

// The module arguments of the echo canceller.
std::string pulseEchoCancelArguments(const std::string& sourceMaster, const std::string& sinkMaster,
                                     const std::string& sourceName, const std::string& sinkName);

class PulseMicrophoneCapture : public MicrophoneCapture {
 public:
  // Seconds an open may take before it fails with `start`.
  explicit PulseMicrophoneCapture(double openTimeoutSeconds = 5.0);
  // Closes what is still open and waits (briefly) until the server has
  // unloaded every echo canceller this object loaded.
  ~PulseMicrophoneCapture() override;
  PulseMicrophoneCapture(const PulseMicrophoneCapture&) = delete;
  PulseMicrophoneCapture& operator=(const PulseMicrophoneCapture&) = delete;

  std::unique_ptr<MicrophoneStream> open(MicrophoneStreamOptions options, MicrophoneStreamEvents events) override;
  void listInputDevices(std::function<void(std::vector<AudioInputDevice>)> done) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  double openTimeoutSeconds_;
};

}  // namespace parlune
