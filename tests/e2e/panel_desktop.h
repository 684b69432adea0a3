#pragma once

// A private X desktop for the nudge panel tests of one process: its own Xvfb
// (1280 × 800, black root) with openbox as window manager, so that
// keep-above, the work area and focus behave as on a desktop. Started on
// first use, ended with the process. Helpers run the main loop, run X tools
// against the display and take screenshots.

#include <gdk/gdkx.h>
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

namespace parlune::paneltest {

struct PanelChild {
  GPid pid = 0;
  int out = -1;

  bool start(const std::vector<std::string>& argv, gchar** envp = nullptr, bool pipeOut = false) {
    std::vector<gchar*> args;
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                 (pipeOut ? 0 : int(G_SPAWN_STDOUT_TO_DEV_NULL)) | G_SPAWN_STDERR_TO_DEV_NULL);
    return g_spawn_async_with_pipes(nullptr, args.data(), envp, flags, nullptr, nullptr, &pid, nullptr,
                                    pipeOut ? &out : nullptr, nullptr, nullptr);
  }

  void stop() {
    testsupport::endChild(pid);
    if (out >= 0) close(out);
    out = -1;
  }

  ~PanelChild() { stop(); }
};

using testsupport::pumpOnce;

inline bool pumpUntil(const std::function<bool()>& done, double seconds = 5) {
  return testsupport::pumpUntil(done, seconds);
}

inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

class PanelDesktop {
 public:
  static PanelDesktop& get() {
    static PanelDesktop desktop;
    return desktop;
  }

  const std::string& problem() const { return problem_; }
  const std::string& display() const { return display_; }
  GdkDisplay* gdkDisplay() const { return gdk_; }

  // Runs an X tool against this display; its standard output, or nothing
  // when it failed.
  std::optional<std::string> run(std::vector<std::string> argv) const {
    std::vector<gchar*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gchar** envp = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
    gchar* out = nullptr;
    gint status = 0;
    const gboolean ok = g_spawn_sync(nullptr, args.data(), envp,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, &out, nullptr, &status, nullptr);
    g_strfreev(envp);
    std::optional<std::string> result;
    if (ok && g_spawn_check_wait_status(status, nullptr)) result = out ? out : "";
    g_free(out);
    return result;
  }

  // The window that has the keyboard focus, as xdotool sees it.
  std::optional<unsigned long> focusedWindow() const {
    const std::optional<std::string> out = run({"xdotool", "getwindowfocus"});
    if (!out || out->empty()) return std::nullopt;
    return std::stoul(*out);
  }

  void movePointer(int x, int y) const { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

  // Starts or stops a compositing manager (xcompmgr); true once GDK sees
  // the screen as composited, or no longer composited.
  bool setCompositing(bool on) {
    GdkScreen* screen = gdk_display_get_default_screen(gdk_);
    if (on && !compositor_.pid) {
      gchar** envp = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
      compositor_.start({"xcompmgr"}, envp);
      g_strfreev(envp);
    }
    if (!on) compositor_.stop();
    return pumpUntil([&] { return bool(gdk_screen_is_composited(screen)) == on; });
  }

  // What the screen shows in the rectangle, as an RGB image.
  GdkPixbuf* screenshot(int x, int y, int width, int height) const {
    gdk_display_sync(gdk_);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(gdk_));
    return gdk_pixbuf_get_from_window(root, x, y, width, height);
  }

 private:
  PanelDesktop() {
    setenv("NO_AT_BRIDGE", "1", 1);
    gdk_set_allowed_backends("x11");
    if (!x_.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-br", "-noreset", "-screen", "0", "1280x800x24"},
                  nullptr, true)) {
      problem_ = "Xvfb cannot run";
      return;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{x_.out, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char chunk[64];
        const ssize_t n = read(x_.out, chunk, sizeof chunk);
        if (n <= 0) break;
        number.append(chunk, static_cast<std::size_t>(n));
      }
    }
    if (number.find('\n') == std::string::npos) {
      problem_ = "Xvfb gave no display";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));

    gchar** envp = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
    // openbox must not find the session's configuration or a session manager.
    envp = g_environ_unsetenv(envp, "SESSION_MANAGER");
    const bool wmStarted = wm_.start({"openbox", "--sm-disable"}, envp);
    g_strfreev(envp);
    if (!wmStarted) {
      problem_ = "openbox cannot run";
      return;
    }
    bool wmReady = false;
    for (int i = 0; i < 200 && !wmReady; ++i) {
      const std::optional<std::string> out = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      wmReady = out && out->find("window id") != std::string::npos;
      if (!wmReady) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!wmReady) {
      problem_ = "openbox did not come up";
      return;
    }

    if (!gdk_display_get_default()) {
      setenv("DISPLAY", display_.c_str(), 1);
      if (!gtk_init_check(nullptr, nullptr)) {
        problem_ = "GTK cannot open the display";
        return;
      }
      gdk_ = gdk_display_get_default();
    } else {
      // GTK already runs on another display in this process: open ours beside it.
      gdk_ = gdk_display_open(display_.c_str());
      if (!gdk_) {
        problem_ = "GDK cannot open the display";
        return;
      }
      gdk_display_manager_set_default_display(gdk_display_manager_get(), gdk_);
    }
    // A plain, known theme and font for the screenshots.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-font-name", "DejaVu Sans 10",
                 "gtk-application-prefer-dark-theme", FALSE, nullptr);
    movePointer(640, 400);
  }

  ~PanelDesktop() {
    compositor_.stop();
    wm_.stop();
    // GTK keeps its connection to the display until the process ends.
  }

  PanelChild x_;
  PanelChild wm_;
  PanelChild compositor_;
  std::string display_;
  GdkDisplay* gdk_ = nullptr;
  std::string problem_;
};

}  // namespace parlune::paneltest
