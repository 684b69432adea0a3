/*
 * Checks the rules behind the meeting nudge: when its countdown runs out, what happens then, and
 * what it says meanwhile. PromptDeadline tells that time is up and whether that moment is still
 * recent, promptTimeoutStep turns this into accept, close or restartEnd, and promptMayStart and
 * promptMayProceed hold the further conditions for going ahead. The quiet start functions cover
 * the wait for a recording to begin. Times are passed in as numbers, so no test sleeps or reads a
 * clock.
 */
#include "nudge/prompt_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace parlune {
namespace {

constexpr TimeSeconds t0 = 1'700'000'000.0;

// take() is true once, on the first call at or after the expiry, and that call marks the deadline
// consumed. A call that comes too early must leave it untouched, or the real expiry would be lost.
TEST(PromptDeadline, FiresOnceAtOrAfterExpiry) {
  PromptDeadline deadline{t0};
  EXPECT_FALSE(deadline.take(t0 - 0.01));
  EXPECT_FALSE(deadline.consumed);
  EXPECT_TRUE(deadline.take(t0));
  EXPECT_TRUE(deadline.consumed);
  EXPECT_FALSE(deadline.take(t0));
  EXPECT_FALSE(deadline.take(t0 + 1000));

  PromptDeadline late{t0};
  // Being an hour late does not stop take(); whether so late an expiry may still be acted on is
  // for isFresh() to say.
  EXPECT_TRUE(late.take(t0 + 3600));
  PromptDeadline never{t0};
  // Comparisons with NaN are false, so an invalid time is never due and does not use up the
  // deadline.
  EXPECT_FALSE(never.take(std::nan("")));
  EXPECT_FALSE(never.consumed);
}

// The five-second limit is exclusive: 4.9 seconds late is fresh, exactly 5 is stale. Times before
// the expiry count as fresh as well.
TEST(PromptDeadline, StaleFromFiveSecondsAfterExpiry) {
  PromptDeadline deadline{t0};
  EXPECT_TRUE(deadline.isFresh(t0 - 30));
  EXPECT_TRUE(deadline.isFresh(t0));
  EXPECT_TRUE(deadline.isFresh(t0 + 4.9));
  EXPECT_FALSE(deadline.isFresh(t0 + 5));
  EXPECT_FALSE(deadline.isFresh(t0 + 3600));
}

TEST(PromptTimeoutStep, EveryCombination) {
  // Each bit of the counter is one flag, so 0 to 15 covers all 16 combinations. For example, 12 is
  // 4 + 8, ending and autoStart without fresh, and expects restartEnd.
  for (int bits = 0; bits < 16; ++bits) {
    bool fresh = bits & 1, example = bits & 2, ending = bits & 4, autoStart = bits & 8;
    // The order of the tests carries the rule: an example closes whatever else is set, and an end
    // nudge is judged by freshness alone, with autoStart ignored. A start nudge needs both fresh
    // and autoStart to be accepted.
    PromptTimeout expected = example                ? PromptTimeout::close
                             : ending               ? (fresh ? PromptTimeout::accept : PromptTimeout::restartEnd)
                             : (fresh && autoStart) ? PromptTimeout::accept
                                                    : PromptTimeout::close;
    EXPECT_EQ(promptTimeoutStep(fresh, example, ending, autoStart), expected)
        << "fresh " << fresh << " example " << example << " ending " << ending << " autoStart " << autoStart;
  }
  // An end nudge that ran out while the computer slept is judged again, never accepted.
  EXPECT_EQ(promptTimeoutStep(false, false, true, true), PromptTimeout::restartEnd);
  // Without the start-after-countdown setting a start nudge only closes.
  EXPECT_EQ(promptTimeoutStep(true, false, false, false), PromptTimeout::close);
}

TEST(PromptMayStart, OnlyAClearSignedInPictureStarts) {
  // The one combination that allows a start: the second and last flags true, the others false. The
  // lines below flip a single flag each, so a failure points at the flag that was ignored.
  EXPECT_TRUE(promptMayStart(false, true, false, false, false, true));
  // Each input in turn set against a start.
  EXPECT_FALSE(promptMayStart(true, true, false, false, false, true));
  EXPECT_FALSE(promptMayStart(false, false, false, false, false, true));
  EXPECT_FALSE(promptMayStart(false, true, true, false, false, true));
  EXPECT_FALSE(promptMayStart(false, true, false, true, false, true));
  EXPECT_FALSE(promptMayStart(false, true, false, false, true, true));
  EXPECT_FALSE(promptMayStart(false, true, false, false, false, false));
}

// Without a manual choice, a start needs at least one of the meeting's processes in the audio set,
// and a finish needs none of them there. An absent set means the audio is unknown and blocks both,
// unlike a known set that lacks the app, which lets a finish through. A manual choice skips these
// checks.
TEST(PromptMayProceed, StartNeedsTheMeetingsAudioAndFinishNeedsItGone) {
  const AppSet zoom = {"us.zoom.xos"};
  struct Case {
    bool manual, ending;
    std::optional<AppSet> audio;
    AppSet processes;
    bool proceeds;
  };
  const std::vector<Case> cases = {
      {true, false, std::nullopt, zoom, true},
      {true, true, zoom, zoom, true},
      {false, false, std::nullopt, {}, false},
      {false, true, std::nullopt, zoom, false},
      {false, false, AppSet{"us.zoom.xos", "com.apple.Music"}, zoom, true},
      {false, false, AppSet{"com.apple.Music"}, zoom, false},
      {false, false, AppSet{}, zoom, false},
      {false, true, AppSet{"com.apple.Music"}, zoom, true},
      {false, true, zoom, zoom, false},
      {false, true, AppSet{"US.ZOOM.XOS"}, zoom, true},  // app ids compare exactly
  };
  // Going by index lets the failure message name the row, counted from 0.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(promptMayProceed(c.manual, c.ending, c.audio, c.processes), c.proceeds) << "case " << i;
  }
}

// Whatever is not one of the four choices becomes 10 seconds, not the nearest choice: 60 gives 10
// rather than 45.
TEST(MeetingPromptDuration, OnlyOfferedChoicesAreHonoured) {
  const std::vector<std::pair<int, double>> cases = {{10, 10}, {20, 20}, {30, 30},  {45, 45},
                                                     {15, 10}, {0, 10},  {-45, 10}, {60, 10}};
  for (const auto& [stored, seconds] : cases) EXPECT_EQ(meetingPromptDuration(stored), seconds) << stored;
}

// Ending is tested first, then held, then autoStart, so the first row gets the finishing text
// although all three flags are set. For a held recording autoStart picks between "Kept" and
// "Discarded". An automatic start that is not held counts down in its heading, so its separate
// countdown is absent.
TEST(MeetingPromptCopy, EveryRowWithItsCountdown) {
  struct Case {
    bool ending, autoStart, held;
    // Seconds are rounded up, so 3.01 shows as 4 and zero appears no earlier than the real end.
    // Negative and NaN values show 0, and large numbers are written without separators.
    double remaining;
    MeetingPromptCopy copy;
  };
  const std::vector<Case> cases = {
      {true, true, true, 9.2, {"All finished?", "Finish session", "Keep going", "Finishes in 10 s"}},
      {true, false, false, 0.0, {"All finished?", "Finish session", "Keep going", "Finishes in 0 s"}},
      {false, true, true, 3.01, {"Recording this meeting", "Record my microphone", "Not now", "Kept in 4 s"}},
      {false, false, true, 30, {"Recording this meeting", "Record my microphone", "Not now", "Discarded in 30 s"}},
      {false, true, false, 7, {"Recording starts in 7 s", "Start now", "Not now", std::nullopt}},
      {false, true, false, -3, {"Recording starts in 0 s", "Start now", "Not now", std::nullopt}},
      {false,
       false,
       false,
       44.5,
       {"Make this call a little parlune.", "Record my microphone", "Not now", "Dismisses in 45 s"}},
      {false,
       false,
       false,
       std::nan(""),
       {"Make this call a little parlune.", "Record my microphone", "Not now", "Dismisses in 0 s"}},
      {false,
       false,
       false,
       1234567.0,
       {"Make this call a little parlune.", "Record my microphone", "Not now", "Dismisses in 1234567 s"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The function takes remaining before held, while the table lists held first; keep this in
    // mind when adding rows.
    EXPECT_EQ(meetingPromptCopy(c.ending, c.autoStart, c.remaining, c.held), c.copy) << "case " << i;
  }
}

// A row with no countdown and one with an empty text are different things, and equality must not
// merge them.
TEST(MeetingPromptCopy, AbsentCountdownEqualsOnlyAbsent) {
  MeetingPromptCopy a{"h", "a", "d", std::nullopt};
  MeetingPromptCopy b{"h", "a", "d", ""};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (MeetingPromptCopy{"h", "a", "d", std::nullopt}));
}

// Held decides first, and compact makes a difference only then, choosing the shorter wording.
// Otherwise the line appears just when recording starts by itself.
TEST(MeetingStartBannerLine, EveryRow) {
  struct Case {
    bool held, compact, autoStart;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {true, true, true, "Your microphone · on this computer"},
      {true, true, false, "Your microphone · on this computer"},
      {true, false, true, "Only your microphone. On this computer until you choose."},
      {true, false, false, "Only your microphone. On this computer until you choose."},
      {false, true, true, "We record only your microphone."},
      {false, false, true, "We record only your microphone."},
      {false, true, false, std::nullopt},
      {false, false, false, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(meetingStartBannerLine(c.held, c.compact, c.autoStart), c.line) << "case " << i;
  }
}

// These texts are repeated in full, so any change of wording has to be made here too. The flag
// passed is true for account mode, where the voice text is absent.
TEST(MeetingPreferenceTexts, ExactTexts) {
  EXPECT_EQ(meetingVoiceText(true), std::nullopt);
  EXPECT_EQ(meetingVoiceText(false),
            "No voice sample is needed when only your voice is audible. If the microphone picks up other people or "
            "speaker playback, confirm your moments after recording. Voice matching is optional and works by "
            "recorded voices, not device type.");
  EXPECT_EQ(meetingRecordingText(true),
            "Each recording saves to your Parlune account, and feedback starts by itself while automatic feedback "
            "is on in Account \u203a Recordings and privacy.");
  EXPECT_EQ(meetingRecordingText(false),
            "Up to 90 minutes per recording. Finishing keeps a local preview for you to save; it does not start AI "
            "processing.");
  // The conversion to std::string makes sure that characters are compared, not the addresses of
  // two literals.
  EXPECT_EQ(std::string(meetingPreviewText),
            "Previews stay open until you dismiss them. Real nudges appear in the bottom-right corner without "
            "taking focus.");
  // The same four values that meetingPromptDuration accepts above; the two must change together.
  EXPECT_EQ(meetingPromptChoices, (std::array<int, 4>{10, 20, 30, 45}));
}

// The first match wins: recording gives done, then cannotRecord gives dropped, then a failure or a
// wait of 45 seconds or more shows the window. The first row sets everything and is still done.
// The limit is inclusive, so 44.9 waits and 45 does not.
TEST(QuietStartStep, TestsInOrder) {
  struct Case {
    bool recording, failed;
    double waited;
    bool cannotRecord;
    QuietStartStep step;
  };
  const std::vector<Case> cases = {
      {true, true, 100, true, QuietStartStep::done},       {true, false, 0, true, QuietStartStep::done},
      {false, true, 3, true, QuietStartStep::dropped},     {false, false, 100, true, QuietStartStep::dropped},
      {false, true, 3, false, QuietStartStep::showWindow}, {false, false, 45, false, QuietStartStep::showWindow},
      {false, false, 44.9, false, QuietStartStep::wait},   {false, false, 0, false, QuietStartStep::wait},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(quietStartStep(c.recording, c.failed, c.waited, c.cannotRecord), c.step) << "case " << i;
  }
}

// Either flag alone is enough to keep the start from being let go.
TEST(QuietStartLetsGo, OnlyWhenNothingReachedThePage) {
  EXPECT_TRUE(quietStartLetsGo(false, false));
  EXPECT_FALSE(quietStartLetsGo(true, false));
  EXPECT_FALSE(quietStartLetsGo(false, true));
  EXPECT_FALSE(quietStartLetsGo(true, true));
}

}  // namespace
}  // namespace parlune
