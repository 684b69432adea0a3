// Far-end level detection over output buffers of 4096 stereo frames, as the
// output tap delivers them, against plain loops over the same samples.
//
// The buffers together are far larger than the caches, so every pass reads
// from memory. Throughput is in samples per second on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "detection/far_end.h"

namespace parlune {
namespace {

constexpr std::size_t framesPerBuffer = 4096;
constexpr std::size_t channels = 2;
constexpr std::size_t samplesPerBuffer = framesPerBuffer * channels;
constexpr std::size_t bufferCount = 2048;  // 64 MiB of samples
constexpr double sampleRate = 48000;
constexpr std::uint64_t bufferNanoseconds = static_cast<std::uint64_t>(framesPerBuffer / sampleRate * 1e9);

// Speech-like output: a second of voice, half a second of silence, over and over.
const std::vector<float>& samples() {
  static const std::vector<float> all = [] {
    std::vector<float> s(samplesPerBuffer * bufferCount);
    for (std::size_t frame = 0; frame < framesPerBuffer * bufferCount; ++frame) {
      double t = static_cast<double>(frame) / sampleRate;
      bool voiced = std::fmod(t, 1.5) < 1.0;
      float v = voiced ? static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 220 * t) *
                                            (0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 3 * t)))
                       : 0.0f;
      s[frame * channels] = v;
      s[frame * channels + 1] = v;
    }
    return s;
  }();
  return all;
}

// What the tap's input callback does per buffer: sum the squares, take the
// level, date the buffer and feed the detector.
struct DetectorRun {
  FarEndDetector detector;
  std::uint64_t host = 1'000'000'000ULL;
  double offset = hostEpochOffset(1'766'000'000.0, host, linuxHostTimebase.numer, linuxHostTimebase.denom);
  int transitions = 0;

  void pass(const std::vector<float>& s) {
    for (std::size_t b = 0; b < bufferCount; ++b) {
      const float* buffer = s.data() + b * samplesPerBuffer;
      double level = rmsDb(sumOfSquares(buffer, samplesPerBuffer), static_cast<long long>(samplesPerBuffer));
      double at = hostTimeToEpochMs(host, linuxHostTimebase.numer, linuxHostTimebase.denom, offset);
      host += bufferNanoseconds;
      if (detector.feed(level, at)) ++transitions;
    }
  }
};

// The plain loop: only the sum of the squares, in a double, buffer by buffer.
double plainPass(const std::vector<float>& s) {
  double total = 0;
  for (std::size_t b = 0; b < bufferCount; ++b) {
    const float* buffer = s.data() + b * samplesPerBuffer;
    double sum = 0;
    for (std::size_t i = 0; i < samplesPerBuffer; ++i) sum += static_cast<double>(buffer[i]) * buffer[i];
    benchmark::DoNotOptimize(sum);
    total += sum;
  }
  return total;
}

// The lane sum alone, without level, clock or detector.
double sumOnlyPass(const std::vector<float>& s) {
  double total = 0;
  for (std::size_t b = 0; b < bufferCount; ++b) {
    double sum = sumOfSquares(s.data() + b * samplesPerBuffer, samplesPerBuffer);
    benchmark::DoNotOptimize(sum);
    total += sum;
  }
  return total;
}

constexpr double samplesPerPass = static_cast<double>(samplesPerBuffer * bufferCount);

void BM_FarEndDetector(benchmark::State& state) {
  const auto& s = samples();
  DetectorRun run;
  for (auto _ : state) {
    run.pass(s);
    benchmark::DoNotOptimize(run.detector);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * samplesPerPass));
  state.counters["transitions_per_pass"] =
      benchmark::Counter(static_cast<double>(run.transitions) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FarEndDetector)->Unit(benchmark::kMillisecond);

void BM_PlainSumOfSquares(benchmark::State& state) {
  const auto& s = samples();
  for (auto _ : state) benchmark::DoNotOptimize(plainPass(s));
  state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * samplesPerPass));
}
BENCHMARK(BM_PlainSumOfSquares)->Unit(benchmark::kMillisecond);

void BM_LaneSumOfSquares(benchmark::State& state) {
  const auto& s = samples();
  for (auto _ : state) benchmark::DoNotOptimize(sumOnlyPass(s));
  state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * samplesPerPass));
}
BENCHMARK(BM_LaneSumOfSquares)->Unit(benchmark::kMillisecond);

// Runs the detector and the plain loop in turn over the same memory and
// reports their speeds and the ratio (detector / plain loop; the target is
// at least 0.5), and the ratio to the lane sum alone.
void BM_FarEndDetectorVsPlainLoop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& s = samples();
  DetectorRun run;
  double detectorSeconds = 0, plainSeconds = 0, sumSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    run.pass(s);
    benchmark::DoNotOptimize(run.detector);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(plainPass(s));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(sumOnlyPass(s));
    auto t3 = Clock::now();
    detectorSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    sumSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  const double total = samplesPerPass * static_cast<double>(state.iterations());
  state.counters["detector_samples_per_s"] = benchmark::Counter(total / detectorSeconds);
  state.counters["plain_samples_per_s"] = benchmark::Counter(total / plainSeconds);
  state.counters["ratio_to_plain"] = benchmark::Counter(plainSeconds / detectorSeconds);
  state.counters["ratio_to_sum_only"] = benchmark::Counter(sumSeconds / detectorSeconds);
}
BENCHMARK(BM_FarEndDetectorVsPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace parlune
