// The controller's notifications through the desktop backend to a real
// notification server (dunst) on the test's private bus: the recording-ready
// notice with its exact texts, its click opening the recordings in the shown
// window, the weekly banner held through a recording and announced once per
// week and account, and, with no server, the window's hint and nothing
// posted. The rest of the application runs on the simulated platform.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/desktop_notifications.h"
#include "support/notification_session.h"
#include "unit/controller/recording_fixture.h"

namespace parlune {
namespace {

using testsupport::NotificationBus;
using testsupport::NotificationServer;

constexpr const char* appId = "app.parlune.desktop";
constexpr const char* week = "20270104T0000Z";

Json weekly(const std::string& id) {
  return Json{{"weeklyFocus", {{"weekId", id}, {"ready", true}, {"opened", false}, {"heard", "Linking & rhythm"}}}};
}

class NotificationsEndToEnd : public testing::RecordingTest {
 protected:
  void SetUp() override {
    if (!g_getenv("DISPLAY")) GTEST_SKIP() << "no display for the notification server";
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    ASSERT_EQ(NotificationBus::get().problem, "");
    center = std::make_unique<DesktopNotifications>(appId, "Parlune");
    sim.realNotifications = center.get();
    // Not the first launch: the window starts hidden.
    sim.preferences.stored["menuBarIntroShown"] = true;
  }
  void TearDown() override {
    desktop.reset();
    center.reset();
  }

  // Runs the desktop's main loop and the simulation's due work until `done` or `seconds` pass.
  bool runUntil(const std::function<bool()>& done, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      sim.loop.drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
  }

  std::string lastScript() const { return sim.web.scripts.empty() ? "" : sim.web.scripts.back(); }

  std::unique_ptr<DesktopNotifications> center;
  NotificationServer server;
};

TEST_F(NotificationsEndToEnd, ARecordingReadyIsPostedAndItsClickOpensTheRecordingsInTheShownWindow) {
  ASSERT_EQ(server.start(), "");
  launch(false);
  ASSERT_FALSE(sim.window.isVisible());
  post(Json{{"ready", {{"recordingId", "r-7"}, {"seconds", 90}}}});
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 1; })) << "nothing reached the server";
  EXPECT_EQ(server.received()[0], std::string("Your recording is ready\t2 minutes, ready to open\t") + appId);

  ASSERT_TRUE(server.clickNewest());
  ASSERT_TRUE(runUntil([&] { return lastScript() == "location.hash = '#recordings'"; })) << lastScript();
  EXPECT_TRUE(sim.window.isVisible()) << "the window is shown for the click";
}

TEST_F(NotificationsEndToEnd, AWeeklyFocusDuringARecordingIsHeldAndPostedOnceAfterTheNextStatusAnswer) {
  ASSERT_EQ(server.start(), "");
  launch(false);
  changeCapture([](CaptureFields& f) {
    f.captureRecording = true;
    f.capturePending = true;
  });
  post(weekly(week));
  runFor(1);
  EXPECT_TRUE(server.received().empty()) << "a banner interrupted the recording";

  changeCapture([](CaptureFields& f) {
    f.captureRecording = false;
    f.capturePending = false;
  });
  desktop->poll(StatusRead::only);
  sim.advance(0.5);
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 1; }));
  EXPECT_EQ(server.received()[0], std::string("Your weekly focus is ready\tLinking &amp; rhythm of your English this "
                                              "week.\t") +
                                      appId);
  desktop->poll(StatusRead::only);
  sim.advance(0.5);
  runFor(1);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(NotificationsEndToEnd, TheSameWeekIsAnnouncedOncePerAccount) {
  ASSERT_EQ(server.start(), "");
  launch(true);
  signIn(1, testing::accountID);
  post(withAccount(weekly(week), 1, testing::accountID));
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 1; }));
  post(withAccount(weekly(week), 1, testing::accountID));
  runFor(1);
  EXPECT_EQ(server.received().size(), 1u) << "the same week again for the same account";

  const std::string other = "8B1F2C3D-0000-4000-8000-00000000ABCD";
  signIn(2, other);
  post(withAccount(weekly(week), 2, other));
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 2; })) << "another account hears of it once";
  runFor(1);
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(NotificationsEndToEnd, WithNoServerTheWindowShowsTheHintAndNothingIsPosted) {
  launch(false);
  ASSERT_TRUE(runUntil([&] { return sim.window.footerShown; })) << "the hint shows from launch";
  post(Json{{"ready", {{"recordingId", "r-8"}, {"seconds", 20}}}});
  post(weekly(week));
  runFor(1);
  EXPECT_TRUE(sim.window.footerShown);
  // A server that comes later gets nothing that was held back.
  ASSERT_EQ(server.start(), "");
  runFor(1.5);
  EXPECT_TRUE(server.received().empty());
  // Once it runs and the application is active again, the hint goes.
  desktop->applicationDidBecomeActive();
  EXPECT_TRUE(runUntil([&] { return !sim.window.footerShown; }));
}

}  // namespace
}  // namespace parlune
