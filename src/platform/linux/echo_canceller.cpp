/*
 * Wraps WebRTC's audio processing into a mono canceller working in 10 ms frames. create() switches
 * on every needed stage or returns null, so an existing object is ready to use. render() and
 * capture() each queue samples of any count and process whole frames, keeping the remainder for
 * the next call; they meet only inside the shared processor, where render() supplies the reference
 * that capture() subtracts.
 */
#include "platform/linux/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace parlune {

bool echoCancellerRateSupported(int sampleRate) {
  return sampleRate == 16000 || sampleRate == 32000 || sampleRate == 48000;
}

std::unique_ptr<EchoCanceller> EchoCanceller::create(int sampleRate) {
  if (!echoCancellerRateSupported(sampleRate)) return nullptr;
  webrtc::Config config;
  // The reference and the microphone are two separate streams of the sound
  // server, so their offset is only roughly known: let the canceller find
  // it, over a longer filter.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (!apm) return nullptr;
  bool ok = apm->echo_cancellation()->enable_drift_compensation(false) == webrtc::AudioProcessing::kNoError &&
            apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) ==
                webrtc::AudioProcessing::kNoError &&
            apm->echo_cancellation()->Enable(true) == webrtc::AudioProcessing::kNoError;
  // As the sound server's own canceller does: a high-pass filter and noise
  // suppression; no automatic gain.
  ok = ok && apm->high_pass_filter()->Enable(true) == webrtc::AudioProcessing::kNoError;
  ok = ok &&
       apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) == webrtc::AudioProcessing::kNoError &&
       apm->noise_suppression()->Enable(true) == webrtc::AudioProcessing::kNoError;
  ok = ok && apm->gain_control()->Enable(false) == webrtc::AudioProcessing::kNoError;
  // The processor is still a bare pointer here, so a failed stage has to delete it; from the
  // constructor on, the object owns it.
  if (!ok) {
    delete apm;
    return nullptr;
  }
  return std::unique_ptr<EchoCanceller>(new EchoCanceller(apm, sampleRate));
}

// A frame is a hundredth of the rate: 160 samples at 16000, 480 at 48000.
EchoCanceller::EchoCanceller(webrtc::AudioProcessing* apm, int rate)
    : apm_(apm), rate_(rate), frame_(static_cast<std::size_t>(rate / 100)) {
  renderPending_.reserve(frame_ * 4);
  capturePending_.reserve(frame_ * 4);
  frameOut_.resize(frame_);
}

EchoCanceller::~EchoCanceller() { delete apm_; }

void EchoCanceller::render(std::span<const float> samples) {
  renderPending_.insert(renderPending_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  // With 480-sample frames, 1000 queued samples give two analysed frames and leave 40 for the next
  // call. The used part is erased once, after the loop.
  while (renderPending_.size() - at >= frame_) {
    const float* channels[1] = {renderPending_.data() + at};
    apm_->AnalyzeReverseStream(channels, frame_, rate_, webrtc::AudioProcessing::kMono);
    at += frame_;
  }
  renderPending_.erase(renderPending_.begin(), renderPending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void EchoCanceller::capture(std::span<const float> samples, std::vector<float>& out) {
  capturePending_.insert(capturePending_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  while (capturePending_.size() - at >= frame_) {
    const float* in[1] = {capturePending_.data() + at};
    float* dest[1] = {frameOut_.data()};
    // WebRTC expects the delay before each ProcessStream call, so it is set per frame, not once.
    // The clamp turns 620 into 500 and -5 into 0.
    apm_->set_stream_delay_ms(std::clamp(delayMs_, 0, 500));
    if (apm_->ProcessStream(in, frame_, rate_, webrtc::AudioProcessing::kMono, rate_, webrtc::AudioProcessing::kMono,
                            dest) == webrtc::AudioProcessing::kNoError) {
      out.insert(out.end(), frameOut_.begin(), frameOut_.end());
    } else {
      // A frame the canceller refused is passed on silent rather than with the echo.
      out.insert(out.end(), frame_, 0.0f);
    }
    // A refused frame advances too, so the output keeps one frame for each frame taken in.
    at += frame_;
  }
  capturePending_.erase(capturePending_.begin(), capturePending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace parlune
