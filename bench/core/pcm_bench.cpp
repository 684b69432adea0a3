#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "page/native_mic_rules.h"

namespace {

// One tap buffer: 4096 frames of a 440 Hz tone at 48 kHz with a little
// clipping, the shape of a real microphone chunk.
std::vector<float> chunk() {
  std::vector<float> samples(parlune::nativeMicTapFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 1.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
  }
  return samples;
}

// Encodes chunks back to back; "realtime" is how many seconds of 48 kHz audio
// are encoded per second of work (above 1 keeps up with the microphone).
void BM_Pcm16Base64(benchmark::State& state) {
  const std::vector<float> samples = chunk();
  for (auto _ : state) {
    std::string encoded = parlune::pcm16Base64(samples);
    benchmark::DoNotOptimize(encoded.data());
    benchmark::ClobberMemory();
  }
  const double audioSeconds = static_cast<double>(samples.size()) / 48000.0;
  state.counters["realtime"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size() * 2));
}
BENCHMARK(BM_Pcm16Base64);

}  // namespace
