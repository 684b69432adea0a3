// The window's commands in the real application, on a private desktop: with
// the focus in the window Ctrl+W hides it (the application keeps running and
// shows it again when opened again), the title bar's menu offers Reload and
// asks before reloading, and Ctrl+Q quits at once while nothing is recording.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_process_support.h"
#include "real_call_support.h"
#include "support/environment.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::countOf;
using testing::waitFor;
using testing::WorkspacePortLock;

constexpr const char* windowTitle = "Parlune · Your speaking companion";
constexpr const char* postedReady = "\"posted\": {\"preroll\": 1, \"ready\": true}";

class AppWindowMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::workspaceReady()) PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
    const std::string problem = desktop.start();
    if (!problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    lock = std::make_unique<WorkspacePortLock>();
    session = std::make_unique<AppSession>();
    session->display = desktop.display();
  }
  void TearDown() override {
    session.reset();
    lock.reset();
  }

  std::optional<unsigned long> mainWindow() const { return desktop.visibleWindow(windowTitle); }

  // Brings the window forward with the focus in it, then types the keys.
  void pressInWindow(unsigned long window, const std::string& keys) const {
    desktop.run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    desktop.run({"xdotool", "key", "--clearmodifiers", keys});
  }

  testing::CallDesktop desktop;
  std::unique_ptr<WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
};

TEST_F(AppWindowMenuTest, CtrlWHidesTheWindowTheMenuOffersReloadAndCtrlQQuits) {
  session->startApp();
  ASSERT_TRUE(waitFor([&] { return countOf(session->pageEvents(), postedReady) > 0; }, 60)) << session->appLog();
  // The first launch shows the window.
  std::optional<unsigned long> window;
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()).has_value(); }, 20)) << session->appLog();

  // Ctrl+W hides it as its close button does; the application runs on.
  pressInWindow(*window, "ctrl+w");
  ASSERT_TRUE(waitFor([&] { return !mainWindow().has_value(); }, 15)) << session->appLog();
  EXPECT_NE(session->appLog().find("Window hidden: close button or Cmd-W"), std::string::npos) << session->appLog();
  EXPECT_TRUE(testing::processAlive(session->app));

  // Opening the application again shows the window once more.
  const int second = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, session->environment(), session->root + "/second.log");
  int secondStatus = 0;
  if (!waitFor([&] { return waitpid(second, &secondStatus, WNOHANG) == second; }, 15)) {
    kill(second, SIGKILL);
    waitpid(second, &secondStatus, 0);
  }
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()).has_value(); }, 15)) << session->appLog();

  // The title bar's menu from the keyboard: F10 opens it on its first entry
  // (Close Window); the next one is Reload, which asks first.
  pressInWindow(*window, "F10");
  desktop.run({"xdotool", "key", "Down", "Return"});
  std::optional<unsigned long> question;
  ASSERT_TRUE(waitFor([&] { return (question = desktop.visibleWindow("Reload Parlune?")).has_value(); }, 15))
      << session->appLog();
  // Escape dismisses the question: nothing is reloaded.
  desktop.run({"xdotool", "windowactivate", "--sync", std::to_string(*question)});
  desktop.run({"xdotool", "key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return !desktop.visibleWindow("Reload Parlune?").has_value(); }, 15));
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()).has_value(); }, 15));

  // Ctrl+Q with nothing recording: the application ends at once, without a question.
  pressInWindow(*window, "ctrl+q");
  int status = -1;
  const int app = session->app;
  ASSERT_TRUE(waitFor([&] { return waitpid(app, &status, WNOHANG) == app; }, 30)) << session->appLog();
  session->app = -1;
  kill(-app, SIGKILL);  // anything of its group still left (web processes)
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(session->appLog().find("Quit: the page did not close in time"), std::string::npos) << session->appLog();
}

}  // namespace
}  // namespace parlune
