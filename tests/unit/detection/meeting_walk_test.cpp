// Whole meetings walked through the start and end records the way the inspection cycle and the end
// sampler drive them: one snapshot per inspection, microphone apps into the start state, all audio
// minus silent browsers into the end state.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "detection/meeting_end_state.h"
#include "detection/meeting_state.h"

namespace parlune {
namespace {

const AppID zoom = "us.zoom.xos";
const AppID chrome = "com.google.Chrome";
const AppID firefox = "org.mozilla.firefox";

MicProcess proc(const AppID& id, bool input, bool output = true) { return MicProcess{id, id, id, input, output}; }

struct Outcome {
  bool nudge = false;
  bool ended = false;
};

// The controller's share of detection, reduced to what these records need.
struct Detection {
  MeetingState state;
  MeetingEndState end;
  OwnWebCapture own;
  bool recording = false;
  bool pending = false;
  bool stopAtEnd = true;
  bool captureWasOpen = false;
  FarEndHeard farEnd = FarEndHeard::unknown();
  std::optional<TimeSeconds> quietSent;

  Outcome inspect(const AudioSnapshot& s, TimeSeconds now) {
    own.observe(pending || recording, now);
    AppSet mic;
    std::map<AppID, std::string> bundles;
    for (const auto& p : s.processes) {
      if (!p.input) continue;
      mic.insert(p.id);
      bundles[p.id] = p.bundle;
    }
    AppSet ignored = ownWebMicUsers(bundles, own, now);
    if (captureWasOpen && !pending) state.captureEnded(mic, now, true, ignored, s.unreadable.mic, s.unreadable.unnamed);
    captureWasOpen = pending;

    Outcome out;
    out.nudge = state.update(mic, now, pending || recording, ignored, s.unreadable.mic, s.unreadable.unnamed);

    AppSet newApps = meetingMicApps(s.processes, false);
    end.noteBrowserMicrophones(s, now);
    AppSet silent = end.silentBrowsers(s, farEnd, now);
    auto quietFrom = end.browserQuietFrom(silent, farEnd, now);
    out.ended = end.update(setMinus(s.ids(), silent), now, recording, stopAtEnd, newApps,
                           meetingUnreadable(s.unreadable, false), quietFrom);
    syncQuiet();
    return out;
  }

  void sample(const AudioSnapshot& s, TimeSeconds now) {
    if (!recording || end.tracked.empty()) return;
    end.sample(meetingEndSnapshot(s, end.silentBrowsers(s, farEnd, now)), now);
  }

  // What the page hears about the quiet; returns the step taken.
  QuietBridge syncQuiet() {
    auto step = quietBridgeStep(quietSent, recording ? end.announcedQuiet() : std::nullopt);
    if (step.kind == QuietBridge::Kind::quiet) quietSent = step.since;
    if (step.kind == QuietBridge::Kind::release) quietSent.reset();
    return step;
  }

  // The user accepts the start nudge: the recording starts for the nudged apps.
  void accept() {
    recording = true;
    end.begin(state.lastPrompt);
  }

  // The ending nudge counted down: re-check the audio and decide.
  MeetingEndOutcome finish(const AudioSnapshot& s, TimeSeconds now) {
    AppSet silent = end.silentBrowsers(s, farEnd, now);
    auto checked = meetingEndSnapshot(s, silent);
    auto audio = checked.audio(end.tracked);
    end.update(checked.ids(), now, recording, stopAtEnd, meetingMicApps(checked.processes, false),
               meetingUnreadable(checked.unreadable, false), std::nullopt);
    auto outcome = meetingEndOutcome(false, recording, true, false, audio, end.tracked, end.cutAt());
    if (outcome.kind == MeetingEndOutcome::Kind::restart) {
      end.unknown();
      syncQuiet();
    } else {
      end.reset();
      quietSent.reset();
      recording = false;
    }
    return outcome;
  }

  // Runs inspections every 3 seconds and samples every half second over [from, to).
  Outcome run(TimeSeconds from, TimeSeconds to, const AudioSnapshot& s) {
    Outcome seen;
    for (TimeSeconds t = from; t < to; t += meetingSampleSeconds) {
      sample(s, t);
      if (std::fmod(t - from, 3.0) == 0) {
        auto o = inspect(s, t);
        seen.nudge |= o.nudge;
        seen.ended |= o.ended;
      }
    }
    return seen;
  }
};

AudioSnapshot snap(std::vector<MicProcess> processes, AudioUnreadable unreadable = {}) {
  return AudioSnapshot(std::move(processes), std::move(unreadable));
}

// A desktop call starts, is nudged and recorded; the user's microphone goes, the goodbye plays out, the
// app goes quiet; the end is announced and the recording is cut where the user stopped speaking.
TEST(MeetingWalk, DesktopCallFromNudgeToCut) {
  Detection d;
  auto inCall = snap({proc(zoom, true)});
  EXPECT_FALSE(d.inspect(inCall, 100).nudge);
  ASSERT_TRUE(meetingQuickCheckDue(d.state, false, false));
  ASSERT_TRUE(d.inspect(inCall, 101).nudge);
  EXPECT_EQ(d.state.lastPrompt, AppSet{zoom});

  d.accept();
  EXPECT_FALSE(d.run(101.5, 1800, inCall).ended);
  // The user leaves: zoom gives up the microphone at 1800 and plays its goodbye until 1802.
  d.run(1800, 1802.5, snap({proc(zoom, false)}));
  EXPECT_EQ(d.end.lastInputOnAt, 1799.5);
  EXPECT_EQ(d.end.lastAudioOnAt, 1802);
  EXPECT_FALSE(d.end.quietSince);

  auto silence = snap({});
  d.sample(silence, 1802.5);
  EXPECT_FALSE(d.inspect(silence, 1803).ended);
  EXPECT_EQ(d.end.quietSince, 1803);
  EXPECT_EQ(d.end.cutAt(), 1799.5);
  EXPECT_EQ(d.quietSent, 1799.5);  // the page heard about the quiet at once
  EXPECT_FALSE(d.inspect(silence, 1804).ended);
  EXPECT_TRUE(d.inspect(silence, 1806).ended);
  EXPECT_FALSE(d.inspect(silence, 1809).ended);

  // The ending nudge counts down; zoom is still silent.
  auto outcome = d.finish(silence, 1816);
  EXPECT_EQ(outcome, MeetingEndOutcome::stop(1799.5));
  EXPECT_TRUE(d.end.tracked.empty());

  // Zoom stays open without audio: no nudge; the next call in it (after the 20-second quiet) nudges.
  EXPECT_FALSE(d.run(1816, 1840, silence).nudge);
  EXPECT_FALSE(d.inspect(inCall, 1900).nudge);
  EXPECT_TRUE(d.inspect(inCall, 1901).nudge);
}

// The user records in this application, stops, and joins browser calls right after: every call is
// nudged at its second sighting. Only this application's own web engine is hidden after a recording
// of its own page, never the user's browsers.
TEST(MeetingWalk, BrowserCallsRightAfterARecordingAreNudged) {
  const AppID chromium = "chromium";
  for (double gap : {6.0, 27.0}) {
    Detection d;
    d.recording = true;
    d.run(100, 400, snap({proc("WebKitWebProcess", true)}));
    d.recording = false;
    // The page's capture lingers for a moment after the stop; it never nudges.
    EXPECT_FALSE(d.run(400, 400 + gap, snap({proc("WebKitWebProcess", true)})).nudge);
    auto call = snap({proc(chromium, true)});
    EXPECT_FALSE(d.inspect(call, 400 + gap).nudge) << gap;
    EXPECT_TRUE(d.inspect(call, 401 + gap).nudge) << gap;
    EXPECT_EQ(d.state.lastPrompt, AppSet{chromium});
  }
  // A Firefox call joined after a call in another browser was recorded.
  Detection f;
  auto first = snap({proc(chrome, true)});
  f.inspect(first, 100);
  ASSERT_TRUE(f.inspect(first, 101).nudge);
  f.accept();
  f.run(101.5, 600, first);
  f.recording = false;
  f.end.reset();
  auto second = snap({proc(firefox, true)});
  EXPECT_FALSE(f.inspect(second, 606).nudge);
  EXPECT_TRUE(f.inspect(second, 607).nudge);
}

// A browser meeting: after the call the tab keeps its output open. Its microphone has been off for long
// enough, so it counts as silent and the quiet is backdated to when the call's evidence stopped.
TEST(MeetingWalk, BrowserTabKeepsPlayingAfterTheCall) {
  Detection d;
  auto inCall = snap({proc(chrome, true)});
  d.inspect(inCall, 100);
  ASSERT_TRUE(d.inspect(inCall, 101).nudge);
  d.accept();
  d.run(101.5, 600, inCall);

  // The call ends at 600; the tab goes on playing.
  auto tabPlaying = snap({proc(chrome, false)});
  Outcome after = d.run(600, 618, tabPlaying);
  EXPECT_FALSE(after.ended);
  EXPECT_FALSE(d.end.quietSince);
  EXPECT_EQ(d.end.browserMicOffSince.at(chrome), 600);

  // 20 seconds after the microphone went off the tab is silent; the quiet starts no more than 12 seconds
  // back, which is long enough ago to announce it at once.
  EXPECT_TRUE(d.inspect(tabPlaying, 621).ended);
  EXPECT_EQ(d.end.quietSince, 621 - browserBackdateSeconds);
  EXPECT_TRUE(d.end.quietBackdated);
  EXPECT_EQ(d.end.cutAt(), 609);
  EXPECT_EQ(d.quietSent, 609);
  EXPECT_FALSE(d.inspect(tabPlaying, 624).ended);

  // With the far end quiet the same tab is silent 3 seconds after its microphone went off.
  Detection f;
  f.farEnd = FarEndHeard::quiet(200);
  auto fox = snap({proc(firefox, true)});
  f.inspect(fox, 100);
  ASSERT_TRUE(f.inspect(fox, 101).nudge);
  f.accept();
  f.farEnd = FarEndHeard::sounding();
  f.run(101.5, 600, fox);
  auto foxPlaying = snap({proc(firefox, false)});
  EXPECT_FALSE(f.inspect(foxPlaying, 600).ended);
  f.farEnd = FarEndHeard::quiet(600.5);
  EXPECT_FALSE(f.inspect(foxPlaying, 603).ended);
  EXPECT_FALSE(f.end.quietSince);  // 2.5 seconds of far-end quiet are not enough
  EXPECT_TRUE(f.inspect(foxPlaying, 606).ended);
  // The quiet goes back to the later of the microphone going off and the far end falling silent; the
  // cut to the last microphone input just before it.
  EXPECT_EQ(f.end.quietSince, 600.5);
  EXPECT_EQ(f.end.cutAt(), 599.5);
  EXPECT_FALSE(f.inspect(foxPlaying, 609).ended);
}

// The call moves from the desktop app to a browser tab: the tab joins the meeting instead of ending it.
TEST(MeetingWalk, CallMovesFromDesktopAppToBrowser) {
  Detection d;
  auto inZoom = snap({proc(zoom, true)});
  d.inspect(inZoom, 100);
  ASSERT_TRUE(d.inspect(inZoom, 101).nudge);
  d.accept();
  d.run(101.5, 301.5, inZoom);

  EXPECT_FALSE(d.inspect(snap({}), 301.5).ended);
  ASSERT_TRUE(d.end.quietSince);
  auto inChrome = snap({proc(chrome, true)});
  Outcome moved = d.inspect(inChrome, 303);
  EXPECT_FALSE(moved.ended);
  EXPECT_FALSE(moved.nudge);  // the recording blocks a start nudge for the browser
  EXPECT_EQ(d.end.tracked, (AppSet{zoom, chrome}));
  EXPECT_FALSE(d.end.quietSince);
  EXPECT_EQ(d.quietSent, std::nullopt);
  EXPECT_FALSE(d.run(303, 600, inChrome).ended);

  // Later the browser call ends too.
  EXPECT_FALSE(d.inspect(snap({}), 600).ended);
  EXPECT_TRUE(d.inspect(snap({}), 603).ended);
  EXPECT_EQ(d.finish(snap({}), 613), MeetingEndOutcome::stop(599.5));
}

// The machine sleeps in the middle of a quiet and wakes: the announcement waits 10 seconds after the wake,
// and an ending nudge that then finds the app sounding again restarts end detection.
TEST(MeetingWalk, SleepAndWakeInTheMiddleOfAQuiet) {
  Detection d;
  auto inCall = snap({proc(zoom, true)});
  d.inspect(inCall, 100);
  ASSERT_TRUE(d.inspect(inCall, 101).nudge);
  d.accept();
  d.run(101.5, 500, inCall);

  auto silence = snap({});
  EXPECT_FALSE(d.inspect(silence, 500).ended);
  EXPECT_FALSE(d.inspect(silence, 501.5).ended);
  // Lid closed at 502, opened at 4000.
  d.end.woke(4000);
  EXPECT_EQ(d.syncQuiet(), QuietBridge::none());
  EXPECT_EQ(d.end.quietSince, 500);
  for (TimeSeconds t = 4001; t < 4010; t += 3) EXPECT_FALSE(d.inspect(silence, t).ended) << t;
  EXPECT_TRUE(d.inspect(silence, 4010).ended);

  // The ending nudge counts down but the user is back in the call: the quiet is withdrawn.
  auto outcome = d.finish(inCall, 4020);
  EXPECT_EQ(outcome, MeetingEndOutcome::restart());
  EXPECT_FALSE(d.end.quietSince);
  EXPECT_EQ(d.quietSent, std::nullopt);
  EXPECT_TRUE(d.recording);
  EXPECT_EQ(d.end.tracked, AppSet{zoom});

  // A wake while nothing is quiet holds back the next announcement for 10 seconds as well.
  d.end.woke(5000);
  EXPECT_FALSE(d.inspect(silence, 5003).ended);
  EXPECT_FALSE(d.inspect(silence, 5006).ended);
  EXPECT_FALSE(d.inspect(silence, 5009).ended);
  EXPECT_TRUE(d.inspect(silence, 5010).ended);
}

}  // namespace
}  // namespace parlune
