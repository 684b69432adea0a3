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

#include "support/child.h"
#include "support/wait.h"
#include "support/x_session.h"

namespace parlune::paneltest {

using testsupport::Child;
using testsupport::pumpFor;
using testsupport::pumpOnce;

inline bool pumpUntil(const std::function<bool()>& done, double seconds = 5) {
  return testsupport::pumpUntil(done, seconds);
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
  std::optional<std::string> run(const std::vector<std::string>& argv) const { return x_.run(argv); }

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
    if (on && compositor_.pid() <= 0) x_.startOnDisplay(compositor_, {"xcompmgr"});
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
    problem_ = x_.start({.windowManager = true});
    if (!problem_.empty()) return;
    display_ = x_.display();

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
    // GTK keeps its connection to the display until the process ends.
  }

  testsupport::XSession x_;
  Child compositor_;
  std::string display_;
  GdkDisplay* gdk_ = nullptr;
  std::string problem_;
};

}  // namespace parlune::paneltest
