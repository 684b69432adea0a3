// Watching app processes for their end: a process killed is reported at
// once with its app and process id, on the main loop; the reader names the
// apps to watch.
#include "platform/linux/process_exit_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::pumpFor;
using testsupport::pumpUntil;

pid_t sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct Ended {
  std::optional<std::string> app;
  std::optional<int32_t> pid;
  std::chrono::steady_clock::time_point at;
};

TEST(ProcessExitWatch, AKilledProcessIsReportedAtOnceWithItsApp) {
  ProcessExitWatch watch;
  std::vector<Ended> ended;
  watch.onTerminate = [&](const std::optional<std::string>& app, std::optional<int32_t> pid) {
    ended.push_back({app, pid, std::chrono::steady_clock::now()});
  };
  const pid_t zoom = sleeper();
  const pid_t other = sleeper();
  ASSERT_GT(zoom, 0);
  ASSERT_GT(other, 0);
  EXPECT_TRUE(watch.watch(zoom, "us.zoom.xos"));
  EXPECT_TRUE(watch.watch(zoom, "us.zoom.xos"));  // a second sighting changes nothing
  EXPECT_TRUE(watch.watch(other, "com.example.Other"));
  EXPECT_EQ(watch.list().size(), 2u);

  const auto killedAt = std::chrono::steady_clock::now();
  ::kill(zoom, SIGKILL);  // left a zombie: not reaped until later
  ASSERT_TRUE(pumpUntil([&] { return !ended.empty(); }, 5));
  EXPECT_LT(ended[0].at - killedAt, std::chrono::seconds(1));
  EXPECT_EQ(ended[0].app, "us.zoom.xos");
  EXPECT_EQ(ended[0].pid, zoom);
  const std::vector<RunningApp> left = watch.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].bundle, "com.example.Other");
  EXPECT_EQ(left[0].pid, other);
  pumpFor(0.2);
  EXPECT_EQ(ended.size(), 1u);

  int status = 0;
  ::waitpid(zoom, &status, 0);
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
  ASSERT_TRUE(pumpUntil([&] { return ended.size() == 2; }, 5));
  EXPECT_TRUE(watch.list().empty());
}

TEST(ProcessExitWatch, NoSuchProcessIsNotWatched) {
  ProcessExitWatch watch;
  const pid_t pid = sleeper();
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(watch.watch(pid, "gone.app"));
  EXPECT_FALSE(watch.watch(0, "zero"));
  EXPECT_FALSE(watch.watch(-1, "negative"));
  EXPECT_TRUE(watch.list().empty());
}

}  // namespace
}  // namespace parlune
