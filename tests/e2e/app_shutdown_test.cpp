// The system shuts down during a recording, end to end: the application with
// its bundled workspace, a private sound server and X desktop, and logind
// (python-dbusmock's) on a private system bus. While the page records, logind
// lists the application's delay inhibitor for shutdown; when logind announces
// the shutdown the page is closed while it records (its pagehide runs, where
// the workspace keeps its take), the inhibitor goes, and the application ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/call_app_test.h"
#include "e2e/real_call_support.h"
#include "support/environment.h"
#include "support/mock_logind.h"
#include "support/private_sound_server.h"

namespace parlune {
namespace {

using testing::waitFor;
using testsupport::LogindInhibitor;
using testsupport::MockLogind;
using testsupport::SoundServerKind;

class AppShutdownTest : public testing::CallAppTest<::testing::Test> {
 protected:
  void SetUp() override {
    if (const std::string problem = MockLogind::missing(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    ASSERT_EQ(logind.start(), "");
    prepareCall(SoundServerKind::pulseAudio, 440, 0.25);
    if (IsSkipped() || HasFatalFailure()) return;
    launchApp({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
  }

  void TearDown() override {
    CallAppTest::TearDown();
    logind.stop();
  }

  MockLogind logind;
};

TEST_F(AppShutdownTest, AShutdownDuringARecordingWaitsUntilThePageClosedWithItsTake) {
  const std::vector<LogindInhibitor> none;
  const std::vector<LogindInhibitor> ours{{"shutdown", "Parlune", "Keeping the open recording", "delay"}};
  EXPECT_EQ(logind.inhibitors(), none) << "the shutdown is held before any take";

  // A meeting app's call: the start nudge counts down and the page records.
  const pid_t client =
      server->startRecorder({{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}, server->mic());
  ASSERT_GT(client, 0);
  ASSERT_TRUE(waitFor([&] { return firstEvent("parlune:record").has_value(); }, 3 + 1 + 4 + 10 + 5)) << "no record";
  ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("recording", false) == true; }); }, 10));
  ASSERT_TRUE(waitFor([&] { return logind.inhibitors() == ours; }, 10))
      << "logind holds no delay inhibitor for the recording";

  ASSERT_TRUE(logind.announceShutdown(true));
  int status = -1;
  const bool ended = waitFor([&] { return waitpid(session->app, &status, WNOHANG) == session->app; }, 20);
  ASSERT_TRUE(ended) << "the application did not end";
  session->app = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The page was closed while it recorded: its pagehide kept the take.
  ASSERT_TRUE(waitFor([&] { return firstEvent("pagehide").has_value(); }, 5)) << "the page was not closed";
  EXPECT_EQ(firstEvent("pagehide")->page["detail"].value("state", ""), "recording");
  EXPECT_FALSE(firstEvent("parlune:stop-recording").has_value());
  // Nothing of the application keeps the shutdown waiting.
  EXPECT_TRUE(waitFor([&] { return logind.inhibitors() == none; }, 5));
  EXPECT_NE(session->appLog().find("Shutdown: closing the open recording first"), std::string::npos);
  EXPECT_EQ(session->appLog().find("Quit: the page did not close in time"), std::string::npos);
  server->stopProcess(client);
}

}  // namespace
}  // namespace parlune
