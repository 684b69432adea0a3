// The desktop appearance behind the nudge card, read from a stand-in of the
// appearance portal on a private bus and from GtkSettings.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/nudge_panel_appearance.h"
// After the test framework: the X headers define names it uses.
#include "e2e/panel_desktop.h"
#include "support/session_bus.h"

namespace parlune {
namespace {

using paneltest::PanelDesktop;
using paneltest::pumpFor;
using paneltest::pumpUntil;

// Runs the desktop appearance reader against a small D-Bus service that holds portal settings in a
// map and answers on a private bus. The fixture opens one connection for the service and one for
// the reader, and puts two GtkSettings properties back to a light default around each test. A test
// fills the map, builds the reader, then pumps the GLib main loop until values and change signals
// have crossed the bus. The first test lets portal and toolkit disagree; the second starts no
// portal, so GtkSettings alone decides.
constexpr const char* portalXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// The settings portal's appearance namespace, answering Read as older
// portals do (the value wrapped in a second variant).
class FakePortal {
 public:
  // The connection is borrowed without taking a reference, so it must outlive this object.
  explicit FakePortal(GDBusConnection* bus) : bus_(bus) {}
  ~FakePortal() {
    // An id of 0 means that step never succeeded, so a half-started portal can be destroyed too.
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (name_) g_bus_unown_name(name_);
  }

  // Registers the object before asking for the name, so a client that sees the name owned also
  // finds the object. Call it once, and on the thread that runs the main loop.
  bool start() {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(portalXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed tree
    // can go now.
    g_dbus_node_info_unref(info);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
    // A failed registration returns false at once; otherwise the loop has to run, because
    // ownership of the name is reported through a callback.
    return object_ && pumpUntil([this] { return owned_; });
  }

  // The value is stored before the signal goes out, so a Read prompted by the signal already finds
  // it. Without announce, a client learns the value just by reading.
  void set(const std::string& key, guint32 value, bool announce) {
    values[key] = value;
    if (announce) emit("org.freedesktop.appearance", key, value);
  }

  // Leaves the map untouched, which lets a test signal a setting that Read would not confirm.
  void emit(const std::string& ns, const std::string& key, guint32 value) {
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", ns.c_str(), key.c_str(), g_variant_new_uint32(value)), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  std::map<std::string, guint32> values;
  int reads = 0;

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Counted before the lookup, so reads that end in NotFound count as well.
    ++self->reads;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // The &s format borrows both strings from parameters; they must not be freed.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    const auto found = self->values.find(key);
    if (std::string(ns) != "org.freedesktop.appearance" || found == self->values.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      return;
    }
    // A stored 1 leaves as a variant holding a variant holding uint32 1.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(found->second))));
  }

  GDBusConnection* bus_;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
};

class NudgeAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PanelDesktop::get().problem().empty()) << PanelDesktop::get().problem();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
                 nullptr);
    const std::string problem = bus.start();
    ASSERT_EQ(problem, "");
    portalBus = bus.connect();
    clientBus = bus.connect();
    ASSERT_TRUE(portalBus && clientBus);
  }

  // Runs even when SetUp stopped early, hence the null checks. The portal goes first because its
  // destructor still uses portalBus.
  void TearDown() override {
    portal.reset();
    for (GDBusConnection* c : {portalBus, clientBus}) {
      if (c) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
      }
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
                 nullptr);
    bus.stop();
  }

  testsupport::SessionBus bus;
  GDBusConnection* portalBus = nullptr;
  GDBusConnection* clientBus = nullptr;
  std::unique_ptr<FakePortal> portal;
};

TEST_F(NudgeAppearanceTest, PortalPreferenceWinsAndIsFollowed) {
  portal = std::make_unique<FakePortal>(portalBus);
  ASSERT_TRUE(portal->start());
  // Stored silently, so the reader has to fetch the starting values itself.
  portal->set("color-scheme", 1, false);
  portal->set("contrast", 0, false);

  NudgeDesktopAppearance appearance(true, clientBus);
  int told = 0;
  appearance.observe([&] { ++told; });
  ASSERT_TRUE(pumpUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }))
      << "the portal's dark preference was not read";
  // Two reads, matching the two keys stored above.
  EXPECT_EQ(portal->reads, 2);
  EXPECT_FALSE(appearance.reduceTransparency());
  EXPECT_GE(told, 1);

  // The portal's "prefer light" outweighs a dark toolkit preference.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  portal->set("color-scheme", 2, true);
  EXPECT_TRUE(pumpUntil([&] { return appearance.colorScheme() == ColorScheme::light; }));
  // "No preference" hands over to the toolkit again.
  portal->set("color-scheme", 0, true);
  EXPECT_TRUE(pumpUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));

  const int before = told;
  // Same key and value as a real contrast change; the namespace alone differs.
  portal->emit("org.gnome.desktop.interface", "contrast", 1);
  // Nothing is expected to happen, so there is no condition to wait for, just a fixed time in
  // which a wrong reaction could show.
  pumpFor(0.2);
  EXPECT_FALSE(appearance.reduceTransparency()) << "another namespace's setting was taken";
  EXPECT_EQ(told, before);
  portal->set("contrast", 1, true);
  EXPECT_TRUE(pumpUntil([&] { return appearance.reduceTransparency(); }));
  EXPECT_EQ(told, before + 1);
}

TEST_F(NudgeAppearanceTest, WithoutAPortalTheToolkitSettingsDecide) {
  NudgeDesktopAppearance appearance(true, clientBus);
  int told = 0;
  appearance.observe([&] { ++told; });
  pumpFor(0.3);
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
  EXPECT_FALSE(appearance.reduceTransparency());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // No pumping in between: g_object_set emits its notify signal before it returns, so the new
  // value must hold at once.
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
  EXPECT_GE(told, 1);
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "HighContrast", nullptr);
  EXPECT_TRUE(appearance.reduceTransparency());
}

}  // namespace
}  // namespace parlune
