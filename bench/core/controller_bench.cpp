// One poll tick of the controller on the simulated platform: idle, and with a
// recorded call in progress. Reports the time per tick and the heap
// allocations per tick (the simulated platform's own bookkeeping included).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/sim/sim_scenario.h"

namespace {

std::atomic<long long> allocations{0};

}  // namespace

// The replacement pair is malloc and free underneath; the compiler cannot
// tell that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using parlune::Json;

Json scenario(bool inCall) {
  Json steps = Json::array();
  if (inCall) {
    Json zoom = Json::array({{{"app", "us.zoom.xos"}, {"name", "zoom.us"}, {"input", true}, {"output", true}}});
    steps.push_back({{"at", 4.5}, {"audio", zoom}});
    steps.push_back({{"at", 8}, {"nudge", "accept"}});
    steps.push_back({{"at", 9}, {"message", {{"busy", true}, {"recording", true}, {"live", true}}}});
  }
  return Json{{"settings", {{"menuBarIntroShown", true}}},
              {"page", {{"loadSeconds", 0.2}, {"captureStatus", {{"state", "idle"}}}}},
              {"steps", steps},
              {"until", 30}};
}

void tickBench(benchmark::State& state, bool inCall) {
  auto started = parlune::ScenarioRun::start(scenario(inCall));
  if (!started.ok() || started.value()->finish()) {
    state.SkipWithError("scenario did not run");
    return;
  }
  parlune::ScenarioRun& run = *started.value();
  if (inCall && !run.desktop().recorder().recording()) {
    state.SkipWithError("no call in progress");
    return;
  }
  long long counted = 0;
  for (auto _ : state) {
    const long long before = allocations.load(std::memory_order_relaxed);
    run.desktop().tick();
    run.sim().loop.drain();  // the status read's answer and what it triggers
    counted += allocations.load(std::memory_order_relaxed) - before;
    if (run.sim().trace.entries().size() > 4096) {
      state.PauseTiming();
      run.sim().trace.clear();
      state.ResumeTiming();
    }
  }
  state.counters["allocs/tick"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}

void BM_IdleTick(benchmark::State& state) { tickBench(state, false); }
void BM_TickDuringCall(benchmark::State& state) { tickBench(state, true); }

BENCHMARK(BM_IdleTick);
BENCHMARK(BM_TickDuringCall);

}  // namespace
