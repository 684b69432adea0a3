// The simulated main loop and trace the controller tests stand on.
#include "platform/sim/sim_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace parlune {
namespace {

// At 1002 three callbacks are due: the step from at() goes first although it was scheduled after
// timer@2, then timer@2 and posted@2 in the order they were scheduled. The clock ends at 1003, the
// time asked for, not at the last callback.
TEST(SimLoop, RunsByTimeStepsFirstThenInOrderOfScheduling) {
  SimLoop loop(1000);
  std::vector<std::string> order;
  auto late = loop.after(2, [&] { order.push_back("timer@2"); });
  auto early = loop.after(1, [&] { order.push_back("timer@1"); });
  loop.postAfter(2, [&] { order.push_back("posted@2"); });
  loop.at(1002, [&] { order.push_back("step@2"); });
  loop.post([&] { order.push_back("posted@0"); });
  loop.runUntil(1003);
  EXPECT_EQ(order, (std::vector<std::string>{"posted@0", "timer@1", "step@2", "timer@2", "posted@2"}));
  EXPECT_EQ(loop.now(), 1003);
}

TEST(SimLoop, DroppingOrCancellingATimerStopsIt) {
  SimLoop loop(0);
  int dropped = 0;
  int selfCancelled = 0;
  int kept = 0;
  // The returned handle keeps the timer alive, so it has to be held. This one fires at 1 and is
  // dropped at 1.5; c fires at 1, 2, 3, 4 and 5.
  auto a = loop.every(1, [&] { ++dropped; });
  std::unique_ptr<Timer> b;
  b = loop.every(1, [&] {
    ++selfCancelled;
    b.reset();  // a timer dropped from inside its own callback
  });
  auto c = loop.every(1, [&] { ++kept; });
  loop.runUntil(1.5);
  a.reset();
  loop.runUntil(5.5);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(selfCancelled, 1);
  EXPECT_EQ(kept, 5);
  EXPECT_TRUE(c->valid());
}

TEST(SimLoop, ARepeatingTimerSkipsSlotsMissedWhileTheMainThreadBlocked) {
  SimLoop loop(0);
  std::vector<double> fired;
  auto tick = loop.every(0.1, [&] { fired.push_back(loop.now()); });
  auto blocker = loop.after(0.25, [&] { loop.block(0.7); });  // until 0.95
  loop.runUntil(1.25);
  // Fires at 0.1 and 0.2, once at 0.95 for the slots 0.3 to 0.9, then at 1.0, 1.1 and 1.2, which
  // makes six.
  ASSERT_EQ(fired.size(), 6u);
  EXPECT_NEAR(fired[1], 0.2, 1e-9);
  EXPECT_NEAR(fired[2], 0.95, 1e-9);  // the overdue slot fires once, late
  EXPECT_NEAR(fired[3], 1.0, 1e-9);   // then back on its own slots
  EXPECT_NEAR(fired[5], 1.2, 1e-9);
}

TEST(Trace, LinesCarryTheTimeKindAndSortedFields) {
  SimLoop loop(500);
  Trace trace(loop, 500);
  loop.runUntil(501.25);
  trace.add("script", Json{{"script", "a\"b"}, {"at", 3}});
  trace.add("wake");
  // 501.25 less the origin 500 gives 1.250, and "at" sorts before "script" though it was added
  // second.
  EXPECT_EQ(trace.jsonLines(),
            "{\"t\":1.250,\"kind\":\"script\",\"at\":3,\"script\":\"a\\\"b\"}\n{\"t\":1.250,\"kind\":\"wake\"}\n");
}

}  // namespace
}  // namespace parlune
