#pragma once

// Echo-cancelled microphone capture: opens the input with echo cancellation
// against what the machine plays, delivers float samples, and reports audio
// configuration changes while the stream runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlune {

// An input device: a 32-bit identifier and its display name.
struct AudioInputDevice {
  std::uint32_t id = 0;
  std::string name;

  bool operator==(const AudioInputDevice&) const = default;
};

// The format of an opened input.
struct MicrophoneFormat {
  double sampleRate = 0;
  int channels = 0;

  bool operator==(const MicrophoneFormat&) const = default;
};

// An input offers a usable format when its rate is above 0 and it has channels.
inline bool microphoneFormatUsable(const MicrophoneFormat& format) {
  return format.sampleRate > 0 && format.channels > 0;
}

// Why a stream could not be opened.
enum class MicrophoneOpenError {
  voiceProcessing,  // echo cancellation could not be switched on
  format,           // the input offers no usable format
  start,            // the capture did not start
};

struct MicrophoneStreamOptions {
  // Picks a device among the input devices (in the system's order); absent
  // takes the default input device.
  std::function<std::optional<std::uint32_t>(const std::vector<AudioInputDevice>&)> chooseDevice;
  // Frames asked for each buffer; the platform may deliver other sizes.
  std::size_t framesPerBuffer = 4096;
};

struct MicrophoneStreamEvents {
  // Main thread: the stream runs. `deviceName` is the name of the device in
  // use, empty when it could not be read.
  std::function<void(const MicrophoneFormat& format, const std::string& deviceName)> opened;
  // Main thread: the stream could not be opened; nothing else follows.
  std::function<void(MicrophoneOpenError error)> failed;
  // Capture thread: one buffer of the first channel's samples at `sampleRate`.
  // It may only read its arguments and convert them; the work it returns (if
  // any) runs on the main thread afterwards.
  std::function<std::function<void()>(std::span<const float> samples, double sampleRate)> buffer;
  // Main thread: the audio configuration changed under a running stream (a
  // device went away, the default devices changed, the stream was cut off).
  std::function<void()> configurationChanged;
};

// One open (or opening) capture stream. Destroying it stops the capture and
// switches echo cancellation off again; work already handed to the main
// thread may still run afterwards.
class MicrophoneStream {
 public:
  virtual ~MicrophoneStream() = default;
  // True once opened and while capture runs.
  virtual bool isRunning() const = 0;
};

class MicrophoneCapture {
 public:
  virtual ~MicrophoneCapture() = default;
  // Starts opening a stream without waiting: exactly one of `opened` or
  // `failed` follows on a later turn of the main loop (never from inside
  // this call), unless the stream is destroyed first.
  virtual std::unique_ptr<MicrophoneStream> open(MicrophoneStreamOptions options, MicrophoneStreamEvents events) = 0;
  // The input devices that have a name, in the system's order; delivered on
  // the main thread (empty when the list cannot be read).
  virtual void listInputDevices(std::function<void(std::vector<AudioInputDevice>)> done) = 0;
};

}  // namespace parlune
