// The desktop notification backend against a real notification server
// (dunst) on a private bus: the permission follows the server and GNOME's
// per-application switch, posted texts arrive as sent (page text never as
// markup), and a click comes back with the notification's identifier.
#include "platform/linux/desktop_notifications.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/environment.h"
#include "support/notification_session.h"

namespace parlune {
namespace {

using testsupport::NotificationBus;
using testsupport::NotificationServer;
using testsupport::pumpUntil;

constexpr const char* appId = "app.parlune.desktop";

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DISPLAY")) PARLUNE_ENVIRONMENT_MISSING("no display for the notification server");
    // A settings store of this process only, so GNOME's switch can be turned here.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    ASSERT_EQ(NotificationBus::get().problem, "");
  }

  std::optional<NotificationPermission> permission(DesktopNotifications& center) {
    std::optional<NotificationPermission> answer;
    center.readPermission([&](NotificationPermission p) { answer = p; });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }, 15)) << "no permission answer";
    return answer;
  }

  NotificationServer server;
};

TEST_F(DesktopNotificationsTest, NoServerOnTheBusIsDenied) {
  DesktopNotifications center(appId, "Parlune");
  EXPECT_EQ(permission(center), NotificationPermission::denied);
  bool granted = true;
  bool answered = false;
  center.requestAuthorization([&](bool g) {
    granted = g;
    answered = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return answered; }, 15));
  EXPECT_FALSE(granted);
}

TEST_F(DesktopNotificationsTest, PostsToTheServerAndHearsTheClick) {
  ASSERT_EQ(server.start(), "");
  DesktopNotifications center(appId, "Parlune");
  std::vector<std::string> clicks;
  center.setClickHandler([&](const std::string& id) { clicks.push_back(id); });
  ASSERT_EQ(permission(center), NotificationPermission::authorized);

  center.post({"ready-r1", "Your recording is ready", "2 minutes, ready to open"});
  ASSERT_TRUE(pumpUntil([&] { return server.received().size() == 1; }, 15));
  EXPECT_EQ(server.received()[0], std::string("Your recording is ready\t2 minutes, ready to open\t") + appId);

  ASSERT_TRUE(server.clickNewest());
  ASSERT_TRUE(pumpUntil([&] { return !clicks.empty(); }, 15)) << "the click did not come back";
  EXPECT_EQ(clicks, std::vector<std::string>{"ready-r1"});
}

TEST_F(DesktopNotificationsTest, PageTextReachesAMarkupServerAsText) {
  ASSERT_EQ(server.start(), "");
  DesktopNotifications center(appId, "Parlune");
  ASSERT_EQ(permission(center), NotificationPermission::authorized);
  center.post({"weekly-20270104T0000Z", "Your weekly focus is ready", "<b>Linking</b> & rhythm of your English"});
  ASSERT_TRUE(pumpUntil([&] { return server.received().size() == 1; }, 15));
  // dunst hands its rules the body as it arrived: entities, which it shows as the plain characters.
  EXPECT_EQ(server.received()[0], std::string("Your weekly focus is ready\t&lt;b&gt;Linking&lt;/b&gt; &amp; rhythm of "
                                              "your English\t") +
                                      appId);
}

TEST_F(DesktopNotificationsTest, GnomeSwitchOffIsDenied) {
  ASSERT_EQ(server.start(), "");
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications.application", TRUE) : nullptr;
  if (!schema) PARLUNE_ENVIRONMENT_MISSING("GNOME's notification settings schema is not installed");
  GSettings* settings = g_settings_new_full(schema, nullptr, gnomeNotificationSettingsPath(appId).c_str());
  g_settings_schema_unref(schema);

  DesktopNotifications center(appId, "Parlune");
  g_settings_set_boolean(settings, "enable", FALSE);
  EXPECT_EQ(permission(center), NotificationPermission::denied);
  g_settings_set_boolean(settings, "enable", TRUE);
  EXPECT_EQ(permission(center), NotificationPermission::authorized);
  g_object_unref(settings);
}

}  // namespace
}  // namespace parlune
