#pragma once

// A stand-in system bus with logind on it, for one test: a private bus in
// the system bus's place (DBUS_SYSTEM_BUS_ADDRESS for the programs a test
// starts) and python-dbusmock's logind template owning org.freedesktop.login1.
// The test reads the inhibitors logind holds and makes logind announce a
// shutdown, over a connection of its own.

#include <gio/gio.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/session_bus.h"
#include "support/wait.h"

namespace parlune::testsupport {

// One inhibitor as logind lists it.
struct LogindInhibitor {
  std::string what, who, why, mode;
  bool operator==(const LogindInhibitor&) const = default;
};

class MockLogind {
 public:
  MockLogind() = default;
  ~MockLogind() { stop(); }
  MockLogind(const MockLogind&) = delete;
  MockLogind& operator=(const MockLogind&) = delete;

  // The system Python that carries python-dbusmock (Debian's python3-dbusmock).
  static constexpr const char* python = "/usr/bin/python3";

  // Whether python-dbusmock can run here; empty when it can, else why not.
  static std::string missing() {
    if (access(python, X_OK) != 0) return "no /usr/bin/python3";
    if (!runProgram({python, "-c", "import dbusmock"}))
      return "python3-dbusmock is not installed (run scripts/setup.sh)";
    return "";
  }

  // Starts the bus and, unless `withLogind` is false, logind on it. Empty
  // when it runs, else why not.
  std::string start(bool withLogind = true) {
    if (std::string problem = bus_.start(); !problem.empty()) return problem;
    connection_ = bus_.connect();
    if (!connection_) return "cannot connect to the private system bus";
    if (!withLogind) return "";
    std::map<std::string, std::string> env = currentEnvironment();
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus_.address();
    if (!mock_.start({python, "-m", "dbusmock", "--template", "logind"}, {.environment = env})) {
      return "python-dbusmock cannot start";
    }
    if (!waitFor([&] { return logindRuns(); }, 30)) return "the logind stand-in did not take its name";
    return "";
  }

  void stop() {
    mock_.stop();
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    bus_.stop();
  }

  // The bus's address: DBUS_SYSTEM_BUS_ADDRESS for the programs under test.
  const std::string& address() const { return bus_.address(); }
  // A new connection to the bus (owned by the caller).
  GDBusConnection* connect() const { return bus_.connect(); }

  bool logindRuns() const {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", "org.freedesktop.login1"));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // The inhibitors logind holds now; nothing when it cannot be asked.
  std::optional<std::vector<LogindInhibitor>> inhibitors() const {
    GVariant* reply = call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", nullptr);
    if (!reply) return std::nullopt;
    std::vector<LogindInhibitor> list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &iter);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    guint32 uid = 0, pid = 0;
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      list.push_back({what, who, why, mode});
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return list;
  }

  // logind announces that the system begins to shut down (or that it will not).
  bool announceShutdown(bool starting) const {
    GVariant* reply =
        call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
             g_variant_new_parsed("('org.freedesktop.login1.Manager', 'PrepareForShutdown', 'b', [<%b>])",
                                  static_cast<gboolean>(starting)));
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                 GVariant* parameters) const {
    if (!connection_) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    return g_dbus_connection_call_sync(connection_, name, path, interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  SessionBus bus_;
  Child mock_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace parlune::testsupport
