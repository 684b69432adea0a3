#pragma once

// The shutdown held back through logind on the system bus: while held, a
// "delay" inhibitor for "shutdown" (logind's descriptor, kept open);
// PrepareForShutdown(true) is the shutdown. Without a system bus or logind
// nothing is held, and that is logged once.

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_handles.h"
#include "platform/shutdown_inhibitor.h"

namespace parlune {

class LogindShutdownInhibitor : public ShutdownInhibitor {
 public:
  // On the system bus; `who` names the application in logind's list of inhibitors.
  explicit LogindShutdownInhibitor(std::string who);
  // On this bus connection (none: nothing can be held).
  LogindShutdownInhibitor(std::string who, GObjectPtr<GDBusConnection> bus);
  ~LogindShutdownInhibitor() override;
  LogindShutdownInhibitor(const LogindShutdownInhibitor&) = delete;
  LogindShutdownInhibitor& operator=(const LogindShutdownInhibitor&) = delete;

  void hold(const std::string& why) override;
  void release() override;

  // Whether logind granted the hold that is wanted now (its descriptor is open).
  bool granted() const { return fd_ >= 0; }
  // A call to logind is on its way.
  bool asking() const { return asking_; }

 private:
  static void answered(GObject* source, GAsyncResult* result, gpointer self);
  void receive(int fd);
  void cannotHold();

  std::string who_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  guint shutdownSignal_ = 0;
  bool wanted_ = false;
  bool asking_ = false;
  bool toldCannot_ = false;
  int fd_ = -1;
};

}  // namespace parlune
