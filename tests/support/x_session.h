#pragma once

// A private X display for a test: its own Xvfb, and a window manager
// (openbox) when the test needs keep-above, a work area and focus as on a
// desktop. Ended with the object.

#include <string>
#include <vector>

#include "support/child.h"

namespace parlune::testsupport {

// `text` as a regular expression that matches only itself (for xdotool's
// window name search).
inline std::string regexQuoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

struct XOptions {
  std::string screen = "1280x800x24";  // width x height x depth
  bool windowManager = false;
};

class XSession {
 public:
  XSession() = default;
  ~XSession() { stop(); }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Empty when the display runs (with its window manager when asked); else why not.
  std::string start(const XOptions& options = {}) {
    stop();
    if (!x_.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-br", "-noreset", "-screen", "0", options.screen},
                  {.pipeOutput = true})) {
      return "Xvfb cannot run";
    }
    const std::optional<std::string> number = firstLine(x_.out(), 15);
    if (!number || number->empty()) return "Xvfb gave no display";
    display_ = ":" + *number;
    if (!options.windowManager) return "";
    std::map<std::string, std::string> env = currentEnvironment();
    env["DISPLAY"] = display_;
    env.erase("SESSION_MANAGER");  // openbox must not look for a session manager
    if (!wm_.start({"openbox", "--sm-disable"}, {.environment = env})) return "openbox cannot run";
    const bool ready = waitFor(
        [&] {
          const std::optional<std::string> out = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
          return out && out->find("window id") != std::string::npos;
        },
        15);
    return ready ? "" : "openbox did not come up";
  }

  const std::string& display() const { return display_; }

  // Runs an X tool against this display; its standard output, or nothing when it failed.
  std::optional<std::string> run(const std::vector<std::string>& argv) const {
    std::map<std::string, std::string> env = currentEnvironment();
    env["DISPLAY"] = display_;
    return runProgram(argv, {.environment = env});
  }

  // Starts a program on this display beside the session (a compositor, say);
  // ended with the session unless the caller stops it first.
  bool startOnDisplay(Child& child, const std::vector<std::string>& argv) const {
    std::map<std::string, std::string> env = currentEnvironment();
    env["DISPLAY"] = display_;
    return child.start(argv, {.environment = env});
  }

  void stop() {
    wm_.stop();
    x_.stop();
    display_.clear();
  }

 private:
  Child x_;
  Child wm_;
  std::string display_;
};

}  // namespace parlune::testsupport
