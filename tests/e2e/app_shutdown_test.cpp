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

#include "e2e/real_call_support.h"
#include "support/environment.h"
#include "support/mock_logind.h"
#include "support/private_sound_server.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::CallDesktop;
using testing::PageRecord;
using testing::waitFor;
using testing::WorkspacePortLock;
using testsupport::LogindInhibitor;
using testsupport::MockLogind;
using testsupport::PrivateSoundServer;
using testsupport::SoundServerKind;

class AppShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::workspaceReady()) PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
    for (const char* tool : {"Xvfb", "openbox", "parecord", "paplay"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        PARLUNE_ENVIRONMENT_MISSING(tool << " is not installed");
      }
    }
    if (const std::string problem = MockLogind::missing(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    ASSERT_EQ(logind.start(), "");
    server = std::make_unique<PrivateSoundServer>(SoundServerKind::pulseAudio);
    if (const std::string problem = server->start(); !problem.empty()) {
      if (problem.find("not installed") != std::string::npos) PARLUNE_ENVIRONMENT_MISSING(problem);
      FAIL() << problem;
    }
    if (const std::string problem = desktop.start(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    lock = std::make_unique<WorkspacePortLock>();
    ASSERT_TRUE(waitFor([] { return !testing::workspacePortTaken(); }, 60))
        << "another process keeps the workspace port";
    session = std::make_unique<AppSession>();

    // The shortest countdown, stored before launch.
    session->storePreferences(R"({"meetingPromptSeconds": 10})");

    // A tone on the fake microphone for the whole test.
    const std::string tone = session->root + "/tone.raw";
    testing::writeTone(tone, 120, 440, 0.25);
    ASSERT_GT(server->spawn({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                             "--property=application.name=Tone", "--device=mic_feed", tone},
                            false),
              0);

    std::map<std::string, std::string> env = session->environment();
    for (const auto& [name, value] : server->pulseEnvironment()) env[name] = value;
    env["DISPLAY"] = desktop.display();
    env.erase("WAYLAND_DISPLAY");
    env["DBUS_SYSTEM_BUS_ADDRESS"] = logind.address();
    session->app = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, env, session->log);
    ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("ready", false) == true; }); }, 60))
        << session->appLog();
  }

  void TearDown() override {
    if (HasFailure() && session) {
      std::cerr << "--- application log\n" << session->appLog() << "--- page events\n" << session->pageEvents();
    }
    session.reset();  // the application and its server
    lock.reset();
    if (server) server->forgetInThisProcess();
    server.reset();
    logind.stop();
  }

  bool posted(const std::function<bool(const Json&)>& match) const { return testing::pagePosted(session->data, match); }

  std::optional<PageRecord> firstEvent(const std::string& name) const {
    auto found = testing::pageEventsNamed(session->data, name);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  MockLogind logind;
  std::unique_ptr<PrivateSoundServer> server;
  CallDesktop desktop;
  std::unique_ptr<WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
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
