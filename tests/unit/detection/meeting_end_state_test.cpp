/*
 * Checks how the end of a recorded meeting is noticed, confirmed and dated. An inspection first
 * notes browser microphones, then takes silent browsers out of the live apps, and passes the rest
 * to update, which starts, announces or drops a quiet. A separate sampler records when audio and
 * input were last on, and cutAt combines those times with the start of the quiet. Tests use
 * made-up times in seconds and often set public fields directly to reach a state without playing
 * through its history. Free functions for the outcome, page messages and app identification are
 * covered by tables towards the end.
 */
#include "detection/meeting_end_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune {
namespace {

// The ids matter, because the code under test sorts apps by them: chrome and firefox are handled
// as browsers, while firefox and slack count as freeing the microphone on mute. Music mostly plays
// the untracked bystander.
const AppID zoom = "us.zoom.xos";
const AppID teams = "com.microsoft.teams2";
const AppID chrome = "com.google.Chrome";
const AppID firefox = "org.mozilla.firefox";
const AppID slack = "com.tinyspeck.slackmacgap";
const AppID music = "com.apple.Music";

// One id fills all three identity fields. Output defaults to on, so proc(zoom, false) is an app
// that still sounds with its microphone off, not a silent one.
MicProcess proc(const AppID& id, bool input, bool output = true) { return MicProcess{id, id, id, input, output}; }

// By default everything could be read. In the tests the three parts of unreadable are the apps
// whose audio is unknown, the apps whose microphone is unknown, and whether some process could not
// be named.
AudioSnapshot snap(std::vector<MicProcess> processes, AudioUnreadable unreadable = {}) {
  return AudioSnapshot(std::move(processes), std::move(unreadable));
}

// One end-detection inspection as the inspection cycle runs it, with the recording running, stop-at-end
// on and the recording in this application.
bool inspect(MeetingEndState& end, const AudioSnapshot& s, TimeSeconds now, FarEndHeard farEnd = FarEndHeard::unknown(),
             bool recording = true, bool stopAtEnd = true) {
  // This has to come first: it keeps the mute times in browserMicOffSince that the next two calls
  // depend on. A browser found silent is then removed from the live apps, though it may still have
  // output on.
  end.noteBrowserMicrophones(s, now);
  AppSet silent = end.silentBrowsers(s, farEnd, now);
  auto quietFrom = end.browserQuietFrom(silent, farEnd, now);
  // Passing false keeps browsers among the microphone apps, so a call can also move to a browser.
  return end.update(setMinus(s.ids(), silent), now, recording, stopAtEnd, meetingMicApps(s.processes, false),
                    meetingUnreadable(s.unreadable, false), quietFrom);
}

void sampleEnd(MeetingEndState& end, const AudioSnapshot& s, TimeSeconds now,
               FarEndHeard farEnd = FarEndHeard::unknown()) {
  // Silent browsers are left out here too, so that their output does not move the last audio time
  // forward. Mute times are not updated on this path; they stay as the last inspection left them.
  end.sample(meetingEndSnapshot(s, end.silentBrowsers(s, farEnd, now)), now);
}

MeetingEndState tracking(const AppSet& apps) {
  MeetingEndState end;
  end.begin(apps);
  return end;
}

// ---- Quiet, confirmation and wake ----

TEST(MeetingEnd, QuietIsAnnouncedOnceAfterThreeSeconds) {
  // The quiet starts at 103, the first inspection without zoom, not at 100 when it was last heard.
  // At 105.9 it has lasted 2.9 s, at 106 the full 3 s; after that prompted holds back any repeat.
  auto end = tracking({zoom});
  EXPECT_FALSE(inspect(end, snap({proc(zoom, true)}), 100));
  EXPECT_FALSE(inspect(end, snap({}), 103));
  EXPECT_EQ(end.quietSince, 103);
  EXPECT_FALSE(end.quietBackdated);
  EXPECT_FALSE(inspect(end, snap({}), 105.9));
  EXPECT_TRUE(inspect(end, snap({}), 106));
  EXPECT_FALSE(inspect(end, snap({}), 109));
  EXPECT_FALSE(inspect(end, snap({}), 112));
  // The app sounds again: the quiet ends, and a later quiet is announced again.
  EXPECT_FALSE(inspect(end, snap({proc(zoom, false)}), 115));
  // Output alone counts as sounding. Both fields must be cleared, or the quiet from 118 would not
  // be announced at 121.
  EXPECT_FALSE(end.quietSince);
  EXPECT_FALSE(end.prompted);
  EXPECT_FALSE(inspect(end, snap({}), 118));
  EXPECT_TRUE(inspect(end, snap({}), 121));
}

TEST(MeetingEnd, NoAnnouncementWithinTenSecondsOfAWake) {
  struct Case {
    std::string name;
    std::optional<TimeSeconds> wokeBeforeQuiet;  // while no quiet ran
    std::optional<TimeSeconds> wokeDuringQuiet;
    TimeSeconds firstAnnouncement;
  };
  // The quiet starts at 100, so 103 is the earliest announcement. A wake at 95 holds it until 105
  // and one at 102 until 112, while the effect of a wake at 50 is long over.
  for (const auto& c : std::vector<Case>{
           {"no wake", std::nullopt, std::nullopt, 103},
           {"woke 5 s before the quiet", 95, std::nullopt, 105},
           {"woke long before", 50, std::nullopt, 103},
           {"woke during the quiet", std::nullopt, 102, 112},
       }) {
    auto end = tracking({zoom});
    inspect(end, snap({proc(zoom, true)}), 99);
    if (c.wokeBeforeQuiet) end.woke(*c.wokeBeforeQuiet);
    EXPECT_FALSE(inspect(end, snap({}), 100)) << c.name;
    if (c.wokeDuringQuiet) end.woke(*c.wokeDuringQuiet);
    std::optional<TimeSeconds> first;
    // Stops at the first announcement, since later inspections return false. If none comes by 115,
    // first stays empty and the comparison fails.
    for (TimeSeconds t = 100.5; t <= 115 && !first; t += 0.5)
      if (inspect(end, snap({}), t)) first = t;
    EXPECT_EQ(first, c.firstAnnouncement) << c.name;
  }
}

TEST(MeetingEnd, WakeAfterTheAnnouncementAllowsAnotherOne) {
  auto end = tracking({zoom});
  inspect(end, snap({}), 100);
  ASSERT_TRUE(inspect(end, snap({}), 103));
  // The wake clears prompted and starts a new ten seconds, so 209 is too early and 210 is enough.
  // The quiet is not begun afresh at 209, or its own 3 s would not be over by 210.
  end.woke(200);
  EXPECT_FALSE(end.prompted);
  EXPECT_EQ(end.wokeAt, 200);
  EXPECT_FALSE(inspect(end, snap({}), 209));
  EXPECT_TRUE(inspect(end, snap({}), 210));
}

TEST(MeetingEnd, NothingWhileNotRecordingDisabledOrKeptGoing) {
  struct Case {
    std::string name;
    AppSet tracked;
    bool recording;
    bool enabled;
    bool keptGoing;
  };
  for (const auto& c : std::vector<Case>{{"not recording", {zoom}, false, true, false},
                                         {"stop-at-end off", {zoom}, true, false, false},
                                         {"nothing tracked", {}, true, true, false},
                                         {"kept going", {zoom}, true, true, true}}) {
    auto end = tracking(c.tracked);
    // The fields below get leftover values first, so the checks after the loop prove that update
    // clears them rather than that they were never set.
    end.keptGoing = c.keptGoing;
    end.quietSince = 90;
    end.unclearSince = 50;
    end.decidedRun = 3;
    end.endUnclear = true;
    // No app is live in any of these calls, so only the condition named in the case prevents a
    // quiet from starting.
    for (TimeSeconds t = 100; t < 120; t += 3)
      EXPECT_FALSE(end.update({}, t, c.recording, c.enabled, {}, {}, std::nullopt)) << c.name;
    EXPECT_FALSE(end.quietSince) << c.name;
    EXPECT_FALSE(end.unclearSince) << c.name;
    EXPECT_FALSE(end.endUnclear) << c.name;
    EXPECT_EQ(end.decidedRun, 0) << c.name;
  }
}

// ---- App quit ----

TEST(MeetingEnd, AppQuitEndsTheMeetingAtOnce) {
  auto end = tracking({zoom});
  inspect(end, snap({proc(zoom, true), proc(music, false)}), 100);
  // A quit needs no 3 s of confirmation: it returns true at once and dates the quiet from the
  // quit. The empty set says the audio was read and no other app is active, which differs from
  // nullopt.
  EXPECT_TRUE(end.appQuit(zoom, 101.5, true, true, AppSet{}));
  EXPECT_EQ(end.quietSince, 101.5);
  EXPECT_EQ(end.quitAt, 101.5);
  EXPECT_EQ(end.announcedQuiet(), 101.5);
  // A second report of the same quit neither announces again nor moves quitAt.
  EXPECT_FALSE(end.appQuit(zoom, 102, true, true, AppSet{}));
  EXPECT_EQ(end.quitAt, 101.5);
}

TEST(MeetingEnd, AppQuitIsNotTheEndWhileAnotherTrackedAppMayStillSound) {
  struct Case {
    std::string name;
    AppSet tracked;
    AppID quit;
    bool recording;
    bool enabled;
    bool keptGoing;
    // Empty optional means that the audio could not be read, not that nobody is active.
    std::optional<AppSet> othersActive;
    bool ends;
  };
  // Only another tracked app can hold the end back, by being active or by being unknown. With zoom
  // as the only tracked app, unknown audio therefore does not matter, and music being active is
  // ignored.
  for (const auto& c : std::vector<Case>{
           {"other still has audio", {zoom, teams}, zoom, true, true, false, AppSet{teams}, false},
           {"other unreadable", {zoom, teams}, zoom, true, true, false, std::nullopt, false},
           {"other silent", {zoom, teams}, zoom, true, true, false, AppSet{music}, true},
           {"only app, audio unknown", {zoom}, zoom, true, true, false, std::nullopt, true},
           {"untracked app", {zoom}, teams, true, true, false, AppSet{}, false},
           {"not recording", {zoom}, zoom, false, true, false, AppSet{}, false},
           {"stop-at-end off", {zoom}, zoom, true, false, false, AppSet{}, false},
           {"kept going", {zoom}, zoom, true, true, true, AppSet{}, false},
       }) {
    auto end = tracking(c.tracked);
    end.keptGoing = c.keptGoing;
    EXPECT_EQ(end.appQuit(c.quit, 100, c.recording, c.enabled, c.othersActive), c.ends) << c.name;
    // quitAt is set only when the quit really ends the meeting, so a rejected quit leaves no trace
    // there.
    EXPECT_EQ(end.quitAt.has_value(), c.ends) << c.name;
  }
}

TEST(MeetingEnd, AppQuitDuringAQuietKeepsItsEarlierStart) {
  auto end = tracking({zoom});
  end.micApps = {music};
  inspect(end, snap({}), 100);
  EXPECT_TRUE(end.appQuit(zoom, 101, true, true, AppSet{}));
  // The quiet had already begun at 100, so it keeps that start and only quitAt takes the time of
  // the quit.
  EXPECT_EQ(end.quietSince, 100);
  EXPECT_EQ(end.quitAt, 101);
}

TEST(MeetingEnd, MeetingAppQuitNeedsATrackedAppThatIsGone) {
  struct Case {
    std::optional<std::string> terminated;
    AppSet stillRunning;
    std::optional<std::string> quit;
  };
  // The terminated app must be tracked and must not be among those still running, so one process
  // of zoom ending while zoom still runs is not a quit.
  for (const auto& c : std::vector<Case>{{zoom, {}, zoom},
                                         {zoom, {zoom}, std::nullopt},
                                         {teams, {}, std::nullopt},
                                         {std::nullopt, {}, std::nullopt}}) {
    EXPECT_EQ(meetingAppQuit(c.terminated, {zoom}, c.stillRunning), c.quit) << c.terminated.value_or("-");
  }
}

// ---- Browsers ----

TEST(MeetingEnd, SilentBrowsers) {
  struct Case {
    std::string name;
    AppID browser;
    TimeSeconds micOffFor;
    FarEndHeard farEnd;
    std::optional<TimeSeconds> wokeAgo;
    AudioUnreadable unreadable;
    bool silent;
  };
  const TimeSeconds now = 1000;
  // Chrome counts as silent after 20 s of mute, whatever the far end does, or after 3 s if the far
  // end has been quiet for 3 s as well. For firefox an open microphone says too little, so only
  // far-end quiet counts. That quiet is not relied on within 3 s of a wake, and a microphone or
  // process that cannot be read prevents silence altogether.
  for (const auto& c : std::vector<Case>{
           {"muted 25 s", chrome, 25, FarEndHeard::unknown(), std::nullopt, {}, true},
           {"muted 19 s", chrome, 19, FarEndHeard::unknown(), std::nullopt, {}, false},
           {"muted 20 s", chrome, 20, FarEndHeard::sounding(), std::nullopt, {}, true},
           {"frees mic on mute, 25 s", firefox, 25, FarEndHeard::unknown(), std::nullopt, {}, false},
           {"frees mic on mute, far end quiet 3 s", firefox, 25, FarEndHeard::quiet(now - 3), std::nullopt, {}, true},
           {"far end quiet 2 s", firefox, 25, FarEndHeard::quiet(now - 2), std::nullopt, {}, false},
           {"far end sounding", firefox, 25, FarEndHeard::sounding(), std::nullopt, {}, false},
           {"muted 3 s, far end quiet", chrome, 3, FarEndHeard::quiet(now - 10), std::nullopt, {}, true},
           {"muted 2 s, far end quiet", chrome, 2, FarEndHeard::quiet(now - 10), std::nullopt, {}, false},
           {"woke 2 s ago", firefox, 25, FarEndHeard::quiet(now - 10), 2, {}, false},
           {"woke 3 s ago", firefox, 25, FarEndHeard::quiet(now - 10), 3, {}, true},
           {"unnamed process", chrome, 25, FarEndHeard::quiet(now - 10), std::nullopt, {{}, {}, true}, false},
           {"microphone unreadable",
            chrome,
            25,
            FarEndHeard::quiet(now - 10),
            std::nullopt,
            {{}, {chrome}, false},
            false},
       }) {
    auto end = tracking({c.browser});
    // Set directly so that each case picks its mute length without a chain of inspections.
    end.browserMicOffSince[c.browser] = now - c.micOffFor;
    if (c.wokeAgo) end.lastWokeAt = now - *c.wokeAgo;
    // The browser still has output on in every case, so it is the mute and the far end that
    // decide, not its own output.
    auto s = snap({proc(c.browser, false, true)}, c.unreadable);
    EXPECT_EQ(end.silentBrowsers(s, c.farEnd, now), c.silent ? AppSet{c.browser} : AppSet{}) << c.name;
  }
}

TEST(MeetingEnd, BrowserMicrophoneNotesAndCallEvidence) {
  auto end = tracking({chrome, zoom});
  // Chrome plays the tab's audio with its microphone off; zoom is a desktop app with output: evidence.
  end.noteBrowserMicrophones(snap({proc(chrome, false), proc(zoom, false)}), 100);
  // Zoom's microphone is off as well, but only browsers get an entry here.
  EXPECT_EQ(end.browserMicOffSince, (std::map<AppID, TimeSeconds>{{chrome, 100}}));
  EXPECT_EQ(end.lastCallEvidenceAt, 100);
  // Output of a tracked browser alone is no evidence; the first mute time stays.
  end.noteBrowserMicrophones(snap({proc(chrome, false), proc(music, true)}), 103);
  EXPECT_EQ(end.browserMicOffSince.at(chrome), 100);
  EXPECT_EQ(end.lastCallEvidenceAt, 100);
  // Something about a tracked app is unreadable: that counts as evidence.
  end.noteBrowserMicrophones(snap({proc(chrome, false)}, {{zoom}, {}, false}), 106);
  EXPECT_EQ(end.lastCallEvidenceAt, 106);
  // Microphone on again: the entry goes.
  end.noteBrowserMicrophones(snap({proc(chrome, true)}), 109);
  EXPECT_TRUE(end.browserMicOffSince.empty());
  // A live microphone on a tracked browser is evidence of a call, unlike its output alone.
  EXPECT_EQ(end.lastCallEvidenceAt, 109);
  end.noteBrowserMicrophones(snap({proc(chrome, false)}), 112);
  // A process without a name drops the mute noted at 112, so the mute time has to build up again
  // from a later reading.
  end.noteBrowserMicrophones(snap({proc(chrome, false)}, {{}, {}, true}), 115);
  EXPECT_TRUE(end.browserMicOffSince.empty());
  // A browser whose microphone cannot be read is not counted as muted.
  end.noteBrowserMicrophones(snap({proc(chrome, false)}, {{}, {chrome}, false}), 118);
  EXPECT_TRUE(end.browserMicOffSince.empty());
}

TEST(MeetingEnd, BrowserQuietFromIsBackdatedAtMostTwelveSeconds) {
  struct Case {
    std::string name;
    std::optional<TimeSeconds> micOff;
    std::optional<TimeSeconds> evidence;
    FarEndHeard farEnd;
    std::optional<TimeSeconds> woke;
    std::optional<TimeSeconds> from;
  };
  const TimeSeconds now = 1000;
  // The result is the latest of the mute time, the last call evidence and the far-end quiet, but
  // no earlier than now minus 12. Times of 900, 950 and 960 thus give 988. A wake counts only
  // together with far-end quiet: with quiet from 991 and a wake at 998 the result is 998. A
  // browser with no mute entry gives nothing.
  for (const auto& c : std::vector<Case>{
           {"no entry", std::nullopt, 999, FarEndHeard::quiet(990), std::nullopt, std::nullopt},
           {"mute time", 995, std::nullopt, FarEndHeard::unknown(), std::nullopt, 995},
           {"later evidence", 990, 996, FarEndHeard::unknown(), std::nullopt, 996},
           {"far end quiet later", 990, 992, FarEndHeard::quiet(997), std::nullopt, 997},
           {"far end quiet earlier", 995, std::nullopt, FarEndHeard::quiet(980), std::nullopt, 995},
           {"wake counts only with far-end quiet", 990, std::nullopt, FarEndHeard::unknown(), 998, 990},
           {"wake after far-end quiet", 990, std::nullopt, FarEndHeard::quiet(991), 998, 998},
           {"limited to 12 s back", 900, 950, FarEndHeard::quiet(960), std::nullopt, 988},
       }) {
    auto end = tracking({chrome});
    if (c.micOff) end.browserMicOffSince[chrome] = *c.micOff;
    end.lastCallEvidenceAt = c.evidence;
    end.lastWokeAt = c.woke;
    EXPECT_EQ(end.browserQuietFrom({chrome}, c.farEnd, now), c.from) << c.name;
  }
}

// ---- Undecided ends ----

TEST(MeetingEnd, UnreadableUntrackedAppBlocksTheEndForTenInspections) {
  auto end = tracking({zoom});
  inspect(end, snap({proc(zoom, true)}), 0);
  AudioUnreadable odd{{}, {teams}, false};
  int undecided = 0;
  std::optional<TimeSeconds> quiet;
  // Inspections at 3, 6 and so on up to 30 stay undecided while teams uses up its ten chances. The
  // eleventh, at 33, starts the quiet. The limit of 14 only stops the loop if that never happens.
  for (int i = 1; i <= 14 && !quiet; ++i) {
    inspect(end, snap({}, odd), i * 3.0);
    if (end.quietSince)
      quiet = end.quietSince;
    else
      ++undecided;
  }
  EXPECT_EQ(undecided, meetingOddMicPolls);
  // The inspection that starts the quiet is counted as well, hence one more than the limit.
  EXPECT_EQ(end.unreadableMicPolls.at(teams), meetingOddMicPolls + 1);
  EXPECT_EQ(quiet, 33);
  // The gap left the odd app behind as seen during it.
  EXPECT_EQ(end.quietGapApps, AppSet{teams});
}

TEST(MeetingEnd, UnreadableAppsAreCountedOnlyWhileNoTrackedAppSounds) {
  auto end = tracking({zoom});
  AudioUnreadable odd{{}, {teams}, false};
  // Twenty inspections are twice the limit, so counting during the call would have used up all the
  // chances before the end came.
  for (int i = 0; i < 20; ++i) inspect(end, snap({proc(zoom, true)}, odd), i * 3.0);
  EXPECT_FALSE(end.unreadableMicPolls.count(teams));
  // An odd app that is itself playing audio is not counted either.
  inspect(end, snap({proc(teams, false)}, odd), 60);
  EXPECT_FALSE(end.unreadableMicPolls.count(teams));
  inspect(end, snap({}, odd), 63);
  // The count begins here at one, which shows that none of the 21 inspections before added to it.
  EXPECT_EQ(end.unreadableMicPolls.at(teams), 1);
}

// Whether an untracked microphone app takes the meeting over depends on when it was first seen: one that
// was on the microphone before the meeting's app went quiet is something else; one that showed up while
// the end could not be decided is where the call went.
TEST(MeetingEnd, MicrophoneAppSeenDuringAGapTakesTheMeetingOver) {
  struct Case {
    std::string name;
    bool teamsBeforeTheGap;
    bool moves;
  };
  for (const auto& c :
       std::vector<Case>{{"appeared during the gap", false, true}, {"there before the gap", true, false}}) {
    auto end = tracking({zoom});
    std::vector<MicProcess> before = {proc(zoom, true)};
    if (c.teamsBeforeTheGap) before.push_back(proc(teams, true));
    // Records who is on the microphone while zoom is still live; this is what later tells a
    // bystander from an app the call moved to.
    inspect(end, snap(before), 100);
    // Something cannot be named: undecided, while teams uses the microphone.
    inspect(end, snap({proc(teams, true)}, {{}, {}, true}), 103);
    ASSERT_TRUE(end.unclearSince) << c.name;
    // Readable again: the quiet begins.
    inspect(end, snap({proc(teams, true)}), 106);
    ASSERT_TRUE(end.quietSince) << c.name;
    // quietMicApps holds the apps that were there before the end came into question. Teams is on
    // the microphone at 106 in both cases, but is left out of the set if it first appeared during
    // the undecided time.
    EXPECT_EQ(end.quietMicApps.count(teams) == 0, c.moves) << c.name;
    inspect(end, snap({proc(teams, true)}), 109);
    // At 109 a microphone app outside quietMicApps becomes tracked and ends the quiet. If teams is
    // in the set, it stays untracked and the quiet goes on.
    EXPECT_EQ(end.tracked.count(teams) == 1, c.moves) << c.name;
    EXPECT_EQ(!end.quietSince, c.moves) << c.name;
  }
}

TEST(MeetingEnd, UndecidedReasons) {
  struct Case {
    std::string name;
    AppSet active;
    AudioUnreadable unreadable;
    std::map<AppID, int> polls;
    AppSet quietMicApps;
    bool undecided;
  };
  // A live tracked app settles the matter whatever else is unreadable. Otherwise an unnamed
  // process or unknown tracked audio leaves the end undecided, and so does an untracked app with
  // an unreadable microphone. Such an app stops blocking after ten counts, unless it is active, or
  // if it was already there when the quiet began.
  for (const auto& c : std::vector<Case>{
           {"all readable", {music}, {}, {}, {}, false},
           {"unnamed process", {}, {{}, {}, true}, {}, {}, true},
           {"tracked audio unreadable", {}, {{zoom}, {}, false}, {}, {}, true},
           {"tracked app live wins", {zoom}, {{zoom}, {teams}, true}, {}, {}, false},
           {"tracked microphone unreadable only", {}, {{}, {zoom}, false}, {}, {}, false},
           {"untracked microphone unreadable", {}, {{}, {teams}, false}, {}, {}, true},
           {"odd app seen 10 times", {}, {{}, {teams}, false}, {{teams, 10}}, {}, false},
           {"odd app seen 10 times but active", {teams}, {{}, {teams}, false}, {{teams, 10}}, {}, true},
           {"odd app there when the quiet began", {}, {{}, {teams}, false}, {}, {teams}, false},
       }) {
    auto end = tracking({zoom});
    end.unreadableMicPolls = c.polls;
    end.quietMicApps = c.quietMicApps;
    EXPECT_EQ(end.undecided(c.active, c.unreadable), c.undecided) << c.name;
  }
}

TEST(MeetingEnd, UnclearForFiveMinutesAndClearedByTwoDecidedUpdates) {
  auto end = tracking({zoom});
  AudioUnreadable unnamed{{}, {}, true};
  // The five minutes come from the times, not from the number of inspections: at 399 the end has
  // been unclear for 299 s, at 400 for the full 300 s.
  inspect(end, snap({}, unnamed), 100);
  EXPECT_EQ(end.unclearSince, 100);
  inspect(end, snap({}, unnamed), 399);
  EXPECT_FALSE(end.endUnclear);
  inspect(end, snap({}, unnamed), 400);
  EXPECT_TRUE(end.endUnclear);
  // A quiet during an unclear end is not announced to the page.
  inspect(end, snap({}), 403);
  // One decided update starts the quiet, but the unclear state stays until a second one in a row.
  // Until then announcedQuiet holds back a start that quietSince already has.
  EXPECT_TRUE(end.quietSince);
  EXPECT_TRUE(end.endUnclear);
  EXPECT_FALSE(end.announcedQuiet());
  inspect(end, snap({}), 406);
  EXPECT_FALSE(end.unclearSince);
  EXPECT_FALSE(end.endUnclear);
  // Once the state clears, the quiet is reported with its real start of 403, not the 406 at which
  // it became reportable.
  EXPECT_EQ(end.announcedQuiet(), 403);
}

TEST(MeetingEnd, PollFailuresKeepTheUnclearClockOnlyWhileATrackedRecordingRuns) {
  auto end = tracking({zoom});
  inspect(end, snap({}), 100);
  ASSERT_TRUE(end.quietSince);
  // A failed poll says nothing about the apps, so the quiet seen so far is dropped and the unclear
  // time starts at 103. By 403 that makes 300 s.
  end.pollFailed(103, true, true);
  EXPECT_FALSE(end.quietSince);
  EXPECT_EQ(end.unclearSince, 103);
  end.pollFailed(403, true, true);
  EXPECT_TRUE(end.endUnclear);
  // With the recording no longer running there is no end to be unclear about, so both fields are
  // cleared.
  end.pollFailed(406, false, true);
  EXPECT_FALSE(end.unclearSince);
  EXPECT_FALSE(end.endUnclear);

  MeetingEndState idle;
  idle.quietSince = 50;  // nothing tracked: the quiet is left alone
  idle.pollFailed(100, true, true);
  EXPECT_EQ(idle.quietSince, 50);
  EXPECT_FALSE(idle.unclearSince);
}

// ---- The call moving ----

TEST(MeetingEnd, NewMicrophoneAppDuringAQuietIsTheMeetingMoving) {
  auto end = tracking({zoom});
  // Music production software has the microphone open all along: not the meeting.
  inspect(end, snap({proc(zoom, true), proc(music, true)}), 100);
  inspect(end, snap({proc(music, true)}), 103);
  ASSERT_EQ(end.quietSince, 103);
  // Music was on the microphone when the quiet began, so it cannot take the meeting over later,
  // however long it stays.
  EXPECT_EQ(end.quietMicApps, AppSet{music});
  EXPECT_FALSE(inspect(end, snap({proc(music, true)}), 104));
  // Teams takes the microphone: the call moved there.
  EXPECT_FALSE(inspect(end, snap({proc(music, true), proc(teams, true)}), 105));
  // Zoom stays tracked after the move, so the call may go back to it, and the meeting ends only
  // when neither app is live.
  EXPECT_EQ(end.tracked, (AppSet{zoom, teams}));
  EXPECT_FALSE(end.quietSince);
  // The move came during a plain quiet with no undecided time before it, so there is nothing to
  // mark as followed from a gap.
  EXPECT_TRUE(end.gapFollowed.empty());
  EXPECT_EQ(end.micApps, AppSet{music});
}

TEST(MeetingEnd, AppMovedToDuringAGapKeepsTheEndUnclear) {
  auto end = tracking({zoom});
  inspect(end, snap({proc(zoom, true)}), 100);
  // Teams' microphone is unreadable while zoom is gone: undecided.
  AudioUnreadable odd{{}, {teams}, false};
  inspect(end, snap({}, odd), 103);
  EXPECT_EQ(end.unclearSince, 103);
  // Then the odd app no longer blocks (pretend it ran out of chances), and the quiet begins.
  end.unreadableMicPolls[teams] = meetingOddMicPolls;
  inspect(end, snap({}, odd), 106);
  ASSERT_TRUE(end.quietSince);
  // Teams is remembered as seen during the undecided time. This is what makes the move at 109 go
  // into gapFollowed and not count as an ordinary one.
  EXPECT_EQ(end.quietGapApps, AppSet{teams});
  // Teams shows up on the microphone: the meeting moved to an app seen during the gap.
  inspect(end, snap({proc(teams, true)}), 109);
  EXPECT_EQ(end.gapFollowed, AppSet{teams});
  EXPECT_TRUE(end.tracked.count(teams));
  // Its being live does not settle the end while it is the only live app.
  inspect(end, snap({proc(teams, true)}), 112);
  inspect(end, snap({proc(teams, true)}), 115);
  // The unclear time restarts at 112, the first inspection after the move, and decidedRun stays at
  // zero: teams may have been followed by mistake, so its sound alone proves little.
  EXPECT_EQ(end.unclearSince, 112);
  EXPECT_EQ(end.decidedRun, 0);
  // Zoom live again: two decided updates clear it.
  inspect(end, snap({proc(teams, true), proc(zoom, true)}), 118);
  EXPECT_TRUE(end.unclearSince);
  inspect(end, snap({proc(teams, true), proc(zoom, true)}), 121);
  EXPECT_FALSE(end.unclearSince);
}

// ---- Keep recording ----

TEST(MeetingEnd, KeepRecordingPausesEndDetectionUntilTheMicrophoneReturns) {
  auto end = tracking({zoom});
  inspect(end, snap({}), 100);
  ASSERT_TRUE(inspect(end, snap({}), 103));
  // Ends the announced quiet but keeps the tracked apps, since their microphone is what turns
  // detection on again.
  end.keepRecording();
  EXPECT_TRUE(end.keptGoing);
  EXPECT_EQ(end.tracked, AppSet{zoom});
  EXPECT_FALSE(end.quietSince);
  EXPECT_FALSE(inspect(end, snap({}), 106));
  EXPECT_FALSE(inspect(end, snap({}), 120));
  // Even a quit, which otherwise ends the meeting at once, is ignored while kept going.
  EXPECT_FALSE(end.appQuit(zoom, 121, true, true, AppSet{}));
  // Output alone does not re-arm it.
  EXPECT_FALSE(inspect(end, snap({proc(zoom, false)}), 123));
  EXPECT_TRUE(end.keptGoing);
  // The microphone does.
  EXPECT_FALSE(inspect(end, snap({proc(zoom, true)}), 126));
  // Detection is armed again and starts from nothing: a new quiet from 129 needs its own 3 s and
  // is announced at 132.
  EXPECT_FALSE(end.keptGoing);
  EXPECT_FALSE(inspect(end, snap({}), 129));
  EXPECT_TRUE(inspect(end, snap({}), 132));

  MeetingEndState idle;
  // With no app tracked, no microphone could ever turn detection back on, so the call changes
  // nothing.
  idle.keepRecording();
  EXPECT_FALSE(idle.keptGoing);
}

TEST(MeetingEnd, BeginAndResetStartOver) {
  auto end = tracking({zoom});
  inspect(end, snap({}), 100);
  // The wake and the audio time below leave old values in several fields, on top of the quiet from
  // 100, for begin to clear.
  end.woke(101);
  end.lastAudioOnAt = 99;
  end.begin({teams});
  MeetingEndState fresh;
  fresh.tracked = {teams};
  // Comparing whole objects also covers fields this test does not name: after begin only tracked
  // may differ from a new state, and after reset nothing may.
  EXPECT_EQ(end, fresh);
  end.reset();
  EXPECT_EQ(end, MeetingEndState{});
}

// ---- The cut ----

TEST(MeetingEnd, CutTable) {
  struct Case {
    std::string name;
    AppSet tracked;
    // Set when the start of the quiet was worked out backwards, as for a silent browser, and not
    // seen directly.
    bool backdated;
    std::optional<TimeSeconds> audio;
    std::optional<TimeSeconds> input;
    std::optional<TimeSeconds> evidence;
    std::optional<TimeSeconds> cut;
  };
  // Without backdating, the cut is the last audio if that lies at most 4 s before the quiet start
  // of 100, and else the start itself. It moves back to the last input if that came shortly before
  // the audio: 90 with audio at 97.5 is used, 80 is not. A tracked app that frees its microphone
  // on mute rules this out, because input off may just mean muted.
  for (const auto& c : std::vector<Case>{
           {"input shortly before the last audio", {zoom}, false, 97.5, 90.0, std::nullopt, 90.0},
           {"input long before the last audio", {zoom}, false, 97.5, 80.0, std::nullopt, 97.5},
           {"frees the microphone on mute", {firefox}, false, 97.5, 90.0, std::nullopt, 97.5},
           {"one of the apps frees it", {zoom, slack}, false, 97.5, 90.0, std::nullopt, 97.5},
           {"no input seen", {zoom}, false, 97.5, std::nullopt, std::nullopt, 97.5},
           {"audio more than 4 s before", {zoom}, false, 95.9, 90.0, std::nullopt, 100.0},
           {"audio exactly 4 s before", {zoom}, false, 96.0, 90.0, std::nullopt, 90.0},
           {"no audio sampled", {zoom}, false, std::nullopt, 99.0, std::nullopt, 100.0},
           {"audio after the quiet start", {zoom}, false, 100.5, 99.0, std::nullopt, 100.0},
           {"backdated, input within 4 s", {chrome}, true, 99.0, 97.0, std::nullopt, 97.0},
           {"backdated, later evidence", {chrome}, true, 99.0, 97.0, 98.0, 98.0},
           {"backdated, input too early", {chrome}, true, 99.0, 95.0, 98.0, 100.0},
           {"backdated, no input", {chrome}, true, 99.0, std::nullopt, 98.0, 100.0},
       }) {
    auto end = tracking(c.tracked);
    // In the backdated cases the audio time is not used, since the browser may go on playing.
    // Input within 4 s of the quiet decides, or later evidence: input at 97 with evidence at 98
    // cuts at 98, while input at 95 leaves the cut at 100.
    end.quietSince = 100.0;
    end.quietBackdated = c.backdated;
    end.lastAudioOnAt = c.audio;
    end.lastInputOnAt = c.input;
    end.lastCallEvidenceAt = c.evidence;
    EXPECT_EQ(end.cutAt(), c.cut) << c.name;
  }
  // Without a quiet there is nothing to cut at.
  EXPECT_FALSE(tracking({zoom}).cutAt());
}

TEST(MeetingEnd, SamplerRecordsTheLastAudioAndInputUntilTheQuiet) {
  auto end = tracking({zoom});
  sampleEnd(end, snap({proc(zoom, true)}), 10);
  // Zoom has only output here, so the audio time moves and the input time stays at 10. The open
  // microphone of music does not count, because music is not tracked.
  sampleEnd(end, snap({proc(zoom, false), proc(music, true)}), 10.5);
  EXPECT_EQ(end.lastAudioOnAt, 10.5);
  EXPECT_EQ(end.lastInputOnAt, 10);
  // Unreadable tracked microphone: input unknown, so counted as on.
  sampleEnd(end, snap({proc(zoom, false)}, {{}, {zoom}, false}), 11);
  EXPECT_EQ(end.lastInputOnAt, 11);
  // Unreadable tracked audio: both unknown.
  sampleEnd(end, snap({}, {{zoom}, {}, false}), 11.5);
  EXPECT_EQ(end.lastAudioOnAt, 11.5);
  EXPECT_EQ(end.lastInputOnAt, 11.5);
  sampleEnd(end, snap({}), 12);
  // A sample with nothing on leaves the earlier times alone; they are the last moments of sound
  // that the cut needs.
  EXPECT_EQ(end.lastAudioOnAt, 11.5);
  // Nothing while a quiet runs or while kept going.
  end.quietSince = 12;
  sampleEnd(end, snap({proc(zoom, true)}), 12.5);
  EXPECT_EQ(end.lastAudioOnAt, 11.5);
  end.quietSince.reset();
  end.keptGoing = true;
  sampleEnd(end, snap({proc(zoom, true)}), 13);
  EXPECT_EQ(end.lastAudioOnAt, 11.5);
}

// ---- Finishing and telling the page ----

TEST(MeetingEnd, OutcomeOfFinishing) {
  struct Case {
    std::string name;
    bool manual;
    bool recording;
    bool accountReady;
    bool remoteCapture;
    std::optional<AppSet> audio;
    std::optional<TimeSeconds> cut;
    MeetingEndOutcome outcome;
  };
  // Both kinds need a running recording and a ready account. An automatic stop also needs a cut, a
  // recording that is not in the browser, and audio that was read and holds no tracked app; if any
  // of these fails, detection restarts. A manual stop goes ahead without them and may carry no
  // cut.
  for (const auto& c : std::vector<Case>{
           {"automatic, meeting silent", false, true, true, false, AppSet{music}, 90, MeetingEndOutcome::stop(90)},
           {"automatic, meeting sounds again", false, true, true, false, AppSet{zoom}, 90,
            MeetingEndOutcome::restart()},
           {"automatic, audio unknown", false, true, true, false, std::nullopt, 90, MeetingEndOutcome::restart()},
           {"automatic, no cut", false, true, true, false, AppSet{}, std::nullopt, MeetingEndOutcome::restart()},
           {"automatic, recording in the browser", false, true, true, true, AppSet{}, 90, MeetingEndOutcome::restart()},
           {"automatic, account not ready", false, true, false, false, AppSet{}, 90, MeetingEndOutcome::restart()},
           {"manual", true, true, true, false, std::nullopt, 90, MeetingEndOutcome::stop(90)},
           {"manual without a cut", true, true, true, true, std::nullopt, std::nullopt,
            MeetingEndOutcome::stop(std::nullopt)},
           {"manual, not recording", true, false, true, false, std::nullopt, 90, MeetingEndOutcome::restart()},
           {"manual, account not ready", true, true, false, false, std::nullopt, 90, MeetingEndOutcome::restart()},
       }) {
    EXPECT_EQ(meetingEndOutcome(c.manual, c.recording, c.accountReady, c.remoteCapture, c.audio, {zoom}, c.cut),
              c.outcome)
        << c.name;
  }
}

TEST(MeetingEnd, QuietBridgeSteps) {
  struct Case {
    std::optional<TimeSeconds> sent;
    std::optional<TimeSeconds> quiet;
    QuietBridge step;
  };
  // Compares what the page was last told with what holds now. Equal values send nothing, a quiet
  // that is over is released, and a changed start, such as 97.5 after 100, is sent again.
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, QuietBridge::none()},
                                         {100, std::nullopt, QuietBridge::release()},
                                         {std::nullopt, 100, QuietBridge::quiet(100)},
                                         {100, 100, QuietBridge::none()},
                                         {100, 97.5, QuietBridge::quiet(97.5)}}) {
    EXPECT_EQ(quietBridgeStep(c.sent, c.quiet), c.step) << c.sent.value_or(-1) << " " << c.quiet.value_or(-1);
  }
}

TEST(MeetingEnd, FarEndReading) {
  using Transition = FarEndTransition;
  // Without a running detector or a known start time nothing can be said about the far end, which
  // is different from quiet.
  EXPECT_EQ(farEndHeard(false, 100, std::optional<Transition>{}), FarEndHeard::unknown());
  EXPECT_EQ(farEndHeard(true, std::nullopt, std::optional<Transition>{}), FarEndHeard::unknown());
  // No transition since the start means nothing loud was heard, so the quiet counts from the start
  // itself.
  EXPECT_EQ(farEndHeard(true, 100, std::nullopt), FarEndHeard::quiet(100));
  EXPECT_EQ(farEndHeard(true, 100, std::optional<Transition>{{true, 120000}}), FarEndHeard::sounding());
  // Transitions are in milliseconds and the readings in seconds, so 120500 becomes 120.5.
  EXPECT_EQ(farEndHeard(true, 100, std::optional<Transition>{{false, 120500}}), FarEndHeard::quiet(120.5));
  // A transition from before the detector started counts from its start.
  EXPECT_EQ(farEndHeard(true, 100, std::optional<Transition>{{false, 90000}}), FarEndHeard::quiet(100));
}

TEST(MeetingEnd, MicrophoneAppsAndSnapshots) {
  std::vector<MicProcess> list = {proc(zoom, true), proc(chrome, true), proc(music, false)};
  // Music has only output and is no microphone app. The flag in the next call drops browsers,
  // which removes chrome.
  EXPECT_EQ(meetingMicApps(list, false), (AppSet{zoom, chrome}));
  EXPECT_EQ(meetingMicApps(list, true), AppSet{zoom});
  auto s = snap(list, {{}, {teams}, false});
  EXPECT_EQ(meetingEndSnapshot(s, {}), s);
  auto without = meetingEndSnapshot(s, {chrome});
  EXPECT_EQ(without.ids(), (AppSet{zoom, music}));
  // Taking out a silent browser must not hide what could not be read, or an undecided end would
  // look settled.
  EXPECT_EQ(without.unreadable, s.unreadable);
}

TEST(MeetingEnd, FreesMicrophoneOnMute) {
  // Letter case is ignored. The Mozilla ids match by their prefix including the dot, so
  // org.mozillafirefox does not, while the slack names must match in full, which leaves its
  // helpers out.
  for (const auto& [bundle, frees] :
       std::vector<std::pair<std::string, bool>>{{"org.mozilla.firefox", true},
                                                 {"ORG.Mozilla.FirefoxDeveloper", true},
                                                 {"app.zen-browser.zen", true},
                                                 {"com.tinyspeck.slackmacgap", true},
                                                 {"com.tinyspeck.slackmacgap.helper", false},
                                                 // Linux: executables and sandbox ids.
                                                 {"firefox-esr", true},
                                                 {"firefox", true},
                                                 {"librewolf", true},
                                                 {"zen", true},
                                                 {"app.zen_browser.zen", true},
                                                 {"slack", true},
                                                 {"com.slack.Slack", true},
                                                 {"slack-desktop-helper", false},
                                                 {"chromium", false},
                                                 {"org.mozillafirefox", false},
                                                 {"com.google.Chrome", false},
                                                 {"us.zoom.xos", false}}) {
    EXPECT_EQ(freesMicrophoneOnMute(bundle), frees) << bundle;
  }
}

TEST(MeetingEnd, OwnPageCaptureIsIgnoredInTheWebEngineForTwoMinutes) {
  const AppID webContent = "com.apple.WebKit.WebContent";
  const AppID webProcess = "WebKitWebProcess";
  // Maps each app id to its bundle. Only the two web engine entries may ever be returned, so a
  // browser using the microphone at the same time is never taken for this application.
  std::map<AppID, std::string> bundles = {{chrome, "com.google.Chrome.helper"},
                                          {zoom, zoom},
                                          {firefox, firefox},
                                          {webContent, webContent},
                                          {webProcess, webProcess}};
  OwnWebCapture own;
  EXPECT_TRUE(ownWebMicUsers(bundles, own, 100).empty());
  // While the capture is on there is no time limit: at 1000, 900 s after this call, the engine is
  // still ignored.
  own.observe(true, 100);
  EXPECT_EQ(ownWebMicUsers(bundles, own, 1000), (AppSet{webContent, webProcess}));  // still holding
  own.observe(false, 1000);
  // Switching off does not move lastActive, which stays at the last time the capture was seen on.
  // That is 900 s ago here, so the two minutes are already over.
  EXPECT_EQ(own.lastActive, 100);
  EXPECT_TRUE(ownWebMicUsers(bundles, own, 1000).empty());
  own.observe(true, 1000);
  own.observe(false, 1001);
  // Last seen on at 1000, so the two minutes end at 1120: 1119.9 is still inside and 1120 itself
  // is not.
  EXPECT_EQ(ownWebMicUsers(bundles, own, 1119.9), (AppSet{webContent, webProcess}));
  EXPECT_TRUE(ownWebMicUsers(bundles, own, 1120).empty());
}

TEST(MeetingEnd, WebEngineHelpersAreNotBrowsers) {
  // Matches com.apple.WebKit itself, the ids below it, and process names with a word between
  // WebKit and Process, in any letter case. WebKitProcess has no such word, and
  // org.webkit.MiniBrowser is an application of its own.
  for (const auto& [bundle, engine] : std::vector<std::pair<std::string, bool>>{{"com.apple.WebKit.GPU", true},
                                                                                {"com.apple.WebKit", true},
                                                                                {"WebKitWebProcess", true},
                                                                                {"WebKitGPUProcess", true},
                                                                                {"webkitnetworkprocess", true},
                                                                                {"WebKitProcess", false},
                                                                                {"chromium", false},
                                                                                {"firefox-esr", false},
                                                                                {"com.apple.Safari", false},
                                                                                {"org.webkit.MiniBrowser", false}}) {
    EXPECT_EQ(isWebEngineBundle(bundle), engine) << bundle;
  }
}

}  // namespace
}  // namespace parlune
