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

#include "support/main_loop_child.h"

namespace parlune::traytest {

// A child process with its standard input and output on pipes.
struct Child {
  GPid pid = 0;
  int in = -1;
  int out = -1;

  bool start(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    const gboolean ok = g_spawn_async_with_pipes(
        nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
        nullptr, nullptr, &pid, &in, &out, nullptr, &error);
    if (error) g_error_free(error);
    return ok;
  }

  void stop() {
    if (in >= 0) close(in);
    in = -1;
    testsupport::endChild(pid);
    if (out >= 0) close(out);
    out = -1;
  }

  ~Child() { stop(); }
};

using testsupport::pumpOnce;

inline bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
  return testsupport::pumpUntil(done, seconds);
}

// The next line a child writes, while the main loop keeps running.
inline std::optional<std::string> readLine(int fd, std::string& buffer, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    const std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    pumpOnce();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char chunk[256];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

inline std::optional<std::string> firstLine(int fd, double seconds = 10) {
  std::string buffer;
  return readLine(fd, buffer, seconds);
}

// The bus and the display of this test process, started on first use and
// ended with the process (GLib keeps one session bus connection per process).
struct SharedSession {
  Child bus;
  Child x;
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
    if (!bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"})) {
      problem = "dbus-daemon cannot run here";
      return;
    }
    const std::optional<std::string> line = firstLine(bus.out);
    if (!line || line->empty()) {
      problem = "the private bus gave no address";
      return;
    }
    address = *line;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
      if (!x.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"})) {
        problem = "Xvfb cannot run";
        return;
      }
      const std::optional<std::string> number = firstLine(x.out);
      if (!number || number->empty()) {
        problem = "Xvfb gave no display";
        return;
      }
      setenv("DISPLAY", (":" + *number).c_str(), 1);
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
