#pragma once

// Helpers for tests that run GTK or GIO code on the default main context and
// start helper programs (X servers, window managers, bus services) beside it.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace parlune::testsupport {

// Runs the default main context once without blocking.
inline void pumpOnce() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pumpOnce();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pumpOnce();
  return done();
}

// Ends a spawned child: SIGTERM, up to 2 seconds to go, then SIGKILL; reaps it.
inline void endChild(GPid& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    g_spawn_close_pid(pid);
  }
  pid = 0;
}

}  // namespace parlune::testsupport
