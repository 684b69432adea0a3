#include "platform/linux/logind_shutdown_inhibitor.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "core/log.h"

namespace parlune {

namespace {

constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
// How long logind may take to answer Inhibit.
constexpr int inhibitTimeoutMs = 10000;

}  // namespace

LogindShutdownInhibitor::LogindShutdownInhibitor(std::string who)
    : LogindShutdownInhibitor(std::move(who), adoptObject(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr))) {}

LogindShutdownInhibitor::LogindShutdownInhibitor(std::string who, GObjectPtr<GDBusConnection> bus)
    : who_(std::move(who)), bus_(std::move(bus)), cancellable_(adoptObject(g_cancellable_new())) {
  if (!bus_) return;
  // The process's shared system bus connection: losing the bus ends no one.
  g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
  shutdownSignal_ = g_dbus_connection_signal_subscribe(
      bus_.get(), logindName, managerInterface, "PrepareForShutdown", logindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
        gboolean starting = FALSE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
        auto* inhibitor = static_cast<LogindShutdownInhibitor*>(self);
        // PrepareForShutdown(false) tells of a shutdown called off: a quit
        // that began goes on, and nothing else changes.
        if (starting && inhibitor->onShutdown) inhibitor->onShutdown();
      },
      this, nullptr);
}

LogindShutdownInhibitor::~LogindShutdownInhibitor() {
  g_cancellable_cancel(cancellable_.get());
  if (bus_ && shutdownSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), shutdownSignal_);
  if (fd_ >= 0) close(fd_);
}

void LogindShutdownInhibitor::hold(const std::string& why) {
  wanted_ = true;
  if (fd_ >= 0 || asking_) return;  // held, or the answer that holds is on its way
  if (!bus_) {
    cannotHold();
    return;
  }
  asking_ = true;
  g_dbus_connection_call_with_unix_fd_list(bus_.get(), logindName, logindPath, managerInterface, "Inhibit",
                                           g_variant_new("(ssss)", "shutdown", who_.c_str(), why.c_str(), "delay"),
                                           G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, inhibitTimeoutMs, nullptr,
                                           cancellable_.get(), &LogindShutdownInhibitor::answered, this);
}

void LogindShutdownInhibitor::release() {
  wanted_ = false;
  // An answer still on its way is closed as it arrives.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void LogindShutdownInhibitor::answered(GObject* source, GAsyncResult* result, gpointer self) {
  GUnixFDList* fds = nullptr;
  GErrorHolder error;
  GVariantPtr reply = adoptVariant(
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, error.out()));
  GObjectPtr<GUnixFDList> received = adoptObject(fds);
  // Cancelled: the inhibitor is gone (the list closes what came with the answer).
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  int fd = -1;
  if (reply && received) {
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // A close-on-exec copy: no child process keeps the inhibitor.
    if (index >= 0 && index < g_unix_fd_list_get_length(received.get())) {
      fd = g_unix_fd_list_get(received.get(), index, nullptr);
    }
  }
  static_cast<LogindShutdownInhibitor*>(self)->receive(fd);
}

void LogindShutdownInhibitor::receive(int fd) {
  asking_ = false;
  if (fd < 0) {
    if (wanted_) cannotHold();
    return;
  }
  if (!wanted_) {
    close(fd);  // the take ended while the call was on its way
    return;
  }
  fd_ = fd;
}

void LogindShutdownInhibitor::cannotHold() {
  if (toldCannot_) return;
  toldCannot_ = true;
  windowLog().log("Shutdown: the system cannot be asked to wait for an open recording");
}

}  // namespace parlune
