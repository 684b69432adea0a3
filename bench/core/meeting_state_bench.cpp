// One inspection's worth of start and end decisions with 20 apps on the audio list.

#include <benchmark/benchmark.h>

#include <string>

#include "detection/meeting_end_state.h"
#include "detection/meeting_state.h"

namespace parlune {
namespace {

AppSet twentyApps() {
  AppSet apps;
  for (int i = 0; i < 20; ++i) apps.insert("com.example.app" + std::to_string(i));
  return apps;
}

// The call is live: every app is using the microphone and already covered; the meeting's apps sound.
void BM_MeetingUpdatesInCall(benchmark::State& bench) {
  const AppSet apps = twentyApps();
  MeetingState start;
  MeetingEndState end;
  end.begin({*apps.begin()});
  TimeSeconds now = 1000;
  start.update(apps, now, false);
  start.update(apps, now + 1, false);
  for (auto _ : bench) {
    now += 3;
    bool nudge = start.update(apps, now, false, {}, {}, false);
    bool ended = end.update(apps, now, true, true, apps, {}, std::nullopt);
    benchmark::DoNotOptimize(nudge);
    benchmark::DoNotOptimize(ended);
  }
}
BENCHMARK(BM_MeetingUpdatesInCall)->Unit(benchmark::kNanosecond);

// The meeting's app went quiet while 20 other apps keep the microphone: the quiet is running and announced.
void BM_MeetingUpdatesDuringQuiet(benchmark::State& bench) {
  const AppSet apps = twentyApps();
  MeetingState start;
  MeetingEndState end;
  end.begin({"us.zoom.xos"});
  TimeSeconds now = 1000;
  start.update(apps, now, false);
  start.update(apps, now + 1, false);
  end.update(apps, now, true, true, apps, {}, std::nullopt);
  for (auto _ : bench) {
    now += 3;
    bool nudge = start.update(apps, now, false, {}, {}, false);
    bool ended = end.update(apps, now, true, true, apps, {}, std::nullopt);
    benchmark::DoNotOptimize(nudge);
    benchmark::DoNotOptimize(ended);
  }
}
BENCHMARK(BM_MeetingUpdatesDuringQuiet)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace parlune
