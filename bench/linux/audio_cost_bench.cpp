// What the sound side costs this process, on private PulseAudio servers the
// benchmark starts itself:
// - BM_EchoCancellerSecond: the in-process echo canceller's CPU time for one
//   second of audio at 48 kHz (both directions, 100 frames of 10 ms).
// - BM_FarEndTapPerStream: the far-end tap's CPU time (all threads of this
//   process) per second of wall time, divided by the tapped playback streams,
//   with 1 and 10 other programs playing.
// - BM_ReaderOnItsConnection: one reading of the audio process list on the
//   reader's persistent connection, with 1, 10 and 50 apps recording, beside
//   a reading that connects for itself (the earlier way), `pactl list
//   source-outputs` and one plain server round trip (server info) on an open
//   connection.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "detection/audio_reader.h"
#include "platform/linux/echo_canceller.h"
#include "platform/linux/pulse_audio_processes.h"
#include "platform/linux/pulse_far_end.h"
#include "support/private_sound_server.h"
#include "support/sound_client.h"
#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::PrivateSoundServer;
using testsupport::SoundClientOptions;
using testsupport::SoundServerKind;
using Clock = std::chrono::steady_clock;

// User plus system time summed over the threads of this process. RUSAGE_SELF leaves out child
// processes, so the sound server, the players and pactl don't count; callers use only the
// difference between two readings.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Feeds one prepared second of sound through a single canceller in each iteration. The canceller
// lives across iterations, so it carries its state from one second into the next.
void BM_EchoCancellerSecond(benchmark::State& state) {
  constexpr int rate = 48000;
  auto canceller = EchoCanceller::create(rate);
  if (!canceller) {
    state.SkipWithError("no canceller");
    return;
  }
  std::vector<float> played(rate), mic(rate), out;
  for (int i = 0; i < rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    played[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1500 * t));
    // The microphone hears the played 1500 Hz tone 30 ms late (1440 samples at 48 kHz) and at a
    // third of its amplitude, mixed with a 200 Hz tone that was never played and so is not echo.
    mic[static_cast<std::size_t>(i)] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 1500 * (t - 0.03)) +
                                                          0.1 * std::sin(2 * std::numbers::pi * 200 * t));
  }
  // Space for a full second up front; clear() keeps the capacity, so appending up to that much
  // needs no allocation inside the timed loop.
  out.reserve(rate);
  const std::size_t frame = canceller->frameSamples();
  for (auto _ : state) {
    out.clear();
    // The frame size must divide the rate exactly, or the last span would reach past the end of
    // both vectors. Frames of 480 samples give 100 rounds.
    for (std::size_t at = 0; at < played.size(); at += frame) {
      // The played frame goes in before the microphone frame of the same moment, so the canceller
      // already has its reference when it processes the capture.
      canceller->render(std::span<const float>(played.data() + at, frame));
      canceller->capture(std::span<const float>(mic.data() + at, frame), out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["core_percent"] =
      benchmark::Counter(100.0, benchmark::Counter::kAvgIterationsRate);  // CPU seconds per audio second, in %
}
BENCHMARK(BM_EchoCancellerSecond)->Unit(benchmark::kMillisecond);

// The sound server and the client processes now connected to it, shared by the benchmarks below.
// Call ready() first and go on only if it returns true: the other methods use the server pointer
// unchecked.
struct Server {
  std::unique_ptr<PrivateSoundServer> server;
  std::string error;
  std::vector<pid_t> clients;

  static Server& shared() {
    static Server s;
    return s;
  }
  bool ready() {
    // Starts the server on the first call only. A failed start leaves its error text in place, so
    // later calls return false at once instead of trying again.
    if (!server && error.empty()) {
      server = std::make_unique<PrivateSoundServer>(SoundServerKind::pulseAudio);
      error = server->start();
      if (error.empty()) server->useInThisProcess();
    }
    return error.empty();
  }
  void clear() {
    for (pid_t p : clients) server->stopProcess(p);
    clients.clear();
    // Stopped clients' streams can linger on the server; waiting for zero keeps them out of the
    // next count.
    server->waitForClientStreams(0, 30.0);
  }
  // `n` other programs (detached), one stream each, started one after another.
  bool hold(int n, bool record) {
    // Replaces whatever an earlier run left behind, so a benchmark that returned early needs no
    // cleanup of its own.
    clear();
    for (int i = 0; i < n; ++i) {
      // Each client gets its own application id, App0, App1 and so on, so that they count as
      // different apps and not as several streams of one.
      SoundClientOptions options{.record = record,
                                 .device = record ? server->mic() : server->speakers(),
                                 .properties = {{"application.id", "org.example.App" + std::to_string(i)},
                                                {"application.name", "App " + std::to_string(i)}}};
      const pid_t p = server->startClient(options, /*detached=*/true);
      if (p <= 0) return false;
      // Recorded before the next client starts, so that if a later one fails, the next clear()
      // still stops this one.
      clients.push_back(p);
    }
    if (!server->waitForClientStreams(n, 30.0)) return false;
    // Lets the start-up work of the new streams die down before anything is measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }
};

// Measures a fresh tap over a fixed window of wall time. The window is also the reported iteration
// time, so the cost shows only in the per-stream counter.
void BM_FarEndTapPerStream(benchmark::State& state) {
  auto& s = Server::shared();
  if (!s.ready()) {
    state.SkipWithError(("no private PulseAudio server: " + s.error).c_str());
    return;
  }
  const int players = static_cast<int>(state.range(0));
  if (!s.hold(players, false)) {
    state.SkipWithError("the players could not start");
    return;
  }
  double perStream = 0;
  for (auto _ : state) {
    PulseSystemAudioActivity tap("app.parlune.bench");
    tap.start();
    // The division by the number of players holds only once each one is tapped, so the window
    // waits for the exact count.
    if (!testsupport::pumpUntil([&] { return tap.tappedStreams() == static_cast<std::size_t>(players); }, 10)) {
      state.SkipWithError("not every player was tapped");
      return;
    }
    testsupport::pumpFor(0.5);
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    testsupport::pumpFor(5.0);
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // For example, 0.05 CPU seconds over 5 s with 10 players is 0.001, shown as 0.1 percent of a
    // core per stream.
    perStream = cpu / wall / players;
    state.SetIterationTime(wall);
    tap.stop();
  }
  state.counters["tapped"] = players;
  state.counters["core_percent_per_stream"] = perStream * 100;
  s.clear();
}
// One iteration is enough, since the window has a fixed length; perStream keeps just the last
// iteration's value.
BENCHMARK(BM_FarEndTapPerStream)->Arg(1)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One server round trip on an open connection: the floor of any reading.
class RoundTrip {
 public:
  RoundTrip() {
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "bench round trip");
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // Runs the loop until the connection is ready or has failed. A failed one is noticed at first
    // use: the request in once() then yields no operation, and once() returns false.
    while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_mainloop_iterate(loop_, 1, nullptr);
    }
  }
  ~RoundTrip() {
    // The context works through the main loop's API, so the loop must be freed last.
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
  }
  bool once() {
    bool done = false;
    pa_operation* op = pa_context_get_server_info(
        context_, [](pa_context*, const pa_server_info*, void* d) { *static_cast<bool*>(d) = true; }, &done);
    if (!op) return false;
    // Dropping the reference does not cancel the request; the callback still sets the flag while
    // the loop below runs.
    pa_operation_unref(op);
    while (!done && pa_mainloop_iterate(loop_, 1, nullptr) >= 0) {
    }
    return done;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_;
};

// Times four routes one after another in each iteration, so that they meet the same streams and
// similar server load.
void BM_ReaderOnItsConnection(benchmark::State& state) {
  auto& s = Server::shared();
  if (!s.ready()) {
    state.SkipWithError(("no private PulseAudio server: " + s.error).c_str());
    return;
  }
  const int apps = static_cast<int>(state.range(0));
  if (!s.hold(apps, true)) {
    state.SkipWithError("the recorders could not start");
    return;
  }
  PulseAudioProcessList list;
  RoundTrip trip;
  // An untimed first use of both connections, so that setting them up is not charged to the first
  // iteration.
  if (!readAudioSnapshot(list).ok() || !trip.once()) {
    state.SkipWithError("no reading");
    return;
  }
  double persistent = 0, fresh = 0, pactl = 0, roundTrip = 0, cpu = 0;
  std::size_t seen = 0;
  for (auto _ : state) {
    // The CPU readings sit outside t0 and t1, which keeps their own cost out of the wall time. The
    // CPU figure covers this process, not the server's share of the work.
    const double c0 = processCpuSeconds();
    const auto t0 = Clock::now();
    auto snapshot = readAudioSnapshot(list);
    const auto t1 = Clock::now();
    cpu += processCpuSeconds() - c0;
    auto lists = readPulseServerLists();
    const auto t2 = Clock::now();
    auto out = s.server->run({"pactl", "list", "source-outputs"});
    const auto t3 = Clock::now();
    trip.once();
    const auto t4 = Clock::now();
    // Checked after the last clock reading, so the checks fall into none of the intervals.
    if (!snapshot.ok() || !lists.ok() || out.status != 0) {
      state.SkipWithError("a reading failed");
      return;
    }
    seen = snapshot.value().processes.size();
    persistent += std::chrono::duration<double>(t1 - t0).count();
    fresh += std::chrono::duration<double>(t2 - t1).count();
    pactl += std::chrono::duration<double>(t3 - t2).count();
    roundTrip += std::chrono::duration<double>(t4 - t3).count();
    // The benchmark's own time is the persistent reader's alone; the other routes appear only as
    // counters.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Turns summed seconds into milliseconds per iteration: 0.06 s over 30 readings becomes 60 / 30
  // = 2 ms.
  auto perReading = [&](double total) { return benchmark::Counter(total * 1000, benchmark::Counter::kAvgIterations); };
  // The number of processes in the last snapshot, not the number requested, so a mismatch shows in
  // the results.
  state.counters["apps"] = static_cast<double>(seen);
  state.counters["reader_ms"] = perReading(persistent);
  state.counters["reader_cpu_ms"] = perReading(cpu);
  state.counters["own_connection_ms"] = perReading(fresh);
  state.counters["pactl_ms"] = perReading(pactl);
  state.counters["round_trip_ms"] = perReading(roundTrip);
}
// The fixed count bounds the run. Otherwise the library would add iterations until the reader's
// time alone was long enough, and each one also pays for the slower routes.
BENCHMARK(BM_ReaderOnItsConnection)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlune
