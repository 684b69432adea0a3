/*
 * Keeps one heap-allocated record per watched process and reports each end that it notices through
 * onTerminate. A process with a pidfd has its own GLib source, which fires when the descriptor
 * becomes readable; those without one share a single timer that looks into /proc. Both paths meet
 * in ended(), which takes the record out of the map, releases it and then calls out.
 */
#include "platform/linux/process_exit_watch.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace parlune {

namespace {

int openPidfd(int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Without a pidfd: a process that is gone or a zombie has ended.
bool running(int32_t pid) {
  // Signal 0 only tests for existence; EPERM means that the process exists but belongs to someone
  // else.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The short name may itself hold a parenthesis, so the last one closes it: in "42 (a) b) Z 1"
  // the state letter is two places further on.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

}  // namespace

ProcessExitWatch::~ProcessExitWatch() {
  if (poll_) g_source_remove(poll_);
  for (auto& [pid, w] : watched_) {
    if (w->source) g_source_remove(w->source);
    if (w->fd >= 0) ::close(w->fd);
    delete w;
  }
}

bool ProcessExitWatch::watch(int32_t pid, const std::string& app) {
  if (pid <= 0) return false;
  if (auto it = watched_.find(pid); it != watched_.end()) {
    it->second->app = app;
    return true;
  }
  if (watched_.size() >= maxWatched) return false;
  const int fd = openPidfd(pid);
  if (fd < 0 && errno == ESRCH) return false;
  auto* w = new Watched{this, pid, app, fd, 0};
  if (fd >= 0) {
    // A pidfd is opened close-on-exec.
    w->source = g_unix_fd_add(fd, G_IO_IN, &ProcessExitWatch::exited, w);
  } else {
    if (!running(pid)) {
      delete w;
      return false;
    }
    if (!poll_) poll_ = g_timeout_add_seconds(1, &ProcessExitWatch::poll, this);
  }
  watched_[pid] = w;
  return true;
}

std::vector<RunningApp> ProcessExitWatch::list() const {
  std::vector<RunningApp> out;
  for (const auto& [pid, w] : watched_) out.push_back(RunningApp{w->app, pid, false});
  return out;
}

gboolean ProcessExitWatch::exited(gint, GIOCondition, gpointer data) {
  auto* w = static_cast<Watched*>(data);
  // Clearing this keeps ended() from removing the source now being dispatched. ended() also frees
  // w.
  w->source = 0;  // removed by returning G_SOURCE_REMOVE
  w->owner->ended(w->pid);
  return G_SOURCE_REMOVE;
}

gboolean ProcessExitWatch::poll(gpointer data) {
  auto* self = static_cast<ProcessExitWatch*>(data);
  // The ends are collected first because ended() erases from the map walked here.
  std::vector<int32_t> gone;
  for (const auto& [pid, w] : self->watched_) {
    if (w->fd < 0 && !running(pid)) gone.push_back(pid);
  }
  for (int32_t pid : gone) self->ended(pid);
  for (const auto& [pid, w] : self->watched_) {
    if (w->fd < 0) return G_SOURCE_CONTINUE;
  }
  self->poll_ = 0;
  return G_SOURCE_REMOVE;
}

void ProcessExitWatch::ended(int32_t pid) {
  auto it = watched_.find(pid);
  if (it == watched_.end()) return;
  Watched* w = it->second;
  // The entry goes before the callback runs, so onTerminate may call watch() or list() and finds
  // the process already gone.
  watched_.erase(it);
  if (w->source) g_source_remove(w->source);
  if (w->fd >= 0) ::close(w->fd);
  const std::string app = w->app;
  delete w;
  if (onTerminate) onTerminate(app, pid);
}

}  // namespace parlune
