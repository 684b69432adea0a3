// The shutdown hold against logind's protocol: python-dbusmock's logind on a
// private system bus lists the delay inhibitor while it is held and drops it
// when its descriptor closes; PrepareForShutdown(true) is the shutdown; a
// bus without logind, or no bus at all, holds nothing and says so once.
#include "platform/linux/logind_shutdown_inhibitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/environment.h"
#include "support/mock_logind.h"
#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::LogindInhibitor;
using testsupport::MockLogind;
using testsupport::pumpFor;
using testsupport::pumpUntil;

constexpr const char* why = "Keeping the open recording";
constexpr const char* cannotLine = "Shutdown: the system cannot be asked to wait for an open recording";

class LineSink : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(record.message);
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const std::string& l : lines_) n += l == line;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LogindShutdownInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string problem = MockLogind::missing(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    sink = std::make_shared<LineSink>();
    setLogSink(sink);
  }
  void TearDown() override { setLogSink(nullptr); }

  std::unique_ptr<LogindShutdownInhibitor> inhibitorOn(const MockLogind& logind) {
    return std::make_unique<LogindShutdownInhibitor>("Parlune", adoptObject(logind.connect()));
  }

  // Waits until logind lists exactly `expected`.
  static bool listed(const MockLogind& logind, const std::vector<LogindInhibitor>& expected) {
    return pumpUntil([&] { return logind.inhibitors() == expected; }, 15);
  }

  std::shared_ptr<LineSink> sink;
};

const std::vector<LogindInhibitor> none;
const std::vector<LogindInhibitor> ours{{"shutdown", "Parlune", why, "delay"}};

TEST_F(LogindShutdownInhibitorTest, HoldsADelayInhibitorForShutdownUntilReleased) {
  MockLogind logind;
  ASSERT_EQ(logind.start(), "");
  auto inhibitor = inhibitorOn(logind);
  inhibitor->hold(why);
  ASSERT_TRUE(pumpUntil([&] { return inhibitor->granted(); }, 15));
  ASSERT_TRUE(listed(logind, ours)) << "logind lists no delay inhibitor for shutdown";
  inhibitor->hold(why);  // held already: no second inhibitor
  pumpFor(0.3);
  EXPECT_EQ(logind.inhibitors(), ours);

  inhibitor->release();
  EXPECT_FALSE(inhibitor->granted());
  EXPECT_TRUE(listed(logind, none)) << "the descriptor stayed open";
  // The next take holds again.
  inhibitor->hold(why);
  EXPECT_TRUE(listed(logind, ours));
  inhibitor.reset();  // the application ends
  EXPECT_TRUE(listed(logind, none));
  EXPECT_EQ(sink->count(cannotLine), 0u);
}

TEST_F(LogindShutdownInhibitorTest, ATakeThatEndsBeforeLogindAnswersHoldsNothing) {
  MockLogind logind;
  ASSERT_EQ(logind.start(), "");
  auto inhibitor = inhibitorOn(logind);
  inhibitor->hold(why);
  inhibitor->release();
  ASSERT_TRUE(inhibitor->asking());
  ASSERT_TRUE(pumpUntil([&] { return !inhibitor->asking(); }, 15));
  EXPECT_FALSE(inhibitor->granted());
  EXPECT_TRUE(listed(logind, none)) << "the late answer's descriptor was kept";

  // Let go and held again while the answer is on its way: held, once.
  inhibitor->hold(why);
  inhibitor->release();
  inhibitor->hold(why);
  ASSERT_TRUE(pumpUntil([&] { return !inhibitor->asking(); }, 15));
  EXPECT_TRUE(inhibitor->granted());
  EXPECT_TRUE(listed(logind, ours));
}

TEST_F(LogindShutdownInhibitorTest, PrepareForShutdownTrueIsTheShutdown) {
  MockLogind logind;
  ASSERT_EQ(logind.start(), "");
  GObjectPtr<GDBusConnection> connection = adoptObject(logind.connect());
  LogindShutdownInhibitor inhibitor("Parlune", retainObject(connection.get()));
  int shutdowns = 0;
  inhibitor.onShutdown = [&] { ++shutdowns; };
  // One round trip on the same connection: the bus has taken its match rule.
  GVariant* id = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                             10000, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  // A shutdown called off comes first: it is no shutdown.
  ASSERT_TRUE(logind.announceShutdown(false));
  ASSERT_TRUE(logind.announceShutdown(true));
  ASSERT_TRUE(pumpUntil([&] { return shutdowns > 0; }, 15)) << "PrepareForShutdown(true) was not heard";
  pumpFor(0.3);
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(LogindShutdownInhibitorTest, WithoutLogindOrABusNothingIsHeldAndThatIsSaidOnce) {
  MockLogind bare;  // a system bus where logind does not run
  ASSERT_EQ(bare.start(false), "");
  auto inhibitor = inhibitorOn(bare);
  inhibitor->hold(why);
  ASSERT_TRUE(pumpUntil([&] { return !inhibitor->asking(); }, 15));
  EXPECT_FALSE(inhibitor->granted());
  inhibitor->release();
  inhibitor->hold(why);  // the next take asks again, and is refused quietly
  ASSERT_TRUE(pumpUntil([&] { return !inhibitor->asking(); }, 15));
  EXPECT_FALSE(inhibitor->granted());
  EXPECT_EQ(sink->count(cannotLine), 1u);

  LogindShutdownInhibitor noBus("Parlune", nullptr);
  noBus.hold(why);
  noBus.release();
  noBus.hold(why);
  EXPECT_FALSE(noBus.granted());
  EXPECT_FALSE(noBus.asking());
  EXPECT_EQ(sink->count(cannotLine), 2u);  // once for each
}

}  // namespace
}  // namespace parlune
