/*
 * Keeps the application's start-at-login registration in one of two ways, fixed at construction by
 * the sandbox flag. Outside a sandbox the desktop entry file is the whole state: registering
 * writes it, unregistering deletes it, and the status is read from it afresh. Inside one, a
 * request goes out over the session bus and returns at once; a later signal updates the remembered
 * status and then calls onChange. The request and its answer share the last asked direction and a
 * single signal subscription.
 */
#include "platform/linux/xdg_login_items.h"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "install/login_item_rules.h"

namespace parlune {

namespace {

bool programExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Nothing when the file cannot be read, which stays distinct from an empty file's empty text.
std::optional<std::string> readText(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

std::string autostartFolder() { return std::string(g_get_user_config_dir()) + "/autostart"; }

// Desktop entries of the desktops' startup-applications settings, most
// specific first.
constexpr const char* startupSettings[] = {
    "gnome-session-properties.desktop", "mate-session-properties.desktop",
    "xfce-session-settings.desktop",    "kcm_autostart.desktop",
    "lxqt-config-session.desktop",      "org.gnome.tweaks.desktop",
};

}  // namespace

XdgLoginItems::XdgLoginItems(std::string appID, std::string program, bool sandboxed)
    : appID_(std::move(appID)), program_(std::move(program)), sandboxed_(sandboxed) {}

// The signal handler holds a bare pointer to this object, so the subscription has to end here,
// while the connection it belongs to is still referenced.
XdgLoginItems::~XdgLoginItems() {
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
}

bool XdgLoginItems::runsInSandbox() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

std::string XdgLoginItems::entryPath() const { return autostartFolder() + "/" + appID_ + ".desktop"; }

// Outside a sandbox nothing is cached, so an entry edited or removed by another program shows at
// the next call.
LoginItemStatus XdgLoginItems::status() {
  if (sandboxed_) return portalStatus_;
  return autostartEntryStatus(readText(entryPath()), program_, programExists);
}

void XdgLoginItems::registerItem() {
  if (sandboxed_) {
    askPortal(true);
    return;
  }
  // An existing folder also counts as success; 0700 applies just to folders created here.
  if (g_mkdir_with_parents(autostartFolder().c_str(), 0700) != 0) return;
  const std::string text = autostartEntryText(program_);
  // Written beside the entry and renamed over it: a reader sees the old
  // entry or the new one, never half of one.
  g_file_set_contents_full(entryPath().c_str(), text.c_str(), static_cast<gssize>(text.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr);
}

void XdgLoginItems::unregisterItem() {
  if (sandboxed_) {
    askPortal(false);
    return;
  }
  // A missing entry makes this fail without effect, so unregistering twice ends in the same state.
  unlink(entryPath().c_str());
}

// Tries the listed settings programs in order; one that is not installed or does not launch passes
// the turn to the next, and the autostart folder itself is the last resort.
void XdgLoginItems::openSettings() {
  for (const char* id : startupSettings) {
    GDesktopAppInfo* info = g_desktop_app_info_new(id);
    if (!info) continue;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
    g_object_unref(info);
    if (launched) return;
  }
  // The folder may not exist before the first registration, and the file manager needs something
  // to open.
  g_mkdir_with_parents(autostartFolder().c_str(), 0700);
  gchar* uri = g_filename_to_uri(autostartFolder().c_str(), nullptr, nullptr);
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

void XdgLoginItems::askPortal(bool autostart) {
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  static std::atomic<unsigned> counter{0};
  const std::string token = "parlune_login_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  // The request's object path is known before the call, so the answer cannot be missed.
  std::string sender = g_dbus_connection_get_unique_name(bus_) ? g_dbus_connection_get_unique_name(bus_) + 1 : "";
  // The request path takes the unique name without its colon and with underscores for dots:
  // ":1.42" becomes "1_42".
  for (auto& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // Dropping the earlier subscription means only the latest request can change the status.
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer self) {
        guint32 response = 2;
        GVariant* results = nullptr;
        // The "@" format hands over a new reference to the dictionary, hence the unref after the
        // handler.
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        static_cast<XdgLoginItems*>(self)->portalAnswered(response, results);
        if (results) g_variant_unref(results);
      },
      this, nullptr);
  // Kept for portalAnswered, which reads the answer differently for switching on and switching
  // off.
  askedAutostart_ = autostart;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "reason",
                        g_variant_new_string("Parlune notices your calls when it starts at login."));
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(autostart));
  const gchar* commandline[] = {program_.c_str(), nullptr};
  g_variant_builder_add(&options, "{sv}", "commandline", g_variant_new_strv(commandline, -1));
  // No reply callback is given: the outcome comes through the Response signal alone. Building the
  // parameters consumes the options builder, so it needs no clearing.
  g_dbus_connection_call(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Background", "RequestBackground",
                         g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

// A missing "autostart" result counts as false. After asking for true, response 0 with autostart
// true gives enabled, while response 1 gives requiresApproval; after asking for false, every
// answer gives notRegistered.
void XdgLoginItems::portalAnswered(guint32 response, GVariant* results) {
  gboolean autostart = FALSE;
  if (results) g_variant_lookup(results, "autostart", "b", &autostart);
  if (!askedAutostart_) {
    portalStatus_ = LoginItemStatus::notRegistered;
  } else if (response == 0 && autostart) {
    portalStatus_ = LoginItemStatus::enabled;
  } else {
    // Asked for, and the user has to allow it in the desktop's settings.
    portalStatus_ = LoginItemStatus::requiresApproval;
  }
  // Called after the status is stored, so a listener that calls status() sees the new value.
  if (onChange) onChange();
}

}  // namespace parlune
