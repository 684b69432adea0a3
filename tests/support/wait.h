#pragma once

// Waiting in tests: on a condition while the default main context runs (GTK,
// GIO and the application's backends answer on it), or on a condition alone.

#include <glib.h>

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
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pumpOnce();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pumpOnce();
  return done();
}

// Runs the main loop for a while.
inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

// Waits until `done` holds or `seconds` pass, without running a main loop.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace parlune::testsupport
