#pragma once

// A simulated echo-cancelled microphone: a list of input devices, a default
// one, a format, and scripted failures. A test feeds buffers and
// configuration changes into the stream that is open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone_capture.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

class SimMicrophoneStream;

class SimMicrophoneCapture : public MicrophoneCapture {
 public:
  SimMicrophoneCapture(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}

  std::unique_ptr<MicrophoneStream> open(MicrophoneStreamOptions options, MicrophoneStreamEvents events) override;
  void listInputDevices(std::function<void(std::vector<AudioInputDevice>)> done) override;

  // The machine's input devices and the default one (absent: none is set).
  std::vector<AudioInputDevice> devices = {{1, "Built-in Microphone"}};
  std::optional<std::uint32_t> defaultDevice = 1;
  MicrophoneFormat format{48000, 1};
  // The next opens fail with these errors, in order.
  std::vector<MicrophoneOpenError> failures;
  // Seconds an open takes before it reports.
  double openSeconds = 0.0;

  // Driving the open stream: a buffer (false unless it runs), a
  // configuration change (false without a stream).
  bool deliver(const std::vector<float>& samples, std::optional<double> rate = std::nullopt);
  bool changeConfiguration();
  // The capture stops running by itself (without a configuration change).
  bool halt();

  // The stream that is open (or opening), if any.
  SimMicrophoneStream* stream() const { return current_; }
  // How many streams were opened, and which device each one took.
  int opens = 0;
  std::vector<std::optional<std::uint32_t>> openedDevices;

 private:
  friend class SimMicrophoneStream;
  SimLoop& loop_;
  Trace& trace_;
  SimMicrophoneStream* current_ = nullptr;
};

class SimMicrophoneStream : public MicrophoneStream {
 public:
  SimMicrophoneStream(SimMicrophoneCapture& owner, MicrophoneStreamEvents events);
  ~SimMicrophoneStream() override;
  bool isRunning() const override { return running_; }

 private:
  friend class SimMicrophoneCapture;
  SimMicrophoneCapture& owner_;
  MicrophoneStreamEvents events_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
  MicrophoneFormat format_;
};

}  // namespace parlune
