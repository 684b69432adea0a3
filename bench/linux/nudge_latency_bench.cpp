// How long a call waits for its nudge: the time from a meeting client's first
// recording buffer to the start nudge's panel being mapped on screen, over 20
// calls against one running application (bundled workspace, private
// PulseAudio server, private X desktop with openbox). Each call is a client
// with an app identity of its own, so that the dismissal of the one before
// does not hold it back; its nudge is dismissed with the panel's secondary
// button. Counters in seconds: median, minimum and maximum from the first
// buffer, and median and maximum from starting the client (the sound server
// lists the stream, and the application can see it, before its first buffer
// arrives: that takes 0.6 to 1.7 s on the private server's devices).
//
// Run inside scripts/headless.sh; it takes about two minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace parlune {
namespace {

// The application beside this benchmark's build folder (…/bench/parlune_linux_bench
// next to …/parlune-desktop), unless PARLUNE_DESKTOP names another.
std::string benchDesktopBinary();

}  // namespace
}  // namespace parlune

#define PARLUNE_DESKTOP_BINARY (parlune::benchDesktopBinary())

#include "e2e/real_call_support.h"
#include "support/private_sound_server.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::CallDesktop;
using testing::waitFor;
using testsupport::PrivateSoundServer;
using testsupport::SoundServerKind;

std::string benchDesktopBinary() {
  if (const char* named = std::getenv("PARLUNE_DESKTOP")) return named;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "parlune-desktop";
  const std::filesystem::path exe(std::string(self, static_cast<std::size_t>(n)));
  return (exe.parent_path().parent_path() / "parlune-desktop").string();
}

constexpr int calls = 20;

void BM_NudgeLatency(benchmark::State& state) {
  if (access((std::string(PARLUNE_SOURCE_DIR) + "/workspace/.venv/bin/python").c_str(), X_OK) != 0) {
    state.SkipWithError("workspace environment missing (run scripts/setup.sh)");
    return;
  }
  PrivateSoundServer server(SoundServerKind::pulseAudio);
  if (const std::string problem = server.start(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  CallDesktop desktop;
  if (const std::string problem = desktop.start(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  testing::WorkspacePortLock lock;
  if (!waitFor([] { return !testing::workspacePortTaken(); }, 60)) {
    state.SkipWithError("another process keeps the workspace port");
    return;
  }
  AppSession session;
  std::map<std::string, std::string> env = session.environment();
  for (const std::string& entry : server.childEnvironment()) {
    const auto eq = entry.find('=');
    if (entry.rfind("PULSE_", 0) == 0 && eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["DISPLAY"] = desktop.display();
  env.erase("WAYLAND_DISPLAY");
  session.app = AppSession::spawn({benchDesktopBinary()}, env, session.log);
  const bool ready = waitFor(
      [&] {
        for (const auto& r : testing::pagePosts(session.data)) {
          if (r.page["posted"].is_object() && r.page["posted"].value("ready", false)) return true;
        }
        return false;
      },
      60);
  if (!ready) {
    state.SkipWithError("the page did not load");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<double> latencies;  // from the client's first buffer
  std::vector<double> fromStart;  // from starting the client
  for (auto _ : state) {
    for (int call = 0; call < calls; ++call) {
      // A recording client writing to a pipe: its first bytes are its first buffer.
      int out = -1;
      const auto spawnedAt = std::chrono::steady_clock::now();
      const std::string id = "org.example.call" + std::to_string(call);
      // A short fragment latency: the first buffer comes right after the stream starts.
      const pid_t client =
          server.spawn({"parecord", "--raw", "--latency-msec=10", "--property=application.id=" + id,
                        "--property=application.name=Call " + std::to_string(call), "--device=" + server.mic()},
                       false, &out);
      if (client <= 0) {
        state.SkipWithError("parecord did not start");
        return;
      }
      char first[1];
      const bool heard = read(out, first, 1) == 1;
      const auto startedAt = std::chrono::steady_clock::now();
      // Keep the client's pipe drained while it records.
      std::thread drain([out] {
        char chunk[8192];
        while (read(out, chunk, sizeof chunk) > 0) {
        }
      });
      std::optional<unsigned long> panel;
      const auto deadline = startedAt + std::chrono::seconds(15);
      while (heard && !panel && std::chrono::steady_clock::now() < deadline) {
        panel = desktop.visibleWindow(testing::startNudgeTitle);
        if (!panel) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const auto mappedAt = std::chrono::steady_clock::now();
      if (panel) {
        latencies.push_back(std::chrono::duration<double>(mappedAt - startedAt).count());
        fromStart.push_back(std::chrono::duration<double>(mappedAt - spawnedAt).count());
        if (std::getenv("PARLUNE_BENCH_VERBOSE")) {
          std::cerr << "call " << call << ": " << latencies.back() << " s after the first buffer, " << fromStart.back()
                    << " s after the start\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        desktop.clickSecondaryButton(*panel, session.root + "/panel.png");
        waitFor([&] { return !desktop.visibleWindow(testing::startNudgeTitle); }, 5);
      }
      server.stopProcess(client);
      drain.join();
      close(out);
      if (!panel) {
        const std::string why = "call " + std::to_string(call) + " got no nudge";
        if (std::getenv("PARLUNE_BENCH_VERBOSE")) std::cerr << session.appLog() << session.pageEvents();
        state.SkipWithError(why.c_str());
        return;
      }
      // Start the next call at another point of the 3-second poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (call * 370) % 3000));
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["calls"] = static_cast<double>(latencies.size());
  state.counters["median_s"] = median(latencies);
  state.counters["min_s"] = *std::min_element(latencies.begin(), latencies.end());
  state.counters["max_s"] = *std::max_element(latencies.begin(), latencies.end());
  state.counters["median_from_start_s"] = median(fromStart);
  state.counters["max_from_start_s"] = *std::max_element(fromStart.begin(), fromStart.end());
}
BENCHMARK(BM_NudgeLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace parlune
