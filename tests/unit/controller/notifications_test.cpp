// Notifications through the controller on the simulated platform: the
// permission's states and the one question, the window's hint, the
// recording-ready notice, clicks, and the weekly focus with its hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "notifications/weekly_focus.h"
#include "recording_fixture.h"
#include "scenario_fixture.h"

namespace parlune {
namespace {

using testing::baseScenario;
using testing::entries;
using testing::runToEnd;

// A step for a scenario: `at` seconds in, the page reports a finished recording. Steps with
// different ids count as separate recordings.
Json readyMessage(double at, const std::string& id, int seconds) {
  return Json{{"at", at}, {"message", {{"ready", {{"recordingId", id}, {"seconds", seconds}}}}}};
}

// `permission` is the state the run starts in, and `grants` is how the simulated user answers if
// the question is put. The scenario is taken by value, so the caller's own stays as it was.
Json withNotifications(Json scenario, const std::string& permission, bool grants = true) {
  scenario["notifications"] = permission;
  scenario["notificationsGrant"] = grants;
  return scenario;
}

// The footer's last state, or nothing when it never changed.
std::optional<bool> footerShown(const ScenarioRun& run) {
  const auto changes = entries(run, "footer");
  if (changes.empty()) return std::nullopt;
  return changes.back().fields["shown"].get<bool>();
}

TEST(NotificationPermissionTest, TheQuestionIsPutOnceAndAGrantPostsThisVeryNotice) {
  // The documented example is run as it stands, so it cannot drift from what the controller does.
  // The path starts at the source directory, which makes the test independent of the working
  // directory.
  std::ifstream file(std::filesystem::path(PARLUNE_SOURCE_DIR) / "docs/examples/notifications-ask-once.json");
  std::stringstream text;
  text << file.rdbuf();
  const std::optional<Json> scenario = parseJson(text.str());
  ASSERT_TRUE(scenario);
  auto run = runToEnd(*scenario);
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "notificationQuestion").size(), 1u);
  const auto posted = entries(*run, "notification");
  // Two notices from one question: the notice that raised it is posted after the grant, and the
  // later one goes out without asking again.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].fields["id"], "ready-r-1");
  EXPECT_EQ(posted[0].fields["title"], "Your recording is ready");
  EXPECT_EQ(posted[0].fields["body"], "2 minutes, ready to open");
  EXPECT_EQ(posted[1].fields["body"], "Ready to open");
  EXPECT_EQ(run->sim().preferences.stored["notificationsAsked"], true);
  // Holds both for a footer that never changed and for one that was last hidden.
  EXPECT_NE(footerShown(*run), true);
  // The click opens the recordings in the window, shown for it.
  const auto scripts = entries(*run, "script", "script", "location.hash = '#recordings'");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NEAR(scripts[0].t, 6.0, 0.01);
  EXPECT_TRUE(run->sim().window.isVisible());
}

TEST(NotificationPermissionTest, StatesDecideBetweenPostingAskingAndExplaining) {
  struct Case {
    std::string name;
    std::string permission;
    bool grants;
    bool askedBefore;
    std::size_t questions;
    std::size_t posted;
    bool hint;
  };
  // Each case gets two ready messages, so `posted` is 2 or 0. In the declined case the message at
  // 2 s puts the question and the one at 4 s must not put it again, which leaves one question. In
  // the last case the user would grant, but the question was used up earlier, so nothing is asked
  // or posted.
  const std::vector<Case> cases = {
      {"allowed", "authorized", true, false, 0, 2, false},
      {"turned off", "denied", true, false, 0, 0, true},
      {"never asked, then declined", "notDetermined", false, false, 1, 0, true},
      {"asked in an earlier run", "notDetermined", true, true, 0, 0, true},
  };
  for (const Case& c : cases) {
    Json scenario = withNotifications(
        baseScenario(Json::array({readyMessage(2, "r-1", 40), readyMessage(4, "r-2", 40)}), 6), c.permission, c.grants);
    // Stands for the earlier run by seeding the same setting the controller stores once it has
    // asked.
    if (c.askedBefore) scenario["settings"]["notificationsAsked"] = true;
    auto run = runToEnd(scenario);
    ASSERT_TRUE(run) << c.name;
    EXPECT_EQ(entries(*run, "notificationQuestion").size(), c.questions) << c.name;
    EXPECT_EQ(entries(*run, "notification").size(), c.posted) << c.name;
    // A footer without any change counts as hidden here.
    EXPECT_EQ(footerShown(*run).value_or(false), c.hint) << c.name;
    // The result is ready whatever the permission: the icon's check badge says so.
    const auto icons = entries(*run, "statusIcon");
    ASSERT_FALSE(icons.empty()) << c.name;
    EXPECT_EQ(icons.back().fields["name"], "parlune-ready") << c.name;
  }
}

TEST(NotificationPermissionTest, TheHintFollowsTheDesktopWhenTheApplicationBecomesActive) {
  // The desktop's permission changes at 2 s and 4 s, but the footer may follow only at 3 s and 6
  // s, when the application becomes active. The gaps between the steps are what tell the two
  // moments apart.
  Json scenario = withNotifications(baseScenario(Json::array({{{"at", 2}, {"notifications", "authorized"}},
                                                              {{"at", 3}, {"menu", "becomeActive"}},
                                                              {{"at", 4}, {"notifications", "denied"}},
                                                              {{"at", 5}, {"notificationSettings", true}},
                                                              {{"at", 6}, {"menu", "becomeActive"}}}),
                                                 7),
                                    "denied");
  scenario["notificationSettings"] = false;
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  const auto footer = entries(*run, "footer");
  // Exactly three entries: one more would mean that the footer reacted to the permission change
  // itself, or was written again without a change.
  ASSERT_EQ(footer.size(), 3u);
  EXPECT_EQ(footer[0].fields["shown"], true);  // at launch
  EXPECT_NEAR(footer[1].t, 3.0, 0.01);
  EXPECT_EQ(footer[1].fields["shown"], false);
  EXPECT_NEAR(footer[2].t, 6.0, 0.01);
  EXPECT_EQ(footer[2].fields["shown"], true);
  // No settings to open here: the line says what to do instead.
  const auto line = entries(*run, "notificationLine");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].fields["text"], notificationSettingsMissingLine);
}

TEST(NotificationPermissionTest, ARealNudgeAsksAndAPreviewDoesNot) {
  // Both runs start from `notDetermined`, where the question is still free to be put, so only the
  // kind of nudge can explain the different outcome.
  const Json preview =
      withNotifications(baseScenario(Json::array({{{"at", 2}, {"menu", "preview"}}}), 4), "notDetermined");
  auto previewRun = runToEnd(preview);
  ASSERT_TRUE(previewRun);
  EXPECT_TRUE(entries(*previewRun, "notificationQuestion").empty());

  const Json meeting = withNotifications(baseScenario(Json::array({testing::zoomAudio(4.5)}), 9), "notDetermined");
  auto meetingRun = runToEnd(meeting);
  ASSERT_TRUE(meetingRun);
  // Makes sure that a nudge really came up, so the question below belongs to a run that had one.
  ASSERT_FALSE(entries(*meetingRun, "panelShown").empty());
  EXPECT_EQ(entries(*meetingRun, "notificationQuestion").size(), 1u);
}

// --- The weekly focus ---------------------------------------------------------------

constexpr const char* week1 = "20270104T0000Z";
// Seven days after `week1`, in the same form with capital `T` and `Z`. The form matters: a
// lower-case `t` makes a report malformed.
constexpr const char* week2 = "20270111T0000Z";

// By default a report is ready, unopened and without `heard`. A text in `heard` becomes the start
// of the banner's body.
Json weekly(const std::string& id, bool opened = false, Json heard = nullptr) {
  return Json{{"weeklyFocus", {{"weekId", id}, {"ready", true}, {"opened", opened}, {"heard", heard}}}};
}

// Sends page messages to a launched controller and reads the outcome back from the simulated
// notifications, scripts and menu trace.
class WeeklyBannerTest : public testing::RecordingTest {
 protected:
  std::string lastScript() const { return sim.web.scripts.empty() ? "" : sim.web.scripts.back(); }
  std::vector<NotificationRequest> banners() const {
    std::vector<NotificationRequest> out;
    for (const NotificationRequest& r : sim.notifications.posted) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // It keeps recording-ready notices out of the counts.
      if (r.identifier.rfind("weekly-", 0) == 0) out.push_back(r);
    }
    return out;
  }
  // The menu trace keeps every update, so the last matching entry is the item's present state. The
  // result is empty if the item was never traced, and callers that dereference it rely on an
  // earlier update.
  std::optional<Json> weeklyItem() {
    std::optional<Json> last;
    for (const TraceEntry& e : sim.trace.ofKind("menuEntry")) {
      if (e.fields["id"] == "weeklyFocus") last = e.fields;
    }
    return last;
  }
};

TEST_F(WeeklyBannerTest, AnnouncedOnceWithItemAndDotUntilOpened) {
  launch(false);
  post(weekly(week1, false, "Clearer vowels"));
  sim.loop.drain();
  ASSERT_EQ(banners().size(), 1u);
  EXPECT_EQ(banners()[0], (NotificationRequest{std::string("weekly-") + week1, "Your weekly focus is ready",
                                               "Clearer vowels of your English this week."}));
  // The week is remembered in the preferences, which is how a repeated report can be told from
  // news. Without an account the key has no suffix.
  EXPECT_EQ(sim.preferences.stored["weeklyFocusNotified"], week1);
  ASSERT_TRUE(weeklyItem());
  EXPECT_EQ((*weeklyItem())["visible"], true);
  EXPECT_EQ((*weeklyItem())["title"], "Weekly focus ready");
  EXPECT_EQ(sim.statusItem.icon, "parlune-weekly");

  // The same week again: no second banner. Opened: the item and the dot go.
  post(weekly(week1));
  sim.loop.drain();
  EXPECT_EQ(banners().size(), 1u);
  post(weekly(week1, true));
  sim.loop.drain();
  EXPECT_EQ((*weeklyItem())["visible"], false);
  EXPECT_NE(sim.statusItem.icon, "parlune-weekly");
  // A malformed report changes nothing.
  post(weekly("20270118t0000Z"));
  sim.loop.drain();
  // Only the lower-case `t` is wrong in that id. The week is later than `week1` and unopened, so
  // an accepted report would have brought a second banner and shown the item again.
  EXPECT_EQ(banners().size(), 1u);
  EXPECT_EQ((*weeklyItem())["visible"], false);

  // Clicking the banner (or the item) opens this week's page, the window shown.
  sim.notifications.click(std::string("weekly-") + week1);
  EXPECT_TRUE(sim.window.isVisible());
  EXPECT_EQ(lastScript(), "location.hash = '#this-week'");
}

TEST_F(WeeklyBannerTest, HeldDuringARecordingAndPostedOnceAfterTheNextStatusAnswer) {
  launch(false);
  // Sets the capture state directly, so the report below arrives in the middle of a recording
  // without one having to be started.
  changeCapture([](CaptureFields& f) {
    f.captureRecording = true;
    f.capturePending = true;
  });
  post(weekly(week1));
  sim.loop.drain();
  EXPECT_TRUE(banners().empty());
  // Tells a banner that is kept for later from one that was dropped: both leave the posted list
  // empty.
  EXPECT_TRUE(desktop->weekly().state().held);

  // Still recording at the next answers: held.
  desktop->poll(StatusRead::only);
  // The poll only sends the read. Moving the clock lets the answer arrive, so the hold is tested
  // against an answer and not just against silence.
  sim.advance(0.5);
  EXPECT_TRUE(banners().empty());

  // The recording ends; the status answer after it lets the banner go, once.
  localStatus = Json{{"state", "idle"}};
  // The fields say that the recording is over, but that alone must not release the banner. The
  // release hangs on the next status answer, which now reports `idle`.
  changeCapture([](CaptureFields& f) {
    f.captureRecording = false;
    f.capturePending = false;
  });
  EXPECT_TRUE(banners().empty()) << "nothing goes before an answer";
  desktop->poll(StatusRead::only);
  sim.advance(0.5);
  ASSERT_EQ(banners().size(), 1u);
  desktop->poll(StatusRead::only);
  sim.advance(0.5);
  // Another answer and a direct release both find nothing held any more, so the count stays at
  // one.
  desktop->releaseWeeklyHold();
  sim.loop.drain();
  EXPECT_EQ(banners().size(), 1u);
}

TEST_F(WeeklyBannerTest, OneBannerPerWeekAndAccount) {
  launch(true);
  signIn(1, testing::accountID);
  // The report carries the same revision and account as the sign-in before it.
  post(withAccount(weekly(week1), 1, testing::accountID));
  sim.loop.drain();
  ASSERT_EQ(banners().size(), 1u);
  // The key ends in the account id, so each account has its own mark and one account's banner does
  // not silence another's.
  EXPECT_EQ(sim.preferences.stored["weeklyFocusNotified." + std::string(testing::accountID)], week1);
  post(withAccount(weekly(week1), 1, testing::accountID));
  sim.loop.drain();
  EXPECT_EQ(banners().size(), 1u);

  // Another account on this machine hears of the same week once.
  const std::string other = "8b1f2c3d-0000-4000-8000-00000000abcd";
  signIn(2, other);
  EXPECT_FALSE(desktop->weekly().state().week) << "the account reset forgets the week";
  EXPECT_EQ((*weeklyItem())["visible"], false);
  post(withAccount(weekly(week1), 2, other));
  sim.loop.drain();
  // The counts add up over the whole test: one for the first account, a second for the same week
  // on the other account, a third for `week2`.
  EXPECT_EQ(banners().size(), 2u);
  post(withAccount(weekly(week2), 2, other));
  sim.loop.drain();
  EXPECT_EQ(banners().size(), 3u) << "a new week is news again";
}

TEST_F(WeeklyBannerTest, NoPermissionNoBannerNoHoldButTheItemShows) {
  // Denied before the launch, so the controller never sees another state in this test.
  sim.notifications.permission = NotificationPermission::denied;
  launch(false);
  changeCapture([](CaptureFields& f) { f.captureRecording = true; });
  post(weekly(week1));
  sim.loop.drain();
  EXPECT_TRUE(banners().empty());
  // The recording would otherwise have held the banner, but with no permission there is nothing to
  // keep for later.
  EXPECT_FALSE(desktop->weekly().state().held);
  EXPECT_EQ((*weeklyItem())["visible"], true);
  // The mark stands for a banner that went out, not for a report that came in, so it stays unset
  // here.
  EXPECT_FALSE(sim.preferences.stored.contains("weeklyFocusNotified"));
}

// --- The meeting preferences window ---------------------------------------------------

TEST_F(WeeklyBannerTest, PreferencesWindowIsMadeOnceAndClosesANudgeFirst) {
  launch(false);
  desktop->previewPrompt();
  ASSERT_TRUE(sim.panels.current());
  desktop->openMeetingSettings();
  EXPECT_FALSE(sim.panels.current()) << "a shown nudge closes";
  // `last` is used right after this, so the test has to stop if no window was made.
  ASSERT_EQ(sim.preferencesWindows.made, 1);
  EXPECT_TRUE(sim.preferencesWindows.last->visible);
  EXPECT_FALSE(sim.preferencesWindows.last->content.move) << "no move row where the application cannot move";
  desktop->openMeetingSettings();
  EXPECT_EQ(sim.preferencesWindows.made, 1) << "the same window comes back";
  // Its preview button shows an example nudge.
  sim.preferencesWindows.last->actions.preview();
  // The first nudge was closed when the window opened, so a panel here can only come from the
  // button.
  ASSERT_TRUE(sim.panels.current());
}

}  // namespace
}  // namespace parlune
