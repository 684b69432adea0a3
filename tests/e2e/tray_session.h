#pragma once

// A private desktop session for one tray test process: its own D-Bus
// session bus, an X server when none is given, and helpers to run the main
// loop and call over the bus while the tray answers on the same loop.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/session_bus.h"
#include "support/wait.h"
#include "support/x_session.h"

namespace parlune::traytest {

using testsupport::Child;
using testsupport::firstLine;
using testsupport::pumpOnce;
using testsupport::readLine;

inline bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
  return testsupport::pumpUntil(done, seconds);
}

// The bus and the display of this test process, started on first use and
// ended with the process (GLib keeps one session bus connection per process).
struct SharedSession {
  testsupport::SessionBus bus;
  testsupport::XSession x;
  std::string address;
  std::string problem;  // why the session could not start; empty when it did

  static SharedSession& get() {
    static SharedSession session;
    return session;
  }

 private:
  SharedSession() {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    problem = bus.start();
    if (!problem.empty()) return;
    address = bus.address();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
      problem = x.start({.screen = "800x600x24"});
      if (!problem.empty()) return;
      setenv("DISPLAY", x.display().c_str(), 1);
    }
    if (!gtk_init_check(nullptr, nullptr)) problem = "GTK cannot open the display";
  }
};

class TraySession : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedSession& session = SharedSession::get();
    ASSERT_TRUE(session.problem.empty()) << session.problem;
    address_ = session.address;
    GError* error = nullptr;
    peer_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(peer_) << (error ? error->message : "");
  }

  void TearDown() override {
    pumpOnce();
    if (peer_) {
      g_dbus_connection_close_sync(peer_, nullptr, nullptr);
      g_object_unref(peer_);
    }
    peer_ = nullptr;
  }

  // A call from a second connection, answered while the main loop runs
  // (the tray answers on this process's own loop). Nothing on error or
  // time-out; the reply is owned by the caller.
  GVariant* call(const std::string& bus, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } pending;
    g_dbus_connection_call(
        peer_, bus.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            p->error = error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    pumpUntil([&] { return pending.done; }, 6);
    EXPECT_TRUE(pending.done && pending.reply) << method << ": " << pending.error;
    return pending.reply;
  }

  std::string address_;
  GDBusConnection* peer_ = nullptr;
};

}  // namespace parlune::traytest
