/*
 * Shows desktop notifications through libnotify and finds out whether they can appear at all. A
 * permission read is a chain of asynchronous bus calls: the session bus first, then the
 * notification server's capabilities or, in a sandbox, the portal's version, ending in finishRead.
 * The capabilities also set bodyMarkup_ and actions_, which post consults, so a post made before
 * any read works with their initial values. `shown_` maps each notification on display to its
 * identifier and owns a reference to it; clicks and closings look up their entry there.
 */
#include "platform/linux/desktop_notifications.h"

#include <libnotify/notify.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/log.h"
#include "platform/linux/glib_handles.h"

namespace parlune {

namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* gnomeSwitchSchema = "org.gnome.desktop.notifications.application";
// A server started on demand by the bus gets this long to answer.
constexpr int answerTimeoutMs = 10000;

}  // namespace

// Travels as the user data of one read. Each callback takes it into a unique_ptr and either hands
// it to the next call with release() or frees it on return, so it has one owner at a time.
struct DesktopNotifications::PendingRead {
  DesktopNotifications* self;
  std::function<void(NotificationPermission)> done;
};

DesktopNotifications::DesktopNotifications(std::string appId, std::string appName)
    : appId_(std::move(appId)), appName_(std::move(appName)), cancellable_(g_cancellable_new()) {}

DesktopNotifications::~DesktopNotifications() {
  // Pending calls still report back after this object is gone, but with a cancelled error; the
  // callbacks then leave `self` alone and merely free their PendingRead.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // The handlers carry `this` as their data, so they are disconnected first: another reference
  // could keep the notification alive and emitting.
  for (const auto& [notification, identifier] : shown_) {
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
  }
  if (initialised_) notify_uninit();
}

bool DesktopNotifications::sandboxed() {
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || std::getenv("SNAP") != nullptr;
}

void DesktopNotifications::readPermission(std::function<void(NotificationPermission)> done) {
  auto* read = new PendingRead{this, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, onBus, read);
}

void DesktopNotifications::onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelling happens in the destructor, so `self` must not be used any more and `done` is not
    // called. Any other failure is reported as no answer.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) read->self->finishRead(read.get(), false, nullptr);
    return;
  }
  GCancellable* cancellable = read->self->cancellable_;
  if (sandboxed()) {
    // Inside a sandbox the portal carries notifications; it answers when it has the interface.
    g_dbus_connection_call(bus, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.portal.Notification", "version"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, answerTimeoutMs, cancellable, onPortalVersion,
                           read.release());
  } else {
    // Asking for the capabilities starts a server the bus knows how to start.
    g_dbus_connection_call(bus, serverName, serverPath, serverName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, answerTimeoutMs, cancellable, onCapabilities, read.release());
  }
  // Drops the reference from g_bus_get_finish; the call just started holds its own.
  g_object_unref(bus);
}

void DesktopNotifications::onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) read->self->finishRead(read.get(), false, nullptr);
    return;
  }
  GVariant* capabilities = g_variant_get_child_value(reply, 0);
  read->self->finishRead(read.get(), true, capabilities);
  g_variant_unref(capabilities);
  g_variant_unref(reply);
}

void DesktopNotifications::onPortalVersion(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) read->self->finishRead(read.get(), false, nullptr);
    return;
  }
  g_variant_unref(reply);
  // The version itself is not used: that the portal has the property is answer enough. Without
  // capabilities, bodyMarkup_ and actions_ keep their values.
  read->self->finishRead(read.get(), true, nullptr);
}

void DesktopNotifications::finishRead(PendingRead* read, bool answered, GVariant* capabilities) {
  // Stored before `done` runs, so a notification posted from there already follows what the server
  // can do. The "&s" format lends a pointer into the variant; the set makes its own copy.
  if (capabilities) {
    std::set<std::string> can;
    GVariantIter iter;
    g_variant_iter_init(&iter, capabilities);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) can.insert(name);
    bodyMarkup_ = can.count("body-markup") > 0;
    actions_ = can.count("actions") > 0;
  }
  NotificationPermission permission = NotificationPermission::authorized;
  if (!answered) {
    windowLog().log("Notifications: no notification service answers");
    permission = NotificationPermission::denied;
  } else if (gnomeSwitchOff()) {
    permission = NotificationPermission::denied;
  }
  if (read->done) read->done(permission);
}

// Reads GNOME's switch for this application and gives false where there is none. GSettings aborts
// the program on an unknown schema or key, so both are looked up before they are used.
bool DesktopNotifications::gnomeSwitchOff() const {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, gnomeSwitchSchema, TRUE);
  if (!schema) return false;
  bool off = false;
  if (g_settings_schema_has_key(schema, "enable")) {
    const std::string path = gnomeNotificationSettingsPath(appId_);
    GSettings* settings = g_settings_new_full(schema, nullptr, path.c_str());
    off = !g_settings_get_boolean(settings, "enable");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return off;
}

void DesktopNotifications::requestAuthorization(std::function<void(bool granted)> done) {
  // The desktop puts no question: notifications are allowed where a service
  // runs and its settings do not turn this application off.
  readPermission([done = std::move(done)](NotificationPermission permission) {
    if (done) done(permission == NotificationPermission::authorized);
  });
}

void DesktopNotifications::post(const NotificationRequest& request) {
  // Set up on first use, and tried again at the next post if it failed.
  if (!initialised_) initialised_ = notify_init(appName_.c_str());
  if (!initialised_) return;
  // Texts can carry what the page sent: a server that reads markup in the
  // body must see it as plain text.
  const std::string body = bodyMarkup_ && !sandboxed() ? notificationMarkupEscaped(request.body) : request.body;
  NotifyNotification* notification = notify_notification_new(request.title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(notification, appName_.c_str());
  notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(appId_.c_str()));
  notify_notification_set_urgency(notification, NOTIFY_URGENCY_NORMAL);
  // The key "default" stands for a click on the notification itself; it is added only when the
  // server listed "actions".
  if (actions_) notify_notification_add_action(notification, "default", "Open", onDefaultAction, this, nullptr);
  g_signal_connect(notification, "closed", G_CALLBACK(onClosed), this);
  // Replaces an earlier notification of the same identifier.
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    // Taken out of `shown_` and disconnected before it is closed, so its closing no longer reaches
    // forget and the reference is dropped once, here. The loop must stop because erase invalidated
    // `it`; an identifier has at most one entry anyway.
    if (it->second == request.identifier) {
      NotifyNotification* earlier = it->first;
      shown_.erase(it);
      g_signal_handlers_disconnect_by_data(earlier, this);
      notify_notification_close(earlier, nullptr);
      g_object_unref(earlier);
      break;
    }
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    windowLog().error("Notifications: the notification service refused a notification");
    if (error) g_error_free(error);
    // Not yet in `shown_`, so the reference from notify_notification_new is released here.
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
    return;
  }
  shown_[notification] = request.identifier;
}

void DesktopNotifications::onDefaultAction(NotifyNotification* notification, char*, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const auto it = self->shown_.find(notification);
  if (it == self->shown_.end()) return;
  // A copy, because the handler may post again under this identifier, which erases the entry.
  const std::string identifier = it->second;
  if (self->clicked_) self->clicked_(identifier);
}

void DesktopNotifications::onClosed(NotifyNotification* notification, gpointer data) {
  static_cast<DesktopNotifications*>(data)->forget(notification);
}

void DesktopNotifications::forget(NotifyNotification* notification) {
  const auto it = shown_.find(notification);
  if (it == shown_.end()) return;
  shown_.erase(it);
  g_signal_handlers_disconnect_by_data(notification, this);
  // The signal is still being emitted on it: let go once it returned.
  postToMainLoop([notification] { g_object_unref(notification); }, G_PRIORITY_DEFAULT_IDLE);
}

void DesktopNotifications::setClickHandler(std::function<void(const std::string&)> clicked) {
  clicked_ = std::move(clicked);
}

bool DesktopNotifications::openSettings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::vector<std::string> command =
      notificationSettingsCommand(desktop ? desktop : "", [](const std::string& program) {
        // Only whether a path came back matters; g_free leaves the pointer variable as it was, so
        // null still means not found.
        char* found = g_find_program_in_path(program.c_str());
        g_free(found);
        return found != nullptr;
      });
  if (command.empty()) return false;
  // Borrows the strings of `command`, which must stay unchanged until the spawn returns, and ends
  // with the null pointer that g_spawn_async expects.
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // True means that the program was started; how it ends is not followed.
  const bool started =
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

}  // namespace parlune
