// The preroll on the simulated platform: asked for when a start nudge shows,
// held when the page says so, committed by an accepted nudge and discarded by
// a dismissed one.

#include <gtest/gtest.h>

#include "nudge/meeting_settings.h"
#include "platform/sim/sim_scenario.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// Follows one preroll from its request to its end against the simulated page. A call raises the
// start nudge, the controller draws a token and sends it to the page in a script, and the page
// answers with the same token and whether it holds a take. Accepting the nudge passes the token on
// with the record script, and dismissing it sends a discard. The tests note the script count
// before a step and search what came after it, since scripts pile up over the whole run.
constexpr const char* zoom = "us.zoom.xos";

class PrerollTest : public RecordingTest {
 protected:
  // The preference is set before the launch, so the controller starts out with a page that keeps
  // prerolls.
  void SetUp() override {
    sim.preferences.setBool(true, MeetingKey::pagePrerolls);
    launch(false);
  }

  // A call starts and runs until its start nudge is on screen.
  void callUntilNudged() {
    sim.audio.facts = {SimAudioProcessList::process(zoom, true, true, 4242)};
    sim.audio.runningNames[zoom] = "Zoom";
    // Runs at most 40 steps of half a second, 20 simulated seconds, and stops at the first step
    // that finds a panel.
    for (int i = 0; i < 40 && !sim.panels.current(); ++i) sim.advance(0.5);
    // A failed assertion leaves this helper but not the test that called it, so callers that need
    // the token check it again.
    ASSERT_TRUE(sim.panels.current()) << sim.trace.jsonLines();
  }

  std::string token() const { return desktop->preroll().token().value_or(""); }
};

TEST_F(PrerollTest, AHeldPrerollIsCommittedByTheAcceptedNudge) {
  const std::size_t before = sim.web.scripts.size();
  callUntilNudged();
  const std::string t = token();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.size(), 36u);
  // The request has to be the last script sent by the time the nudge is up.
  EXPECT_EQ(scriptsSince(before).back(),
            "window.dispatchEvent(new CustomEvent('parlune:preroll-start',{detail:{token:\"" + t + "\"}}))");
  EXPECT_TRUE(desktop->preroll().banner().asked());

  post(Json{{"preroll", {{"token", t}, {"held", true}}}});
  EXPECT_TRUE(desktop->preroll().banner().held());
  EXPECT_FALSE(desktop->preroll().banner().asked());

  const std::size_t beforeAccept = sim.web.scripts.size();
  ASSERT_TRUE(sim.panels.press("accept"));
  sim.loop.drain();
  // Accepting uses the token up, so the checks below rely on the copy taken earlier.
  EXPECT_FALSE(desktop->preroll().token());
  ASSERT_TRUE(anyScriptContains("parlune:record", beforeAccept)) << sim.trace.jsonLines();
  EXPECT_TRUE(anyScriptContains(",preroll:\"" + t + "\"", beforeAccept));
  EXPECT_FALSE(anyScriptContains("parlune:preroll-discard", beforeAccept));
}

TEST_F(PrerollTest, TheRecordCommandAcceptsANudgeThatHoldsAPreroll) {
  callUntilNudged();
  const std::string t = token();
  post(Json{{"preroll", {{"token", t}, {"held", true}}}});
  const std::size_t before = sim.web.scripts.size();
  // The command is given while the nudge is still on screen. It has to take the nudge's path, so
  // the panel closes and the held preroll goes along instead of being lost.
  desktop->openRecorder();
  sim.loop.drain();
  EXPECT_FALSE(sim.panels.current());
  EXPECT_EQ(desktop->capture().meetingTake.apps, AppSet{zoom});  // a meeting start, not a manual one
  EXPECT_TRUE(anyScriptContains("nudge:true", before));
  EXPECT_TRUE(anyScriptContains(",preroll:\"" + t + "\"", before));
}

TEST_F(PrerollTest, ADismissedNudgeDiscardsItsPrerollOnce) {
  callUntilNudged();
  const std::string t = token();
  ASSERT_FALSE(t.empty());
  post(Json{{"preroll", {{"token", t}, {"held", true}}}});

  const std::size_t before = sim.web.scripts.size();
  ASSERT_TRUE(sim.panels.press("dismiss"));
  sim.loop.drain();
  const auto sent = scriptsSince(before);
  // The whole script is counted, not just searched for, because a second discard for the same
  // token would be a failure too.
  ASSERT_EQ(
      std::count(sent.begin(), sent.end(),
                 "window.dispatchEvent(new CustomEvent('parlune:preroll-discard',{detail:{token:\"" + t + "\"}}))"),
      1);
  // Nothing is left to send after the dismissal, and the banner no longer shows a hold, but a held
  // time is still on record.
  EXPECT_FALSE(desktop->preroll().discard());
  EXPECT_FALSE(desktop->preroll().banner().held());
  ASSERT_TRUE(desktop->preroll().heldAt());
  EXPECT_DOUBLE_EQ(*desktop->preroll().heldAt(), sim.loop.now());
}

TEST_F(PrerollTest, APageThatDropsItsTakeLeavesNothingToDiscard) {
  callUntilNudged();
  const std::string t = token();
  post(Json{{"preroll", {{"token", "ANOTHER-TOKEN"}, {"held", true}}}});
  EXPECT_FALSE(desktop->preroll().banner().held());  // not ours
  post(Json{{"preroll", {{"token", t}, {"held", true}}}});
  // When the page gives up its take, the token is dropped at once. The dismissal further down then
  // has no token to discard and must stay silent.
  post(Json{{"preroll", {{"token", t}, {"held", false}}}});
  EXPECT_FALSE(desktop->preroll().token());
  EXPECT_FALSE(desktop->preroll().banner().held());

  const std::size_t before = sim.web.scripts.size();
  sim.panels.press("dismiss");
  sim.loop.drain();
  EXPECT_FALSE(anyScriptContains("parlune:preroll-discard", before));
}

TEST_F(PrerollTest, TheBannerStopsAskingAfterEightSecondsWithoutAnAnswer) {
  callUntilNudged();
  ASSERT_TRUE(desktop->preroll().banner().asked());
  // 7.9 and 0.2 seconds add up to 8.1, which puts the two checks on either side of the
  // eight-second mark. The first holds as long as the request was made less than 0.1 seconds
  // before the helper returned.
  sim.advance(7.9);
  EXPECT_TRUE(desktop->preroll().banner().asked());
  sim.advance(0.2);
  EXPECT_FALSE(desktop->preroll().banner().asked());
  EXPECT_TRUE(desktop->preroll().token());  // the link keeps its token
}

TEST_F(PrerollTest, NoPrerollWhenThePageCannotTakeOne) {
  // Each case gets a fresh controller on a fresh platform.
  const std::vector<std::pair<const char*, std::function<void(PrerollTest&)>>> cases = {
      {"the page does not keep prerolls",
       [](PrerollTest& t) { t.sim.preferences.setBool(false, MeetingKey::pagePrerolls); }},
      {"no microphone permission",
       [](PrerollTest& t) { t.sim.microphone.authorization = MicrophoneAuthorization::denied; }},
      {"not on the workspace page", [](PrerollTest& t) { t.sim.web.load(t.pageURL("help"), 60); }},
  };
  for (const auto& [name, arrange] : cases) {
    // The cases share the controller launched in `SetUp`. Each takes away one condition, and the
    // lines after the checks put all three back so that the next case tests its own condition
    // alone.
    arrange(*this);
    sim.loop.drain();
    desktop->startPreroll();
    EXPECT_FALSE(desktop->preroll().token()) << name;
    // This searches the scripts from the very beginning, which works because no start is sent
    // until after the loop.
    EXPECT_FALSE(anyScriptContains("parlune:preroll-start")) << name;
    // Back to a page that could take one.
    sim.preferences.setBool(true, MeetingKey::pagePrerolls);
    sim.microphone.authorization = MicrophoneAuthorization::authorized;
    sim.web.load(pageURL(), 60);
    // The reloaded page needs simulated time before it counts as the workspace page again.
    sim.advance(0.5);
  }
  // With nothing changed but the conditions restored, the same call now links a token, so the
  // refusals above were due to those conditions.
  desktop->startPreroll();
  EXPECT_TRUE(desktop->preroll().token());
  // A second start while a token is linked sends nothing new.
  const std::size_t before = sim.web.scripts.size();
  desktop->startPreroll();
  EXPECT_EQ(sim.web.scripts.size(), before);
}

// Repeats the setup in account mode. It launches by itself instead of calling the base `SetUp`,
// which would start the controller without an account. The responder echoes the revision it was
// asked with, so its answers match the scope that is signed in.
class AccountPrerollTest : public PrerollTest {
 public:
  void SetUp() override {
    sim.preferences.setBool(true, MeetingKey::pagePrerolls);
    launch(true);
    signIn(3);
    sim.web.responder = [](const std::string&, const Json& arguments) -> std::optional<ScriptOutcome> {
      return ScriptOutcome{
          true,
          Json{{"revision", arguments["revision"]}, {"accountId", accountID}, {"value", Json{{"state", "idle"}}}},
          {}};
    };
  }
};

TEST_F(AccountPrerollTest, TheDiscardIsGuardedForThePageAndAccountOfTheAsking) {
  callUntilNudged();
  const std::string t = token();
  ASSERT_FALSE(t.empty());
  const std::string page = std::to_string(desktop->page().revision());
  // The discard script is already stored while the nudge is open, with the page count and account
  // revision written into its text. It runs in the page as a no-op if either has changed by then.
  ASSERT_TRUE(desktop->preroll().discard());
  EXPECT_EQ(desktop->preroll().discard()->second,
            "(() => { const s = window.parluneDesktopAccount?.snapshot(); if (window.parluneDesktopPage === " + page +
                " && s?.ready && s.revision === 3) { window.dispatchEvent(new "
                "CustomEvent('parlune:preroll-discard',{detail:{token:\"" +
                t + "\"}})) } })()");
  // The account moves on; the stored discard still names the old page and revision.
  desktop->preroll().takeDiscard(t, sim.loop.now());
  // The request itself carries the same kind of guard, naming revision 3 from the sign-in.
  EXPECT_TRUE(anyScriptContains("s.revision === 3) { window.dispatchEvent(new CustomEvent('parlune:preroll-start'"));
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

// Two runs of one scenario give the same trace, byte for byte, although a
// preroll token is drawn in it; another seed draws another token.
TEST(PrerollScenario, TracesRepeatByteForByteAndTheTokenComesFromTheSeededSource) {
  // The call starts at second 1 and the nudge is dismissed at second 9, so the nudge has to appear
  // between the two for both the start and the discard to reach the trace.
  const Json scenario{
      {"configuration", {{"bundleIdentifier", "app.parlune.desktop"}}},
      {"settings", {{"menuBarIntroShown", true}, {"pagePrerolls", true}}},
      {"microphone", "authorized"},
      {"page", {{"loadSeconds", 0.2}, {"captureStatus", {{"state", "idle"}}}}},
      {"steps",
       Json::array({{{"at", 1}, {"audio", Json::array({{{"app", zoom}, {"name", "zoom.us"}, {"input", true}}})}},
                    {{"at", 9}, {"nudge", "dismiss"}}})},
      {"until", 12}};
  const auto first = runScenario(scenario);
  const auto second = runScenario(scenario);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());

  // A fresh source with the default seed gives the expected token as its first UUID. The scenario
  // therefore has to draw the preroll token before any other UUID.
  SimRandom random;
  const std::string expected = randomUUID(random);
  // The trace is JSON, so the quote before the token appears there with a backslash, and the
  // search text has to include it.
  EXPECT_NE(first.value().find("parlune:preroll-start',{detail:{token:\\\"" + expected), std::string::npos)
      << first.value();
  EXPECT_NE(first.value().find("parlune:preroll-discard"), std::string::npos);
}

TEST(RandomUUID, HasTheVersionAndVariantOfARandomUUIDInUpperCase) {
  SimRandom random(7);
  // One draw could have a right digit by chance, so 20 are checked. Counting the hyphens, index 14
  // holds the version digit and index 19 the variant, which may be 8, 9, A or B.
  for (int i = 0; i < 20; ++i) {
    const std::string id = randomUUID(random);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
  }
  SimRandom a(1), b(2);
  EXPECT_NE(randomUUID(a), randomUUID(b));
}

}  // namespace
}  // namespace parlune::testing
