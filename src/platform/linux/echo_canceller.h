#pragma once

// The microphone's echo canceller: WebRTC's audio processing run inside this
// application. It hears what the machine plays (the reference, taken from
// the output's monitor) and takes it out of the microphone's signal. Not
// thread-safe: one thread feeds both directions.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace parlune {

// Rates the canceller processes at.
bool echoCancellerRateSupported(int sampleRate);

class EchoCanceller {
 public:
  // Nothing when the rate is not one the canceller supports or it cannot be
  // switched on.
  static std::unique_ptr<EchoCanceller> create(int sampleRate);
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  int sampleRate() const { return rate_; }
  // Samples of one 10 ms frame, the unit both directions are processed in.
  std::size_t frameSamples() const { return frame_; }

  // What the output played, mono, any number of samples.
  void render(std::span<const float> samples);
  // The microphone's samples, mono, any number; the cancelled signal of
  // every complete frame is appended to `out`.
  void capture(std::span<const float> samples, std::vector<float>& out);
  // How long (ms) a sound takes from the reference to the microphone, as the
  // streams' latencies tell; the canceller estimates the rest itself.
  void setDelayMs(int delayMs) { delayMs_ = delayMs; }

 private:
  EchoCanceller(webrtc::AudioProcessing* apm, int rate);

  webrtc::AudioProcessing* apm_;
  int rate_;
  std::size_t frame_;
  int delayMs_ = 0;
  std::vector<float> renderPending_;
  std::vector<float> capturePending_;
  std::vector<float> frameOut_;
};

}  // namespace parlune
