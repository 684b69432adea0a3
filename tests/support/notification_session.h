#pragma once

// A private session bus for one test process, with no service files (so no
// notification server starts by itself), and a real notification server,
// dunst, started on it by the test. Every notification dunst receives is
// written by a dunst rule to a record file: "<summary>\t<body>\t<desktop entry>"
// per line. GLib keeps one session bus connection per process, so the bus is
// started once per process and ended with it; dunst is started and ended by
// each test.

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/session_bus.h"
#include "support/wait.h"

namespace parlune::testsupport {

inline std::string textOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class NotificationBus {
 public:
  // The process's bus, started on first use. Sets DBUS_SESSION_BUS_ADDRESS.
  static NotificationBus& get() {
    static NotificationBus bus;
    return bus;
  }

  std::string problem;  // empty when the bus runs
  std::string address;
  std::string folder;

  // Whether a name has an owner on the bus, asked over a connection of the test's own.
  bool hasOwner(const std::string& name) const {
    if (!peer_) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        peer_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

 private:
  NotificationBus() {
    problem = bus_.start();
    if (!problem.empty()) return;
    address = bus_.address();
    folder = bus_.folder();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    peer_ = bus_.connect();
    // The process's own connection must not end the process when the bus goes first at exit.
    // It is held for the life of the process so that every user shares it.
    own_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (own_) g_dbus_connection_set_exit_on_close(own_, FALSE);
  }
  ~NotificationBus() {
    if (peer_) g_object_unref(peer_);
    if (own_) g_object_unref(own_);
  }

  SessionBus bus_;
  GDBusConnection* peer_ = nullptr;
  GDBusConnection* own_ = nullptr;
};

// dunst on the process's bus, drawing on the test's display.
class NotificationServer {
 public:
  NotificationServer() = default;
  ~NotificationServer() { stop(); }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Empty when dunst runs and owns the notification name; else why not.
  std::string start() {
    NotificationBus& bus = NotificationBus::get();
    if (!bus.problem.empty()) return bus.problem;
    static int started = 0;
    record = bus.folder + "/received-" + std::to_string(++started) + ".txt";
    const std::string script = bus.folder + "/record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\t%s\\t%s\\n' \"$DUNST_SUMMARY\" \"$DUNST_BODY\" "
                             "\"$DUNST_DESKTOP_ENTRY\" >> \"$PARLUNE_RECORD\"\n";
    chmod(script.c_str(), 0755);
    const std::string config = bus.folder + "/dunstrc";
    std::ofstream(config) << "[global]\n    markup = full\n    follow = none\n    always_run_script = true\n"
                             "[record]\n    summary = \"*\"\n    script = "
                          << script << "\n";
    setenv("PARLUNE_RECORD", record.c_str(), 1);
    if (!dunst_.start({"dunst", "-config", config})) return "dunst is not installed (run scripts/setup.sh)";
    if (!pumpUntil([&] { return bus.hasOwner("org.freedesktop.Notifications"); }, 20)) return "dunst did not start";
    return "";
  }

  void stop() {
    if (dunst_.pid() <= 0) return;
    dunst_.stop();
    pumpUntil([] { return !NotificationBus::get().hasOwner("org.freedesktop.Notifications"); }, 5);
  }

  // Lines of what dunst received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::istringstream text(textOf(record));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // The user clicks the newest notification (dunst's own command line).
  bool clickNewest() const { return runProgram({"dunstctl", "action", "0"}).has_value(); }

  std::string record;

 private:
  Child dunst_;
};

}  // namespace parlune::testsupport
