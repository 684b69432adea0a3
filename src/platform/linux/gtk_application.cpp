/*
 * Implements the application's desktop services on GTK and GIO: ending the main loop, dialogs,
 * opening URLs, and sleep and network events. Dialogs return at once and answer later through a
 * heap-allocated callback that the response handler frees. Services without a backend hand out
 * objects that do nothing, so callers get a usable pointer and not null. The system events object
 * forwards D-Bus and network signals to callbacks its owner sets, and detaches from both sources
 * when destroyed.
 */
#include "platform/linux/gtk_application.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/json.h"
#include "platform/linux/glib_handles.h"

namespace parlune {

// A hidden main window stays hidden: only one already visible is brought forward.
void GtkApplicationObject::activate() {
  if (mainWindow && gtk_widget_get_visible(GTK_WIDGET(mainWindow))) gtk_window_present(mainWindow);
}

void GtkApplicationObject::showAbout(const std::string& version) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Parlune");
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), version.c_str());
  if (mainWindow) gtk_window_set_transient_for(GTK_WINDOW(about), mainWindow);
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void GtkApplicationObject::terminate() {
  if (loop_) g_main_loop_quit(loop_);
}

namespace {
struct AlertAnswer {
  std::function<void(int)> done;
};
// Runs once per dialog, since it destroys the dialog, and takes back ownership of the answer. The
// dialog goes before the callback runs, so the callback may show another alert. GTK's own
// responses, such as closing the window, are negative and are reported as -1.
void onAlertResponse(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<AlertAnswer> answer(static_cast<AlertAnswer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer->done) answer->done(response >= 0 ? response : -1);
}
}  // namespace

void GtkAlerts::show(const AlertRequest& alert, std::function<void(int chosen)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             alert.message.c_str());
  // The headline names the window too, as the desktop's window lists show it.
  gtk_window_set_title(GTK_WINDOW(dialog), alert.message.c_str());
  if (!alert.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.detail.c_str());
  }
  // Each button's response id is its index, so the handler can pass the id straight on as the
  // chosen button.
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  }
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(onAlertResponse), new AlertAnswer{std::move(done)});
  gtk_window_present(GTK_WINDOW(dialog));
}

bool GioUrlOpener::open(const Url& url) {
  return g_app_info_launch_default_for_uri(url.string().c_str(), nullptr, nullptr);
}

namespace {

// Works on the original characters one by one, so the ampersands it adds are not escaped again:
// a&"b" becomes a&amp;&quot;b&quot;.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

bool GioUrlOpener::openSecretInBrowser(const Url& url) {
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime || !*runtime) return false;
  const std::string base = std::string(runtime) + "/parlune-desktop";
  const std::string folder = base + "/open";
  // The outer folder comes first because the inner one is created in it. An existing entry is
  // accepted only if it is a real directory of this user; lstat makes a symbolic link fail that
  // test. A folder with mode 0755 has the bits 0055 open to others and is set back to 0700.
  for (const std::string& dir : {base, folder}) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
    if ((info.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  }
  char name[] = "launch-XXXXXX.html";
  std::string path = folder + "/" + name;
  // The 5 is the length of ".html", which must follow the X's. mkstemps writes the final name into
  // `path` itself, so the later launch and unlink use the real file.
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  // The URL is written as JSON text inside the script: no character of it
  // can end the script or the string.
  const std::string target = Json(url.string()).dump();
  std::string jsonForScript;
  for (char c : target) {
    if (c == '<')
      jsonForScript += "\\u003c";
    else if (c == '>')
      jsonForScript += "\\u003e";
    else if (c == '&')
      jsonForScript += "\\u0026";
    else
      jsonForScript += c;
  }
  const std::string page =
      "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
      "<title>Opening Parlune</title><script>location.replace(" +
      jsonForScript + ");</script><noscript><meta http-equiv=\"refresh\" content=\"0;url=" + htmlEscaped(url.string()) +
      "\"></noscript>\n";
  // A short write counts as a failure, and the incomplete page is removed at once.
  const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return false;
  }
  // The handler is looked up by the URL's scheme, not by the file's type, which could lead to an
  // editor. If that scheme has none, the https handler is used.
  GAppInfo* browser = g_app_info_get_default_for_uri_scheme(url.scheme().c_str());
  if (!browser) browser = g_app_info_get_default_for_uri_scheme("https");
  bool opened = false;
  if (browser) {
    GFile* file = g_file_new_for_path(path.c_str());
    GList* files = g_list_append(nullptr, file);
    opened = g_app_info_launch(browser, files, nullptr, nullptr);
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(browser);
  }
  // The path is copied to the heap because the timer outlives this call; the destroy callback
  // frees it. A launched browser gets 60 seconds to read the page, while after a failed launch the
  // delay is zero.
  auto* remove = new std::string(path);
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, opened ? 60 : 0,
      [](gpointer data) -> gboolean {
        unlink(static_cast<std::string*>(data)->c_str());
        return G_SOURCE_REMOVE;
      },
      remove, [](gpointer data) { delete static_cast<std::string*>(data); });
  return opened;
}

namespace {
class PlainNudgePanel : public NudgePanel {
 public:
  void orderFront(bool) override {}
  void setBanner(bool, bool) override {}
  void close() override {}
};
class PlainActivityToken : public ActivityToken {};
}  // namespace

std::unique_ptr<NudgePanel> PlainNudgePanels::make(const NudgePanelContent&, NudgePanelActions) {
  return std::make_unique<PlainNudgePanel>();
}

void PlainMicrophonePermission::request(std::function<void(bool granted)> done) {
  // The answer is posted, so `done` runs on a later main-loop turn and not inside this call.
  postToMainLoop([done = std::move(done)] {
    if (done) done(true);
  });
}

PlainSystemEvents::PlainSystemEvents() {
  system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  // Without a system bus there is no subscription, and onWake is simply not called.
  if (!system_) return;
  sleepSignal_ = g_dbus_connection_signal_subscribe(
      system_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
        // Starts as TRUE so that a signal with unexpected parameters is not taken for a wake-up;
        // logind sends true before sleep and false after it.
        gboolean starting = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
        auto* events = static_cast<PlainSystemEvents*>(self);
        if (!starting && events->onWake) events->onWake();
      },
      this, nullptr);
}

PlainSystemEvents::~PlainSystemEvents() {
  if (system_ && sleepSignal_ != 0) g_dbus_connection_signal_unsubscribe(system_, sleepSignal_);
  if (system_) g_object_unref(system_);
  // The network monitor is a shared object that outlives this one, so its handler must be taken
  // off here. Nothing happens if monitoring was not started.
  g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
}

void PlainSystemEvents::startNetworkMonitor() {
  // Every usable network path reloads a page that is waiting for one.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                     auto* events = static_cast<PlainSystemEvents*>(self);
                     if (available && events->onNetworkSatisfied) events->onNetworkSatisfied();
                   }),
                   this);
  // A network that is already up is reported at once, inside this call, so onNetworkSatisfied has
  // to be set beforehand to hear it.
  if (g_network_monitor_get_network_available(monitor) && onNetworkSatisfied) onNetworkSatisfied();
}

std::unique_ptr<ActivityToken> PlainSystemActivity::begin(const std::string&) {
  return std::make_unique<PlainActivityToken>();
}

}  // namespace parlune
