// Timers and the main queue on the GLib main loop.
#include <gtest/gtest.h>

#include <chrono>

#include "app_web_test_support.h"
#include "platform/linux/glib_loop.h"

namespace parlune {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

// A handle belongs to its caller: `once` stays in scope so its callback can run, while a discarded
// or cancelled one must leave its counter at 0. Pumping for 0.2 seconds, ten times the 0.02 delay,
// gives a wrongly surviving timer time to show itself.
TEST(GLibTimers, OneShotsFireOnceAndDroppedOrCancelledOnesNever) {
  GLibTimers timers;
  int fired = 0, dropped = 0, cancelled = 0;
  auto once = timers.after(0.02, [&] { ++fired; });
  timers.after(0.02, [&] { ++dropped; });  // the handle is dropped at once
  auto stopped = timers.after(0.02, [&] { ++cancelled; });
  stopped->cancel();
  EXPECT_FALSE(stopped->valid());
  EXPECT_TRUE(once->valid());
  pumpFor(0.2);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(once->valid());
  once->cancel();  // after firing: harmless
}

TEST(GLibTimers, RepeatingTimersKeepGoingUntilTheyCancelThemselves) {
  GLibTimers timers;
  int ticks = 0;
  std::unique_ptr<Timer> repeat;
  // `repeat` is declared before the assignment so the callback can capture it by reference and
  // reset it on the third tick.
  repeat = timers.every(0.01, [&] {
    if (++ticks == 3) repeat.reset();  // cancelled and released from inside its own callback
  });
  ASSERT_TRUE(pumpUntil([&] { return ticks == 3; }, 2));
  pumpFor(0.1);
  EXPECT_EQ(ticks, 3);

  int first = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  // The first delay (0.05) and the interval (0.01) differ on purpose: the 45 ms floor below would
  // fail if the first tick came after one 10 ms interval.
  auto delayed = timers.every(0.05, 0.01, [&] {
    if (first++ == 0) firstAt = std::chrono::steady_clock::now() - start;
  });
  ASSERT_TRUE(pumpUntil([&] { return first >= 4; }, 2));
  EXPECT_GE(firstAt, std::chrono::milliseconds(45));
  delayed->cancel();
  const int seen = first;
  pumpFor(0.05);
  EXPECT_EQ(first, seen);
}

TEST(GLibTimers, PostedWorkRunsOnALaterTurnInOrder) {
  GLibTimers timers;
  std::vector<int> order;
  timers.post([&] { order.push_back(1); });
  timers.post([&] { order.push_back(2); });
  timers.postAfter(0.02, [&] { order.push_back(3); });
  // The loop has not turned yet, so a `post` that called its work directly would already have
  // filled `order`.
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }, 2));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GLibClock, NowIsWallClockSeconds) {
  GLibClock clock;
  const double now = clock.now();
  const double system = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()) /
                        1e6;
  EXPECT_NEAR(now, system, 0.5);
}

}  // namespace
}  // namespace parlune
