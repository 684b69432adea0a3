// One audio snapshot read through libpulse, beside spawning
// `pactl list source-outputs` and parsing its output, with 1, 50 and 500
// recording streams on a private PulseAudio server that the benchmark starts
// itself. The counter "pactl_per_reader" is how many times longer the pactl
// route takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "detection/audio_reader.h"
#include "platform/linux/pulse_audio_processes.h"
#include "support/private_sound_server.h"

namespace parlune {
namespace {

using testsupport::PrivateSoundServer;
using testsupport::SoundClientOptions;
using testsupport::SoundServerKind;

// A server stays up for all stream counts; clients are replaced between them.
struct BenchServer {
  std::unique_ptr<PrivateSoundServer> server;
  std::vector<pid_t> clients;
  std::string error;

  static BenchServer& shared() {
    static BenchServer s;
    return s;
  }

  bool ready() {
    if (!server && error.empty()) {
      server = std::make_unique<PrivateSoundServer>(SoundServerKind::pulseAudio);
      error = server->start();
      if (error.empty()) server->useInThisProcess();
    }
    return error.empty();
  }

  // Exactly `streams` recording streams of other processes. A server takes
  // at most 64 clients and 256 streams per device, and refuses many clients
  // at once: clients come one after another, 25 streams each, alternately on
  // the microphone and on the speakers' monitor.
  bool holdStreams(int streams) {
    for (pid_t p : clients) server->stopProcess(p);
    clients.clear();
    if (!server->waitForClientStreams(0, 30.0)) return false;
    constexpr int perClient = 25;
    for (int left = streams, i = 0; left > 0; ++i) {
      SoundClientOptions options{
          .device = i % 2 == 0 ? server->mic() : server->speakers() + ".monitor",
          .streams = std::min(left, perClient),
          .properties = {{"application.id", "org.example.Bench" + std::to_string(i)}, {"application.name", "Bench"}}};
      pid_t p = server->startClient(options, /*detached=*/true);
      if (p <= 0) return false;
      clients.push_back(p);
      left -= options.streams;
    }
    if (!server->waitForClientStreams(streams, 30.0)) return false;
    // New streams keep the server busy for a moment (first buffers, device
    // start-up); measure the steady state.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }
};

// What the pactl route needs from each stream: its client's process, whether
// it is corked, and its app id.
struct ParsedStream {
  bool corked = false;
  std::string pid;
  std::string app;
};

std::vector<ParsedStream> parsePactlSourceOutputs(const std::string& text) {
  std::vector<ParsedStream> out;
  std::istringstream lines(text);
  auto quoted = [](const std::string& line) {
    auto a = line.find('"');
    auto b = line.rfind('"');
    return a == std::string::npos || b <= a ? std::string() : line.substr(a + 1, b - a - 1);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Source Output #", 0) == 0) {
      out.emplace_back();
    } else if (!out.empty()) {
      if (line.find("Corked: yes") != std::string::npos) out.back().corked = true;
      if (line.find("application.process.id = ") != std::string::npos) out.back().pid = quoted(line);
      if (line.find("application.id = ") != std::string::npos) out.back().app = quoted(line);
    }
  }
  return out;
}

void BM_SnapshotVersusPactl(benchmark::State& state) {
  auto& bench = BenchServer::shared();
  if (!bench.ready()) {
    state.SkipWithError(("no private PulseAudio server: " + bench.error).c_str());
    return;
  }
  const int streams = static_cast<int>(state.range(0));
  if (!bench.holdStreams(streams)) {
    state.SkipWithError("the test clients could not open their streams");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double readerSeconds = 0, pactlSeconds = 0;
  size_t seen = 0, parsed = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    PulseAudioProcessList list;
    auto snapshot = readAudioSnapshot(list);
    auto t1 = Clock::now();
    auto pactl = bench.server->run({"pactl", "list", "source-outputs"});
    auto streamsParsed = parsePactlSourceOutputs(pactl.out);
    auto t2 = Clock::now();
    if (!snapshot.ok() || pactl.status != 0) {
      state.SkipWithError("a reading failed");
      return;
    }
    seen = snapshot.value().processes.size();
    parsed = streamsParsed.size();
    benchmark::DoNotOptimize(streamsParsed);
    const double reader = std::chrono::duration<double>(t1 - t0).count();
    readerSeconds += reader;
    pactlSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(reader);
  }
  state.counters["apps"] = static_cast<double>(seen);
  state.counters["pactl_streams"] = static_cast<double>(parsed);
  state.counters["reader_ms"] = benchmark::Counter(readerSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["pactl_ms"] = benchmark::Counter(pactlSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["pactl_per_reader"] = readerSeconds > 0 ? pactlSeconds / readerSeconds : 0;
}
BENCHMARK(BM_SnapshotVersusPactl)->Arg(1)->Arg(50)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlune
