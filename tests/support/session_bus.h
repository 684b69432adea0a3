#pragma once

// A private D-Bus session bus for a test. Its configuration names no service
// folders, so nothing is started on it by activation (a notification server
// installed on the machine stays out unless the test starts one).

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child.h"

namespace parlune::testsupport {

class SessionBus {
 public:
  SessionBus() = default;
  ~SessionBus() { stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the bus runs; else why not.
  std::string start() {
    stop();
    char* made = g_dir_make_tmp("parlune-bus-XXXXXX", nullptr);
    if (!made) return "no temporary folder";
    folder_ = made;
    g_free(made);
    const std::string config = folder_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder_
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!daemon_.start({"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file", config},
                       {.pipeOutput = true})) {
      return "dbus-daemon cannot run here";
    }
    const std::optional<std::string> line = firstLine(daemon_.out(), 15);
    if (!line || line->empty()) return "the private bus gave no address";
    address_ = *line;
    return "";
  }

  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }

  // A new connection of the test's own to this bus (owned by the caller).
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  void stop() {
    daemon_.stop();
    address_.clear();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
    folder_.clear();
  }

 private:
  Child daemon_;
  std::string address_;
  std::string folder_;
};

}  // namespace parlune::testsupport
