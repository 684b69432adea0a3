#pragma once

// The running applications as far as meeting detection needs them on Linux:
// the processes of the apps that use audio (the audio reader names each app
// and the process whose end is the app's end), each watched through a pidfd
// on the GLib main loop. When one ends, `onTerminate` reports its app and
// process id on the main thread at once, so a meeting app that quits (or is
// killed) ends its meeting where it quit.

#include <glib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/running_apps.h"

namespace parlune {

class ProcessExitWatch : public RunningApplications {
 public:
  // At most this many processes are watched at a time.
  static constexpr std::size_t maxWatched = 256;

  ProcessExitWatch() = default;
  ~ProcessExitWatch() override;
  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

  // Watches `pid` as a process of `app` (again: the app is updated). False
  // when it cannot be watched (no such process, or too many watched).
  bool watch(int32_t pid, const std::string& app);
  // The watched processes that still run.
  std::vector<RunningApp> list() const override;

 private:
  struct Watched {
    ProcessExitWatch* owner = nullptr;
    int32_t pid = 0;
    std::string app;
    int fd = -1;  // the pidfd; -1 when the kernel has none (polled instead)
    guint source = 0;
  };
  static gboolean exited(gint fd, GIOCondition, gpointer data);
  static gboolean poll(gpointer data);
  void ended(int32_t pid);

  std::map<int32_t, Watched*> watched_;
  guint poll_ = 0;  // the once-a-second check of processes without a pidfd
};

}  // namespace parlune
