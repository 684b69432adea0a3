#include "detection/meeting_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace parlune {
namespace {

const AppID zoom = "us.zoom.xos";
const AppID teams = "com.microsoft.teams2";
const AppID chrome = "com.google.Chrome";

// One inspection of a scripted sequence. `before` runs on the state just before the update (a user
// action or a system event between inspections).
struct Step {
  TimeSeconds now;
  AppSet active;
  bool nudge;
  std::optional<AppSet> lastPrompt = std::nullopt;
  bool capturing = false;
  AppSet unsure = {};
  bool unnamed = false;
  AppSet ignored = {};
  std::function<void(MeetingState&, TimeSeconds)> before = nullptr;
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

void dismiss(MeetingState& s, TimeSeconds now) { s.dismissed(now); }

class MeetingStateSequence : public testing::TestWithParam<Sequence> {};

TEST_P(MeetingStateSequence, NudgesOnlyWhenDue) {
  MeetingState state;
  int index = 0;
  for (const auto& step : GetParam().steps) {
    if (step.before) step.before(state, step.now);
    bool nudge = state.update(step.active, step.now, step.capturing, step.ignored, step.unsure, step.unnamed);
    EXPECT_EQ(nudge, step.nudge) << "step " << index << " at " << step.now;
    if (step.lastPrompt) {
      EXPECT_EQ(state.lastPrompt, *step.lastPrompt) << "step " << index;
    }
    ++index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MeetingStateSequence,
    testing::Values(
        Sequence{"ConfirmedOnSecondSightingOnlyOnce",
                 {{100, {zoom}, false}, {101, {zoom}, true, AppSet{zoom}}, {104, {zoom}, false}}},
        Sequence{"ChangedSetStartsOver",
                 {{100, {zoom}, false}, {103, {zoom, teams}, false}, {104, {zoom, teams}, true, AppSet{zoom, teams}}}},
        Sequence{"OnlyNewAppsAreNudged",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104, {zoom, teams}, false},
                  {105, {zoom, teams}, true, AppSet{teams}}}},
        Sequence{"IgnoredAppsNeverNudgeButTheirPeersDo",
                 {{100, {chrome}, false, {}, false, {}, false, {chrome}},
                  {101, {chrome}, false, {}, false, {}, false, {chrome}},
                  {104, {chrome, zoom}, false, {}, false, {}, false, {chrome}},
                  {105, {chrome, zoom}, true, AppSet{zoom}, false, {}, false, {chrome}},
                  // The own capture is over: the browser was never covered, so it is offered now.
                  {108, {chrome, zoom}, true, AppSet{chrome}}}},
        // The nudge was dismissed and then the app was released (its take ended): it stays silent while
        // present, and after 5 seconds of absence two sightings nudge again.
        Sequence{"DismissedAppStaysSilentUntilAwayFiveSeconds",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104,
                   {zoom},
                   false,
                   {},
                   false,
                   {},
                   false,
                   {},
                   [](MeetingState& s, TimeSeconds now) {
                     dismiss(s, now);
                     s.release({zoom});
                   }},
                  {107, {zoom}, false},
                  {110, {}, false},
                  {114.9, {}, false},
                  {115, {}, false},
                  // The candidate survives the short gap, so the first sighting after the release
                  // already counts as a confirmed set.
                  {118, {zoom}, true, AppSet{zoom}}}},
        Sequence{"DismissalClockRestartsWhenTheAppReturns",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104,
                   {zoom},
                   false,
                   {},
                   false,
                   {},
                   false,
                   {},
                   [](MeetingState& s, TimeSeconds now) {
                     dismiss(s, now);
                     s.release({zoom});
                   }},
                  {107, {}, false},
                  {110, {zoom}, false},
                  {111, {}, false},
                  {114, {zoom}, false},
                  {115, {zoom}, false}}},
        // Teams is in the call while zoom leaves: zoom is forgotten only after 20 seconds away.
        Sequence{"PromptedAppReturningWithinTwentySecondsIsNotNudged",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104, {teams}, false},
                  {105, {teams}, true, AppSet{teams}},
                  {120, {teams}, false},
                  {123, {zoom, teams}, false},
                  {124, {zoom, teams}, false}}},
        Sequence{"PromptedAppAwayTwentySecondsIsForgotten",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104, {teams}, false},
                  {105, {teams}, true},
                  {124, {teams}, false},
                  {127, {zoom, teams}, false},
                  {128, {zoom, teams}, true, AppSet{zoom}}}},
        // Zoom's microphone use cannot be read after 101: it is held until 701, and only then does the
        // 20-second quiet that forgets it begin.
        Sequence{"UnreadableAppIsHeldFor600Seconds",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {130, {}, false, {}, false, {zoom}},
                  {700, {}, false, {}, false, {zoom}},
                  {701, {}, false, {}, false, {zoom}},
                  {720, {}, false, {}, false, {zoom}},
                  {723, {zoom}, false},
                  {724, {zoom}, false},
                  {727, {}, false},
                  {748, {}, false},
                  {751, {zoom}, false},
                  {752, {zoom}, true}}},
        Sequence{"HeldAppKeepsTheQuietFromClearingPrompted",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104, {}, false, {}, false, {}, true},
                  {130, {}, false, {}, false, {}, true},
                  {133, {zoom}, false},
                  {134, {zoom}, false}}},
        // A first sighting whose app then hides behind an unnamed process is still the candidate.
        Sequence{"HeldCandidateSurvivesALongGap",
                 {{100, {zoom}, false},
                  {103, {}, false, {}, false, {}, true},
                  {130, {}, false, {}, false, {}, true},
                  {133, {zoom}, true, AppSet{zoom}}}},
        Sequence{"TwentySecondsWithNothingPresentClearsPrompted",
                 {{100, {zoom}, false},
                  {101, {zoom}, true},
                  {104, {}, false},
                  {124, {}, false},
                  {127, {zoom}, false},
                  {128, {zoom}, true}}},
        Sequence{"UnsureCandidateStartsOver",
                 {{100, {zoom}, false}, {101, {zoom}, false, {}, false, {zoom}}, {104, {zoom}, true}}},
        Sequence{"CapturingResetsTheConfirmation",
                 {{100, {zoom}, false}, {101, {zoom}, false, {}, true}, {104, {zoom}, false}, {107, {zoom}, true}}},
        Sequence{
            "DisabledNeverNudges",
            {{100, {zoom}, false, {}, false, {}, false, {}, [](MeetingState& s, TimeSeconds) { s.enabled = false; }},
             {101, {zoom}, false},
             {104, {zoom}, false, {}, false, {}, false, {}, [](MeetingState& s, TimeSeconds) { s.enabled = true; }},
             {105, {zoom}, true}}},
        Sequence{"SnoozedSetIsNudgedAtFirstUpdateAfterThePause",
                 {{100,
                   {zoom},
                   false,
                   {},
                   false,
                   {},
                   false,
                   {},
                   [](MeetingState& s, TimeSeconds now) { s.snooze(now, 30); }},
                  {101, {zoom}, false},
                  {127, {zoom}, false},
                  {130, {zoom}, true, AppSet{zoom}}}},
        Sequence{"UnreadableListRestartsTheConfirmation",
                 {{100, {zoom}, false},
                  {101, {zoom}, false, {}, false, {}, false, {}, [](MeetingState& s, TimeSeconds) { s.unknown(); }},
                  {104, {zoom}, true}}}),
    [](const testing::TestParamInfo<Sequence>& param) { return param.param.name; });

TEST(MeetingState, HoldsOnlyUnreadableAppsSeenRecently) {
  MeetingState s;
  s.lastSeen[zoom] = 1000;
  struct Case {
    AppID app;
    TimeSeconds now;
    AppSet unsure;
    bool unnamed;
    bool held;
  };
  for (const auto& c : std::vector<Case>{{zoom, 1599, {zoom}, false, true},
                                         {zoom, 1600, {zoom}, false, false},
                                         {zoom, 1599, {}, true, true},
                                         {zoom, 1600, {}, true, false},
                                         {zoom, 1001, {teams}, false, false},
                                         {zoom, 1001, {}, false, false},
                                         {teams, 1001, {teams}, true, false}}) {
    EXPECT_EQ(s.holds(c.app, c.now, c.unsure, c.unnamed), c.held) << c.app << " at " << c.now;
  }
}

TEST(MeetingState, CaptureEndedHoldsAppsStillInTheCallUntilAwayFiveSeconds) {
  MeetingState s;
  s.update({zoom}, 100, false);
  ASSERT_TRUE(s.update({zoom}, 101, false));
  s.dismissed(101);  // an earlier dismissal; the recording below clears it
  s.captureEnded({zoom, chrome}, 200, true, {chrome});
  EXPECT_EQ(s.lastSeen.at(chrome), 200);
  EXPECT_EQ(s.prompted, (AppSet{zoom, chrome}));
  EXPECT_EQ(s.afterCapture, (AppSet{zoom, chrome}));
  EXPECT_TRUE(s.dismissedApps.empty());
  EXPECT_EQ(s.consecutive, 0);

  // Still in the call, and this application's own capture is over: no new nudge.
  EXPECT_FALSE(s.update({zoom, chrome}, 203, false));
  EXPECT_FALSE(s.update({zoom, chrome}, 204, false));
  // Gone for 5 seconds, then back: a nudge again, for both.
  EXPECT_FALSE(s.update({}, 210, false));
  EXPECT_FALSE(s.update({}, 215, false));
  EXPECT_TRUE(s.prompted.empty());
  EXPECT_FALSE(s.update({zoom, chrome}, 218, false));
  EXPECT_TRUE(s.update({zoom, chrome}, 219, false));
  EXPECT_EQ(s.lastPrompt, (AppSet{zoom, chrome}));
}

TEST(MeetingState, CaptureEndedDropsAbsentAppsAndKeepsHeldOnes) {
  MeetingState s;
  s.update({zoom, teams}, 100, false);
  ASSERT_TRUE(s.update({zoom, teams}, 101, false));
  s.dismissed(101);
  // Teams is unreadable (held); zoom is plainly gone; no take was recorded.
  s.captureEnded({}, 150, false, {}, {teams}, false);
  EXPECT_EQ(s.prompted, AppSet{teams});
  EXPECT_EQ(s.afterCapture, AppSet{teams});
  EXPECT_EQ(s.dismissedApps, (AppSet{zoom, teams}));
}

TEST(MeetingState, ReleaseOfNothingChangesNothing) {
  MeetingState s;
  s.update({zoom}, 100, false);
  MeetingState before = s;
  s.release({});
  EXPECT_EQ(s, before);
  s.release({teams});
  EXPECT_TRUE(s.candidate.empty());
  EXPECT_EQ(s.consecutive, 0);
}

TEST(MeetingState, UnknownKeepsWhatIsCoveredAndForgetsClocks) {
  MeetingState s;
  s.update({zoom}, 100, false);
  s.update({zoom}, 101, false);
  s.dismissed(101);
  s.update({}, 104, false);
  ASSERT_TRUE(s.dismissedIdle.count(zoom));
  s.unknown();
  EXPECT_TRUE(s.dismissedIdle.empty());
  EXPECT_FALSE(s.quietSince);
  EXPECT_EQ(s.prompted, AppSet{zoom});
  EXPECT_EQ(s.dismissedApps, AppSet{zoom});
  EXPECT_EQ(s.lastSeen.at(zoom), 101);
  // The absence clock starts again: 5 seconds from the next readable snapshot.
  s.update({}, 120, false);
  s.update({}, 124, false);
  EXPECT_EQ(s.dismissedApps, AppSet{zoom});
  s.update({}, 125, false);
  EXPECT_TRUE(s.dismissedApps.empty());
}

TEST(MeetingState, SnoozeNeverShortensAndResumeEnds) {
  MeetingState s;
  s.snooze(1000, nudgePauseSeconds);
  s.snooze(1000);
  EXPECT_EQ(s.snoozedUntil, 1000 + nudgePauseSeconds);
  EXPECT_TRUE(s.snoozed(4599.9));
  EXPECT_FALSE(s.snoozed(4600));
  s.resume();
  EXPECT_FALSE(s.snoozed(1000));
  s.snooze(1000);
  EXPECT_EQ(s.snoozedUntil, 1600);
}

TEST(MeetingState, QuickCheckOnlyForAnUnconfirmedFirstSighting) {
  struct Case {
    AppSet candidate;
    int consecutive;
    bool enabled;
    bool busy;
    bool queued;
    bool due;
  };
  for (const auto& c : std::vector<Case>{{{zoom}, 1, true, false, false, true},
                                         {{zoom}, 2, true, false, false, false},
                                         {{zoom}, 0, true, false, false, false},
                                         {{}, 1, true, false, false, false},
                                         {{zoom}, 1, false, false, false, false},
                                         {{zoom}, 1, true, true, false, false},
                                         {{zoom}, 1, true, false, true, false}}) {
    MeetingState s;
    s.candidate = c.candidate;
    s.consecutive = c.consecutive;
    s.enabled = c.enabled;
    EXPECT_EQ(meetingQuickCheckDue(s, c.busy, c.queued), c.due)
        << c.consecutive << " " << c.enabled << c.busy << c.queued;
  }
}

// A call from first sighting to the next call: the quick check confirms it, the recording blocks
// nudges, the take ends while the app is still in the call, the app leaves and a later call nudges.
TEST(MeetingState, WalkThroughOneCallAndTheNext) {
  MeetingState s;
  EXPECT_FALSE(s.update({}, 97, false));
  EXPECT_FALSE(s.update({zoom}, 100, false));
  EXPECT_TRUE(meetingQuickCheckDue(s, false, false));
  EXPECT_TRUE(s.update({zoom}, 101, false));  // the quick check
  EXPECT_EQ(s.lastPrompt, AppSet{zoom});
  EXPECT_FALSE(meetingQuickCheckDue(s, false, false));

  // Countdown and recording: the capture blocks nudges, even for a second app joining.
  for (TimeSeconds t = 103; t < 1900; t += 3) EXPECT_FALSE(s.update({zoom, teams}, t, true)) << t;
  EXPECT_EQ(s.consecutive, 0);

  // The take ends and was recorded; zoom and teams are still using the microphone. Zoom stays
  // covered while it remains in the call; teams joined during the recording and was never offered.
  s.captureEnded({zoom, teams}, 1900, true);
  EXPECT_EQ(s.prompted, AppSet{zoom});
  EXPECT_EQ(s.afterCapture, AppSet{zoom});
  EXPECT_FALSE(s.update({zoom, teams}, 1903, false));
  EXPECT_TRUE(s.update({zoom, teams}, 1904, false));
  EXPECT_EQ(s.lastPrompt, AppSet{teams});
  s.dismissed(1904);

  // Zoom leaves first: released after 5 seconds away, so it could be offered again on its return.
  EXPECT_FALSE(s.update({teams}, 1907, false));
  EXPECT_FALSE(s.update({teams}, 1912, false));
  EXPECT_EQ(s.prompted, AppSet{teams});
  EXPECT_TRUE(s.afterCapture.empty());

  // The call ends; after 20 seconds with nothing on the microphone everything is forgotten.
  EXPECT_FALSE(s.update({}, 1915, false));
  EXPECT_FALSE(s.update({}, 1935, false));
  EXPECT_TRUE(s.prompted.empty());
  EXPECT_TRUE(s.dismissedApps.empty());
  EXPECT_TRUE(s.afterCapture.empty());

  // The next call, in teams.
  EXPECT_FALSE(s.update({teams}, 3000, false));
  EXPECT_TRUE(s.update({teams}, 3001, false));
  EXPECT_EQ(s.lastPrompt, AppSet{teams});
}

}  // namespace
}  // namespace parlune
