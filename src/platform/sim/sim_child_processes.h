#pragma once

#include <vector>

#include "platform/child_process.h"
#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_services.h"

namespace parlune {

// Children that are "started": each launch is recorded in the trace and kept;
// `failLaunches` makes every launch fail.
class SimChildProcesses : public ChildProcesses {
 public:
  explicit SimChildProcesses(Trace& trace) : trace_(trace) {}
  bool launch(const ChildLaunch& launch) override {
    trace_.add("childLaunch", Json{{"executable", launch.executable}, {"ok", !failLaunches}});
    if (failLaunches) return false;
    launches.push_back(launch);
    return true;
  }
  std::vector<ChildLaunch> launches;
  bool failLaunches = false;

 private:
  Trace& trace_;
};

}  // namespace parlune
