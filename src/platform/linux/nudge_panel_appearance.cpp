/*
 * Combines GtkSettings with the desktop portal's values and tells observers when either source
 * changes. GTK is followed from construction on; the portal is asked without waiting, so until it
 * replies its two values stay empty and the getters pass them on as such. Replies and change
 * signals meet in portalSaid, which stores a value and notifies only when it differs. Pending
 * calls hold a plain pointer to the object, and cancellation is what tells them it is gone.
 */
#include "platform/linux/nudge_panel_appearance.h"

#include <algorithm>

#include "platform/linux/glib_handles.h"

namespace parlune {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";

// Read answers a variant holding the value (older portals wrap it twice).
std::optional<int> portalNumber(GVariant* value) {
  // Each turn of the loop swaps the handle for the variant inside: a uint32 1 wrapped twice takes
  // two turns and gives 1. Any type but the two integers leaves n empty, as if the portal had not
  // answered.
  GVariantPtr v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v = GVariantPtr(g_variant_get_variant(v.get()));
  std::optional<int> n;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) n = static_cast<int>(g_variant_get_uint32(v.get()));
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) n = g_variant_get_int32(v.get());
  return n;
}

// The cancellable outlives the appearance object, so a late answer can tell
// that the object is gone without touching it.
struct BusRequest {
  NudgeDesktopAppearance* self;
  GCancellable* cancellable;
};

// Needs no cancellable of its own: a cancelled call finishes with G_IO_ERROR_CANCELLED, by which
// onRead knows not to touch self.
struct ReadRequest {
  NudgeDesktopAppearance* self;
  std::string key;
};

}  // namespace

NudgeDesktopAppearance::NudgeDesktopAppearance(bool usePortal, GDBusConnection* bus) {
  settings_ = gtk_settings_get_default();
  if (settings_) {
    g_object_ref(settings_);
    for (const char* property : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
      settingsHandlers_.push_back(g_signal_connect(settings_, property, G_CALLBACK(onSettingsNotify), this));
    }
  }
  if (usePortal) {
    cancellable_ = g_cancellable_new();
    if (bus) {
      // connected takes over a reference, so one is added here and the caller keeps its own.
      connected(G_DBUS_CONNECTION(g_object_ref(bus)));
    } else {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable_, onBus,
                new BusRequest{this, G_CANCELLABLE(g_object_ref(cancellable_))});
    }
  }
}

NudgeDesktopAppearance::~NudgeDesktopAppearance() {
  // Callbacks still pending can run after this object is destroyed; the cancelled state is all
  // that keeps them from using self.
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (bus_) {
    if (portalSignal_) g_dbus_connection_signal_unsubscribe(bus_, portalSignal_);
    g_object_unref(bus_);
  }
  if (settings_) {
    for (gulong id : settingsHandlers_) g_signal_handler_disconnect(settings_, id);
    g_object_unref(settings_);
  }
}

ColorScheme NudgeDesktopAppearance::colorScheme() const {
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  if (settings_) {
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  }
  const std::string theme = takeString(themeName);
  return desktopColorScheme(portalColorScheme_, preferDark, theme);
}

bool NudgeDesktopAppearance::reduceTransparency() const {
  gchar* themeName = nullptr;
  if (settings_) g_object_get(settings_, "gtk-theme-name", &themeName, nullptr);
  const std::string theme = takeString(themeName);
  return desktopReducesTransparency(portalContrast_, theme);
}

// The observer is not called on registration. Ids count up and are not handed out again, so
// changed can tell a removed observer from a later one.
int NudgeDesktopAppearance::observe(Observer observer) {
  const int id = nextObserver_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void NudgeDesktopAppearance::removeObserver(int id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void NudgeDesktopAppearance::changed() {
  // An observer may remove itself (or another) while being told.
  const auto observers = observers_;
  // Walks the copy but checks the live list: if observer 0 removes observer 1, then 1 is skipped,
  // and one added meanwhile waits for the next change.
  for (const auto& [id, observer] : observers) {
    const bool stillThere =
        std::any_of(observers_.begin(), observers_.end(), [id = id](const auto& e) { return e.first == id; });
    if (stillThere) observer();
  }
}

void NudgeDesktopAppearance::onSettingsNotify(GObject*, GParamSpec*, gpointer self) {
  static_cast<NudgeDesktopAppearance*>(self)->changed();
}

void NudgeDesktopAppearance::onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<BusRequest*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  // Without a session bus GtkSettings alone tell the appearance.
  if (bus && !g_cancellable_is_cancelled(request->cancellable)) {
    request->self->connected(bus);
  } else if (bus) {
    // The finished call gave a reference that connected would have kept; with the object gone it
    // is dropped here.
    g_object_unref(bus);
  }
  g_object_unref(request->cancellable);
  delete request;
}

// Takes ownership of the bus reference. Subscribing before the first reads leaves no gap in which
// a change could go unnoticed.
void NudgeDesktopAppearance::connected(GDBusConnection* bus) {
  bus_ = bus;
  portalSignal_ = g_dbus_connection_signal_subscribe(bus, portalName, portalInterface, "SettingChanged", portalPath,
                                                     appearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged,
                                                     this, nullptr);
  readPortal("color-scheme");
  readPortal("contrast");
}

void NudgeDesktopAppearance::readPortal(const char* key) {
  // Freed in onRead, which runs once whether the call succeeds, fails, times out after 2000 ms or
  // is cancelled.
  auto* request = new ReadRequest{this, key};
  // The portal is started by the desktop session; this never starts it.
  g_dbus_connection_call(bus_, portalName, portalPath, portalInterface, "Read",
                         g_variant_new("(ss)", appearanceNamespace, key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancellable_, onRead, request);
}

void NudgeDesktopAppearance::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ReadRequest*>(data);
  GErrorHolder error;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  const bool cancelled = error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // A failed read leaves the stored value as it was, and observers are not told.
  if (reply && !cancelled) {
    const GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    request->self->portalSaid(request->key, value.get());
  }
  delete request;
}

void NudgeDesktopAppearance::onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                              GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  // "&s" borrows both strings from parameters, while "v" yields a new reference that the handle
  // below releases.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  const GVariantPtr value(raw);
  if (std::string(ns) == appearanceNamespace) static_cast<NudgeDesktopAppearance*>(self)->portalSaid(key, value.get());
}

// With 1 stored, another 1 is silent and 2 is stored and announced. A value that is no integer
// clears the stored one, which counts as a change too.
void NudgeDesktopAppearance::portalSaid(const std::string& key, GVariant* value) {
  const std::optional<int> n = portalNumber(value);
  if (key == "color-scheme") {
    if (n == portalColorScheme_) return;
    portalColorScheme_ = n;
  } else if (key == "contrast") {
    if (n == portalContrast_) return;
    portalContrast_ = n;
  } else {
    return;
  }
  changed();
}

}  // namespace parlune
