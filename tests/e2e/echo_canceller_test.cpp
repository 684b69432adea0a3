// The in-process echo canceller on its own, with the room simulated: what
// the output plays reaches the microphone later and weaker, beside a voice.
#include "platform/linux/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace parlune {
namespace {

// Runs the Goertzel recurrence, which gives the power at one frequency without a whole transform.
// Dividing by the squared length makes it independent of the window: a sine of amplitude 0.3 over
// whole periods gives 0.3² / 4 = 0.0225. The span must not be empty, or the division is 0 / 0.
double powerAt(std::span<const float> samples, double rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(samples.size() * samples.size());
}

// Harmonics at 200, 400, 600 and 800 Hz, so nothing of the voice lies at the 1500 Hz of the played
// tone and each can be measured apart.
double voice(double t) {
  double v = 0;
  for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * 200 * h * t) / h;
  // The loudness swings between 0.2 and 1.0 of its peak four times a second, so the voice varies
  // like speech yet never falls silent.
  return 0.15 * v * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t));
}

TEST(EchoCanceller, OnlyTheProcessingRatesAreTaken) {
  for (int rate : {8000, 44100, 96000, 0, -48000}) EXPECT_EQ(EchoCanceller::create(rate), nullptr) << rate;
  for (int rate : {16000, 32000, 48000}) {
    auto canceller = EchoCanceller::create(rate);
    ASSERT_NE(canceller, nullptr) << rate;
    // A frame is 10 ms, so 16000 gives 160 samples and 48000 gives 480.
    EXPECT_EQ(canceller->frameSamples(), static_cast<std::size_t>(rate / 100));
  }
}

struct Room {
  double delayMs;
  double gain;
  std::size_t chunk;      // samples handed over at a time, as the server delivers them
  bool reference = true;  // the canceller hears what was played
};

class EchoCancellerRoom : public ::testing::TestWithParam<Room> {};

TEST_P(EchoCancellerRoom, TheToneIsTakenOutAndTheVoiceStays) {
  const Room room = GetParam();
  constexpr int rate = 48000;
  auto canceller = EchoCanceller::create(rate);
  ASSERT_NE(canceller, nullptr);
  const auto delay = static_cast<std::size_t>(room.delayMs * rate / 1000);
  const std::size_t total = 10 * rate;
  std::vector<float> played(total), mic(total), plain(total);
  for (std::size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / rate;
    played[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1500 * t));
  }
  for (std::size_t i = 0; i < total; ++i) {
    // Nothing has come back before the delay has passed; the check also keeps the unsigned i -
    // delay from wrapping.
    const double echo = i >= delay ? room.gain * played[i - delay] : 0.0;
    plain[i] = static_cast<float>(echo + voice(static_cast<double>(i) / rate));
    mic[i] = plain[i];
  }
  std::vector<float> out;
  for (std::size_t at = 0; at < total; at += room.chunk) {
    // The last piece may be shorter: 480000 samples in pieces of 1024 leave 768.
    const std::size_t n = std::min(room.chunk, total - at);
    // The reference goes in before the microphone's samples of the same stretch, so the canceller
    // knows the sound before its echo arrives.
    if (room.reference) canceller->render(std::span<const float>(played.data() + at, n));
    canceller->capture(std::span<const float>(mic.data() + at, n), out);
  }
  // Pieces need not be whole frames, so up to one frame may still be held back. The subtractions
  // below also rely on this length.
  ASSERT_GE(out.size(), total - canceller->frameSamples());
  // Only the last three seconds count, which leaves the canceller about seven to adapt. Both tails
  // cover the same sample positions.
  const std::size_t window = 3 * rate;
  std::span<const float> outTail(out.data() + out.size() - window, window);
  std::span<const float> inTail(plain.data() + out.size() - window, window);
  const double suppressed = 10 * std::log10(powerAt(inTail, rate, 1500) / powerAt(outTail, rate, 1500));
  const double voiceLoss = 10 * std::log10(powerAt(inTail, rate, 200) / powerAt(outTail, rate, 200));
  RecordProperty("toneSuppressedDb", std::to_string(suppressed));
  RecordProperty("voiceLossDb", std::to_string(voiceLoss));
  std::printf("delay %.0f ms: tone suppressed by %.1f dB, voice lowered by %.1f dB\n", room.delayMs, suppressed,
              voiceLoss);
  if (room.reference) {
    EXPECT_GE(suppressed, 30.0);
    // Turning everything down by 40 dB would pass the check above but fail here, since the
    // difference would be 0.
    EXPECT_GE(suppressed - voiceLoss, 15.0);
  } else {
    // Without the reference only the noise suppression acts: what goes is
    // taken out by cancelling the echo, not by muting the microphone.
    EXPECT_LT(suppressed, 20.0);
  }
}

// The pieces are one frame, a length that is no multiple of a frame, and ten frames. The last room
// repeats the first without the reference.
INSTANTIATE_TEST_SUITE_P(Rooms, EchoCancellerRoom,
                         ::testing::Values(Room{20, 0.5, 480}, Room{60, 0.8, 1024}, Room{150, 0.3, 4800},
                                           Room{20, 0.5, 480, false}));

}  // namespace
}  // namespace parlune
