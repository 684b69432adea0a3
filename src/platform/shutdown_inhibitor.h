#pragma once

#include <functional>
#include <string>

namespace parlune {

// Asks the system to wait for the application before it shuts down, and
// tells when a shutdown begins. Nothing here fails loudly: a system that
// cannot be asked simply does not wait.
class ShutdownInhibitor {
 public:
  virtual ~ShutdownInhibitor() = default;
  // Asks the system to wait before it shuts down until release(); `why` is
  // the user text the system may show. Holding while held changes nothing.
  virtual void hold(const std::string& why) = 0;
  // Lets a shutdown go on; nothing when nothing is held.
  virtual void release() = 0;
  // The system begins to shut down; delivered on the main thread.
  std::function<void()> onShutdown;
};

}  // namespace parlune
