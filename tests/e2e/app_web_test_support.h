#pragma once

// In-process pieces for the web view tests: GTK on the test's display, a
// small page server on the loopback address, and main-loop spinning.

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait.h"

namespace parlune::testing {

// GTK on the display the test runs under; false without one.
inline bool gtkReady() {
  static const bool ready = [] {
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) return false;
    return static_cast<bool>(gtk_init_check(nullptr, nullptr));
  }();
  return ready;
}

using testsupport::pumpFor;
using testsupport::pumpUntil;

// A real click (through the X server, with xdotool) in the middle of a
// mapped widget.
inline bool clickWidget(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !gtk_widget_get_mapped(widget)) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  x += box.x + box.width / 2;
  y += box.y + box.height / 2;
  const std::string command = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  gchar* out = nullptr;
  gint status = 1;
  const bool ran = g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
  g_free(out);
  return ran && status == 0;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves the test pages on 127.0.0.1 at a free port. "{{NAME}}" in a page is
// replaced from `values`. "/slow" never answers.
class PageServer {
 public:
  PageServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (error) g_error_free(error);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) {
      char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      origin = text;
      g_free(text);
      if (!origin.empty() && origin.back() == '/') origin.pop_back();
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin;  // "http://127.0.0.1:<port>"
  std::map<std::string, std::string> values;
  // Every path asked for, in order (pages that do not exist included).
  std::vector<std::string> requested;
  bool wasAsked(const std::string& path) const {
    for (const std::string& p : requested) {
      if (p == path) return true;
    }
    return false;
  }
  std::string folder = std::string(PARLUNE_SOURCE_DIR) + "/tests/e2e/pages";

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    const std::string name = path;
    self->requested.push_back(name);
    if (name == "/slow") {
      soup_server_message_pause(message);  // never answered
      return;
    }
    std::string text = readText(self->folder + name);
    if (text.empty()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    for (const auto& [key, value] : self->values) {
      const std::string mark = "{{" + key + "}}";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), value);
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
  }
  SoupServer* server_ = nullptr;
};

}  // namespace parlune::testing
