/*
 * Checks the far-end detector, which turns a series of level readings with times into switches
 * between active and quiet, along with the level maths, clock conversion and settings around it.
 * The detector tests feed levels in time order and compare both the transitions and the state left
 * behind. Levels come from rmsDb over a sumOfSquares result, and times from host ticks by way of
 * an epoch offset. Bad input is expected to end as silence or as a NaN time, which the detector
 * then takes without a false switch.
 */
#include "detection/far_end.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace parlune {
namespace {

// The level expected for zero energy and for unusable input. Two negative infinities compare
// equal, so EXPECT_EQ works on it.
constexpr double silence = -std::numeric_limits<double>::infinity();

// A stretch of buffers at one level: from `fromMs` (inclusive) to `toMs`
// (exclusive), one buffer every `stepMs`.
struct Stretch {
  double fromMs;
  double toMs;
  double levelDb;
  double stepMs = 10;
};

// The defaulted equality lets a test compare a whole vector of these at once, so an extra or
// absent switch fails as well as a wrong time.
struct Emitted {
  FarEndTransition transition;
  double onBufferAtMs;  // the buffer that produced it
  bool operator==(const Emitted&) const = default;
};

// The detector is taken by reference and keeps its state, so a second call carries on where the
// first stopped. Each stretch starts its own steps at fromMs, whatever step the previous one used.
std::vector<Emitted> run(FarEndDetector& detector, const std::vector<Stretch>& stretches) {
  std::vector<Emitted> out;
  for (const auto& s : stretches) {
    for (double t = s.fromMs; t < s.toMs; t += s.stepMs) {
      if (auto transition = detector.feed(s.levelDb, t)) out.push_back({*transition, t});
    }
  }
  return out;
}

struct SequenceCase {
  const char* name;
  std::vector<Stretch> stretches;
  std::vector<Emitted> expected;
  bool activeAfter;
};

TEST(FarEndDetector, RealisticLevelSequences) {
  // A loud run switches on after 40 ms and a quiet run switches off after 150 ms, each dated from
  // its first buffer: speech from 1000 is reported at 1040, silence from 1500 at 1650. Loud means
  // -50 or higher and quiet means below -55; levels between end a loud run that is still pending
  // but keep speech on.
  const std::vector<SequenceCase> cases = {
      {"a 30 ms blip before quiet is not speech", {{1000, 1030, -40}, {1030, 3000, -70}}, {}, false},
      {"speech switches on 40 ms after it began", {{1000, 1100, -40}}, {{{true, 1000}, 1040}}, true},
      {"speech then silence: quiet is dated from its first buffer",
       {{1000, 1500, -40}, {1500, 2000, silence}},
       {{{true, 1000}, 1040}, {{false, 1500}, 1650}},
       false},
      {"the hysteresis band keeps speech on indefinitely",
       {{0, 100, -40}, {100, 60000, -52, 85}},
       {{{true, 0}, 40}},
       true},
      {"quiet after the band is dated from the first quiet buffer",
       {{0, 100, -40}, {100, 2000, -52}, {2000, 2300, -60}},
       {{{true, 0}, 40}, {{false, 2000}, 2150}},
       false},
      {"a short pause inside speech does not switch off",
       {{0, 500, -35}, {500, 640, -80}, {640, 1000, -35}},
       {{{true, 0}, 40}},
       true},
      {"a level in the band breaks a loud run that had not switched on",
       {{0, 30, -40}, {30, 40, -52}, {40, 90, -40}},
       {{{true, 40}, 80}},
       true},
      {"a long quiet never switches on", {{0, 600000, silence, 85.3}}, {}, false},
      {"exactly the active level is loud", {{0, 50, -50}}, {{{true, 0}, 40}}, true},
      {"exactly the release level is not quiet", {{0, 50, -40}, {50, 2000, -55}}, {{{true, 0}, 40}}, true},
      {"quiet must last the full 150 ms",
       {{0, 50, -40}, {50, 190, -60}, {190, 200, -40}, {200, 340, -60}},
       {{{true, 0}, 40}},
       true},
      {"large buffers: the first buffer at or after the hold switches",
       {{0, 85, -40, 85}, {85, 171, -40, 86}},
       {{{true, 0}, 85}},
       true},
  };
  for (const auto& c : cases) {
    // A new detector for each case, so a run left pending by one cannot count towards the next.
    FarEndDetector detector;
    EXPECT_EQ(run(detector, c.stretches), c.expected) << c.name;
    EXPECT_EQ(detector.active, c.activeAfter) << c.name;
  }
}

TEST(FarEndDetector, SwitchingClearsBothRuns) {
  FarEndDetector detector;
  // Buffers arrive at 0, 10, 20, 30 and 40, so the last one is exactly the one that switches on.
  run(detector, {{0, 50, -40}});
  EXPECT_EQ(detector, (FarEndDetector{true, std::nullopt, std::nullopt}));
  // Quiet from 50 switches off at 200. The buffers from 210 to 240 are quiet too, so the empty
  // runs also show that quiet while inactive starts nothing.
  run(detector, {{50, 250, -70}});
  EXPECT_EQ(detector, (FarEndDetector{false, std::nullopt, std::nullopt}));
}

TEST(FarEndDetector, NonFiniteTimeChangesNothingAndNaNLevelIsSilence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  FarEndDetector detector;
  // Leaves a loud run pending, so that the loop below has some state to disturb.
  detector.feed(-40, 0);
  const FarEndDetector before = detector;
  // Both levels are tried because with a valid time a quiet buffer would break the pending run,
  // while a loud one could complete it.
  for (double badTime : {nan, inf, -inf}) {
    EXPECT_EQ(detector.feed(-40, badTime), std::nullopt);
    EXPECT_EQ(detector.feed(-90, badTime), std::nullopt);
    EXPECT_EQ(detector, before);
  }

  // Starts active with no run, so the first NaN level must begin the quiet run at 1000 and the
  // second, 150 ms later, completes it.
  FarEndDetector speaking{true, std::nullopt, std::nullopt};
  EXPECT_EQ(speaking.feed(nan, 1000), std::nullopt);
  EXPECT_EQ(speaking.feed(nan, 1150), (FarEndTransition{false, 1000}));
}

TEST(FarEndDetector, SilentBufferCountsAsQuiet) {
  std::vector<float> zeros(4096 * 2, 0.0f);
  const double level = rmsDb(sumOfSquares(zeros.data(), zeros.size()), static_cast<long long>(zeros.size()));
  EXPECT_EQ(level, silence);
  FarEndDetector speaking{true, std::nullopt, std::nullopt};
  speaking.feed(level, 0);
  EXPECT_EQ(speaking.feed(level, 150), (FarEndTransition{false, 0}));
}

TEST(FarEndLevel, RmsDb) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double sum;
    long long count;
    double expected;
  };
  // The level is ten times the base-ten logarithm of sum over count: 1e-3 over 100 is 1e-5, which
  // gives -50. A count of zero or less, or a sum that is negative, NaN or infinite, gives silence.
  const std::vector<Case> cases = {
      {1, 1, 0},       {0.5, 1, -3.0103}, {0.01, 1, -20},   {1e-5 * 100, 100, -50}, {0, 100, silence},
      {1, 0, silence}, {1, -4, silence},  {-1, 1, silence}, {nan, 1, silence},      {inf, 1, silence},
  };
  for (const auto& c : cases) {
    const double got = rmsDb(c.sum, c.count);
    // Infinities need the exact comparison, since subtracting one from another gives NaN and
    // EXPECT_NEAR would fail.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(got, c.expected) << c.sum << " / " << c.count;
    } else {
      EXPECT_NEAR(got, c.expected, 1e-4) << c.sum << " / " << c.count;
    }
  }
}

TEST(FarEndLevel, SumOfSquaresMatchesPlainSumAtEveryLength) {
  std::vector<float> samples(100003);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The amplitude changes from sample to sample, between 0.2 and about 0.94, so skipping or
    // repeating a sample is likely to show in the sum.
    samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.37) *
                                    (0.2 + 0.8 * static_cast<double>((i * 7919) % 13) / 13.0));
  }
  // Empty input, and lengths at or beside 16, 4096 and 8192, where a sum done in blocks could lose
  // or repeat its tail.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                        std::size_t{4095}, std::size_t{8192}, std::size_t{8193}, samples.size()}) {
    double plain = 0;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<double>(samples[i]) * samples[i];
    EXPECT_NEAR(sumOfSquares(samples.data(), n), plain, 1e-5 * plain + 1e-12) << n;
  }
}

TEST(FarEndLevel, FullScaleSineIsMinusThreeDb) {
  // 4096 stereo frames of a 1 kHz sine at 48 kHz, interleaved.
  std::vector<float> buffer(4096 * 2);
  for (std::size_t frame = 0; frame < 4096; ++frame) {
    // Both channels carry the same value, so the mean square is that of one sine, one half, or
    // -3.0103 dB. The buffer holds about 85.3 periods, not a whole number, hence the tolerance of
    // 0.01.
    float v = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0));
    buffer[2 * frame] = v;
    buffer[2 * frame + 1] = v;
  }
  const double level = rmsDb(sumOfSquares(buffer.data(), buffer.size()), static_cast<long long>(buffer.size()));
  EXPECT_NEAR(level, -3.0103, 0.01);
  // A tenth of the amplitude is 20 dB lower.
  for (auto& v : buffer) v *= 0.1f;
  EXPECT_NEAR(rmsDb(sumOfSquares(buffer.data(), buffer.size()), static_cast<long long>(buffer.size())), -23.0103, 0.01);
}

TEST(FarEndClock, HostTimeConversions) {
  const double nowEpoch = 1'766'000'000.25;
  struct Case {
    const char* name;
    std::uint32_t numer;
    std::uint32_t denom;
    std::uint64_t nowHost;
    std::uint64_t bufferHost;
    double expectedMsBeforeNow;
  };
  // A tick lasts numer/denom nanoseconds: 480,000 ticks at 125/3 ns are 20,000,000 ns, or 20 ms.
  const std::vector<Case> cases = {
      {"Linux nanoseconds", linuxHostTimebase.numer, linuxHostTimebase.denom, 123'456'789'000'000ULL,
       123'456'789'000'000ULL - 20'000'000ULL, 20},
      {"24 MHz ticks (125/3 ns)", 125, 3, 3'000'000'000ULL, 3'000'000'000ULL - 480'000ULL, 20},
      {"same instant", 1, 1, 5'000'000'000ULL, 5'000'000'000ULL, 0},
  };
  for (const auto& c : cases) {
    // The offset is in seconds, epoch time minus host time. Doubles of this size are about 2.4e-7
    // apart, so the tolerance of 1e-6 is close to the best possible.
    const double offset = hostEpochOffset(nowEpoch, c.nowHost, c.numer, c.denom);
    EXPECT_NEAR(offset, nowEpoch - static_cast<double>(c.numer) * static_cast<double>(c.nowHost) / c.denom / 1e9, 1e-6)
        << c.name;
    EXPECT_NEAR(hostTimeToEpochMs(c.nowHost, c.numer, c.denom, offset), nowEpoch * 1000, 1e-3) << c.name;
    EXPECT_NEAR(hostTimeToEpochMs(c.bufferHost, c.numer, c.denom, offset), nowEpoch * 1000 - c.expectedMsBeforeNow,
                1e-3)
        << c.name;
  }
  // A zero denominator has to give NaN in both functions, even when the tick count and numerator
  // are zero too.
  EXPECT_TRUE(std::isnan(hostEpochOffset(nowEpoch, 1000, 1, 0)));
  EXPECT_TRUE(std::isnan(hostTimeToEpochMs(1000, 1, 0, 0)));
  EXPECT_TRUE(std::isnan(hostTimeToEpochMs(0, 0, 0, 0)));
  // A NaN time from a broken time base is ignored by the detector.
  FarEndDetector detector;
  EXPECT_EQ(detector.feed(-40, hostTimeToEpochMs(1000, 1, 0, 0)), std::nullopt);
  EXPECT_EQ(detector, FarEndDetector{});
}

TEST(FarEndSettings, EnabledUnlessStoredFalse) {
  struct Case {
    std::optional<Json> stored;
    bool expected;
  };
  // Only the JSON boolean false turns detection off. The string "false", the number 0 and null all
  // leave it on, as does having nothing stored.
  const std::vector<Case> cases = {
      {std::nullopt, true}, {Json(true), true},    {Json(false), false},   {Json("false"), true},
      {Json(0), true},      {Json(nullptr), true}, {Json::object(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(farEndEnabled(c.stored), c.expected) << (c.stored ? c.stored->dump() : "absent");
  }
  // Pins the exact spelling, since a value saved under one key is not found under another.
  EXPECT_STREQ(FarEnd::defaultsKey, "farEndDetection");
}

TEST(FarEndSettings, ExcludesThisApplicationsProcesses) {
  const std::string own = "app.parlune.desktop";
  struct Case {
    const char* name;
    std::int32_t pid;
    std::optional<std::string> running;
    AudioResponsible responsible;
    std::optional<std::string> ownBundle;
    bool expected;
  };
  // A process with the same pid as this one (42) is excluded whatever else is known. For others a
  // non-empty own bundle id must exactly equal, case included, either the running id or the app
  // held responsible.
  const std::vector<Case> cases = {
      {"this process", 42, std::nullopt, AudioResponsible::unreadable(), std::nullopt, true},
      {"this process without a bundle id", 42, "x", AudioResponsible::itself(), "", true},
      {"no own bundle id", 7, own, AudioResponsible::app(own), std::nullopt, false},
      {"empty own bundle id", 7, own, AudioResponsible::app(own), "", false},
      {"running as this app", 7, own, AudioResponsible::itself(), own, true},
      {"web content child held by this app", 7, std::nullopt, AudioResponsible::app(own), own, true},
      {"another app responsible", 7, std::nullopt, AudioResponsible::app("us.zoom.xos"), own, false},
      {"responsible for itself", 7, "us.zoom.xos", AudioResponsible::itself(), own, false},
      {"responsibility unreadable", 7, std::nullopt, AudioResponsible::unreadable(), own, false},
      {"case differs", 7, "App.Parlune.Desktop", AudioResponsible::app("APP.PARLUNE.DESKTOP"), own, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(farEndExcludes(c.pid, 42, c.running, c.responsible, c.ownBundle), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace parlune
