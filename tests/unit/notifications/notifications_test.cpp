/*
 * Checks the notification helpers by feeding them plain values and comparing the step, text,
 * identifier, path or command that comes back. The pieces form a chain: permission and the asked
 * flag choose a step, a JSON message becomes a notification whose identifier starts with "ready-",
 * and a click maps that prefix back to a page. NotificationAsk is the type here that carries state
 * between calls, so its test depends on the order send(), then finished(). The last tests cover
 * markup escaping and the way to the desktop's own notification settings.
 */
#include "notifications/notifications.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace parlune {
namespace {

using P = NotificationPermission;
using S = NotificationStep;

// The asked flag changes the answer for notDetermined alone: false gives ask, true gives explain.
// Authorized posts and denied explains whichever way the flag stands.
TEST(NotificationStepTest, PermissionAndAskedDecide) {
  struct Case {
    P permission;
    bool asked;
    S step;
  };
  const std::vector<Case> cases = {
      {P::authorized, false, S::post}, {P::authorized, true, S::post},    {P::denied, false, S::explain},
      {P::denied, true, S::explain},   {P::notDetermined, false, S::ask}, {P::notDetermined, true, S::explain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notificationStep(c.permission, c.asked), c.step)
        << static_cast<int>(c.permission) << " asked " << c.asked;
  }
}

// send() returns true when the caller may put the question, and that same call opens it, so a
// second call is refused before any answer arrives. finished() closes the question without giving
// the right to ask back. A value restored with true starts out refused, and the refused send()
// must leave open false.
TEST(NotificationAskTest, OneQuestionPerInstallation) {
  NotificationAsk ask = NotificationAsk::restored(false);
  EXPECT_TRUE(ask.send());
  EXPECT_FALSE(ask.send()) << "a second question while the first is open";
  ask.finished();
  EXPECT_EQ(ask, (NotificationAsk{true, false}));
  EXPECT_FALSE(ask.send()) << "asked once already";

  NotificationAsk restored = NotificationAsk::restored(true);
  EXPECT_FALSE(restored.send()) << "asked in an earlier run";
  EXPECT_FALSE(restored.open);
}

TEST(RecordingReadyTest, BodyRoundsToWholeMinutes) {
  struct Case {
    long long seconds;
    std::string body;
  };
  const std::vector<Case> cases = {
      {0, "Ready to open"},
      {20, "Ready to open"},
      {29, "Ready to open"},
      {30, "1 minute, ready to open"},
      {45, "1 minute, ready to open"},
      {89, "1 minute, ready to open"},
      {90, "2 minutes, ready to open"},
      {149, "2 minutes, ready to open"},
      {150, "3 minutes, ready to open"},
      {-500, "Ready to open"},
  };
  for (const Case& c : cases) EXPECT_EQ(recordingReadyBody(c.seconds), c.body) << c.seconds;
}

// The id decides whether there is a notification at all: it must be a string of 1 to 128
// characters inside an object. The length is optional, so a missing or non-numeric "seconds" still
// gives a notification, just without minutes.
TEST(RecordingReadyTest, MessageToNotification) {
  // 128 characters is the longest id accepted; one more "a" below tips it over. The two-byte case
  // has 126 + 2 = 128 characters in 130 bytes, so a limit counted in bytes would wrongly refuse
  // it.
  const std::string longest(128, 'a');
  struct Case {
    Json body;
    std::optional<NotificationRequest> notice;
  };
  const std::vector<Case> cases = {
      {{{"recordingId", "r1"}, {"seconds", 45}},
       NotificationRequest{"ready-r1", "Your recording is ready", "1 minute, ready to open"}},
      {{{"recordingId", "r2"}}, NotificationRequest{"ready-r2", "Your recording is ready", "Ready to open"}},
      {{{"recordingId", "r3"}, {"seconds", 90.9}},
       NotificationRequest{"ready-r3", "Your recording is ready", "2 minutes, ready to open"}},
      {{{"recordingId", "r4"}, {"seconds", "120"}},
       NotificationRequest{"ready-r4", "Your recording is ready", "Ready to open"}},
      {{{"recordingId", longest}, {"seconds", 20}},
       NotificationRequest{"ready-" + longest, "Your recording is ready", "Ready to open"}},
      // Multi-byte characters count as characters, not bytes.
      {{{"recordingId", std::string(126, 'x') + "\xC3\xA9\xC3\xA9"}},
       NotificationRequest{"ready-" + std::string(126, 'x') + "\xC3\xA9\xC3\xA9", "Your recording is ready",
                           "Ready to open"}},
      {{{"recordingId", longest + "a"}, {"seconds", 20}}, std::nullopt},
      {{{"recordingId", ""}}, std::nullopt},
      {{{"recordingId", 7}}, std::nullopt},
      {{{"seconds", 20}}, std::nullopt},
      {Json("r1"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recordingReadyNotification(c.body), c.notice) << c.body.dump();
  // 1e300 does not fit in a long long, and converting it directly would be undefined behaviour, so
  // the result is capped at 10^12. A JSON true counts as the number 1.
  EXPECT_EQ(readySeconds(Json{{"seconds", 1e300}}), 1'000'000'000'000LL);
  EXPECT_EQ(readySeconds(Json{{"seconds", true}}), 1);
}

// The hyphen belongs to the prefix and case matters, so "readyabc" and "Weekly-x" lead nowhere.
// What follows the hyphen has no influence on the page in these cases.
TEST(NotificationClickTest, IdentifierPrefixPicksThePage) {
  EXPECT_EQ(notificationClickHash("weekly-20270104T0000Z"), "this-week");
  EXPECT_EQ(notificationClickHash("ready-abc"), "recordings");
  EXPECT_EQ(notificationClickHash("ended-4F1C"), "recordings");
  EXPECT_EQ(notificationClickHash("readyabc"), std::nullopt);
  EXPECT_EQ(notificationClickHash("Weekly-x"), std::nullopt);
  EXPECT_EQ(notificationClickHash(""), std::nullopt);
}

TEST(NotificationMarkupTest, PageTextCannotBecomeMarkup) {
  EXPECT_EQ(notificationMarkupEscaped("<b>Vowels</b> & \"rhythm\" 'x'"),
            "&lt;b&gt;Vowels&lt;/b&gt; &amp; &quot;rhythm&quot; &apos;x&apos;");
  EXPECT_EQ(notificationMarkupEscaped("2 minutes, ready to open"), "2 minutes, ready to open");
  // Text that already looks escaped is escaped again, so the reader sees the characters as they
  // were written. It also shows that each input ampersand is replaced once: a second pass over the
  // output would lengthen it further.
  EXPECT_EQ(notificationMarkupEscaped("&amp;"), "&amp;amp;");
}

// The application id is lower-cased, and dots and underscores turn into hyphens, while existing
// hyphens stay. The path ends in a slash, which a dconf directory path requires.
TEST(NotificationSettingsTest, GnomeSwitchPath) {
  EXPECT_EQ(gnomeNotificationSettingsPath("app.parlune.desktop"),
            "/org/gnome/desktop/notifications/application/app-parlune-desktop/");
  EXPECT_EQ(gnomeNotificationSettingsPath("App.Parlune_Local-kit"),
            "/org/gnome/desktop/notifications/application/app-parlune-local-kit/");
}

TEST(NotificationSettingsTest, TheDesktopsOwnSettingsProgram) {
  const std::set<std::string> all = {"gnome-control-center", "systemsettings", "xfce4-notifyd-config",
                                     "cinnamon-settings"};
  // The lookup is passed in as a function, so the result does not depend on which programs the
  // test machine has.
  const auto installed = [&](const std::string& p) { return all.count(p) > 0; };
  const auto none = [](const std::string&) { return false; };
  using V = std::vector<std::string>;
  // The desktop string may be a colon-separated list, and GNOME is found as its second entry.
  EXPECT_EQ(notificationSettingsCommand("ubuntu:GNOME", installed), (V{"gnome-control-center", "notifications"}));
  EXPECT_EQ(notificationSettingsCommand("KDE", installed), (V{"systemsettings", "kcm_notifications"}));
  EXPECT_EQ(notificationSettingsCommand("XFCE", installed), (V{"xfce4-notifyd-config"}));
  EXPECT_EQ(notificationSettingsCommand("X-Cinnamon", installed), (V{"cinnamon-settings", "notifications"}));
  // Another desktop's settings would not help; nothing installed, nothing to open.
  EXPECT_EQ(notificationSettingsCommand("", installed), V{});
  EXPECT_EQ(notificationSettingsCommand("openbox", installed), V{});
  // A known desktop is not enough: when its program is not installed the command is empty, the
  // same answer as for an unknown desktop.
  EXPECT_EQ(notificationSettingsCommand("GNOME", none), V{});
}

}  // namespace
}  // namespace parlune
