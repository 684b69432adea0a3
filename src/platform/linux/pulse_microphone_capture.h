#pragma once

// Echo-cancelled microphone capture on a PulseAudio server (or PipeWire's
// PulseAudio server). Each stream connects on its own and records two
// streams as 32-bit floats: the chosen input, and the monitor of the default
// output (what the machine plays). WebRTC's audio processing, run in this
// process (EchoCanceller), takes the output's sound out of the input.
// Nothing is loaded into the server and no other program's stream is moved,
// so there is nothing to undo when this application ends or dies. All server
// work runs on a libpulse thread of its own; results and events reach the
// GLib main loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse_client.h"
#include "platform/microphone_capture.h"

struct pa_threaded_mainloop;

namespace parlune {

// Prefix of the source and sink names of the server echo cancellers that
// earlier versions of this application loaded; the rest named the process
// and the stream. A copy that died may have left one behind: it is unloaded.
inline constexpr const char* pulseEchoCancelPrefix = "parlune_echo_cancel";

// The rate both streams are recorded and cancelled at.
inline constexpr int pulseEchoCancelRate = 48000;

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

class PulseMicrophoneCapture : public MicrophoneCapture {
 public:
  // Seconds an open may take before it fails with `start`; the connection
  // introduces itself as `identity`.
  explicit PulseMicrophoneCapture(double openTimeoutSeconds = 5.0, PulseClientIdentity identity = {});
  // Closes what is still open and waits (briefly) for the connections to end.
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
