#pragma once

#include <functional>

namespace parlune {

// Wake from sleep and network path changes, delivered on the main thread.
class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  std::function<void()> onWake;
  // Starts watching the network; onNetworkSatisfied then runs for every path
  // update whose status is usable (the first one included).
  virtual void startNetworkMonitor() = 0;
  std::function<void()> onNetworkSatisfied;
};

}  // namespace parlune
