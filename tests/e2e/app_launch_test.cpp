// The application end to end in local mode: it starts the bundled workspace
// server, unlocks it with the launch secret, loads the page and hears it;
// it recovers after its web process dies; and it refuses a launch secret
// that is not private to the user.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app_process_support.h"
#include "real_call_support.h"
#include "support/environment.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::childProcesses;
using testing::countOf;
using testing::waitFor;
using testing::WorkspacePortLock;

bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

// The page's own record of what it posted to the application.
constexpr const char* postedReady = "\"posted\": {\"preroll\": 1, \"ready\": true}";

class AppLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) PARLUNE_ENVIRONMENT_MISSING("no display");
    if (!testing::workspaceReady()) PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
    lock = std::make_unique<WorkspacePortLock>();
    session = std::make_unique<AppSession>();
  }
  void TearDown() override {
    session.reset();
    lock.reset();
  }
  std::unique_ptr<WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
};

TEST_F(AppLaunchTest, StartsTheServerUnlocksItAndHearsThePage) {
  // A display of its own, so that windows of tests running beside it cannot
  // cover the window in the screenshot below.
  testing::CallDesktop desktop;
  const std::string problem = desktop.start();
  ASSERT_EQ(problem, "");
  session->display = desktop.display();
  session->startApp();
  // The page got a session token for the secret (its events reach the
  // server only with one) and announced itself.
  ASSERT_TRUE(waitFor([&] { return countOf(session->pageEvents(), postedReady) > 0; }, 45)) << session->appLog();
  EXPECT_TRUE(session->serverPID().has_value()) << "the application did not start the server";
  // The controller heard the announcement: it stores that the page keeps prerolls.
  ASSERT_TRUE(waitFor(
      [&] {
        return session->preferences().find("\"pagePrerolls\": true") != std::string::npos ||
               session->preferences().find("\"pagePrerolls\":true") != std::string::npos;
      },
      10))
      << session->preferences();
  // A recorder report reached it too: the status label shows the recorder's line.
  EXPECT_TRUE(
      waitFor([&] { return session->appLog().find("Ready for your next speaking moment") != std::string::npos; }, 10))
      << session->appLog();
  EXPECT_EQ(session->appLog().find("Cannot unlock"), std::string::npos);
  // Before the first status answer the window says it is opening; it never
  // claims a broken connection at launch, and an unchanged line is logged once
  // although every 3-second tick sets it again.
  EXPECT_EQ(session->appLog().find("Status label: Connection interrupted"), std::string::npos) << session->appLog();
  waitFor([] { return false; }, 7);
  EXPECT_EQ(countOf(session->appLog(), "Status label: Ready for your next speaking moment"), 1u) << session->appLog();

  // The first launch shows the window with the page in it: the page's dark
  // ink (its headings and links) appears on the paper-coloured window.
  const std::string shot = session->root + "/screen.png";
  const auto inkShown = [&] {
    if (std::system(("import -display " + desktop.display() + " -window root " + shot + " 2>/dev/null").c_str()) != 0)
      return false;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!image) return false;
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    int ink = 0, paper = 0;
    for (int y = 60; y < height; ++y) {
      for (int x = 60; x < width - 60; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        if (p[0] < 90 && p[1] < 110 && p[2] < 130 && p[2] > p[0]) ++ink;
        if (p[0] > 235 && p[1] > 230 && p[2] > 220) ++paper;
      }
    }
    g_object_unref(image);
    return ink > 500 && paper > width * height / 3;
  };
  EXPECT_TRUE(waitFor(inkShown, 15)) << "the window does not show the page";
  if (const char* keep = std::getenv("PARLUNE_KEEP_SCREENSHOT")) {
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(AppLaunchTest, KillingTheWebProcessRecoversThePage) {
  session->startApp();
  ASSERT_TRUE(waitFor([&] { return countOf(session->pageEvents(), postedReady) > 0; }, 45)) << session->appLog();
  const std::vector<int> before = childProcesses(session->app, "WebKitWebProces");
  ASSERT_EQ(before.size(), 1u);
  const std::size_t readies = countOf(session->pageEvents(), postedReady);
  kill(before[0], SIGKILL);

  // A new web process loads the page again; it unlocks and announces itself.
  ASSERT_TRUE(waitFor([&] { return countOf(session->pageEvents(), postedReady) > readies; }, 30)) << session->appLog();
  const std::vector<int> after = childProcesses(session->app, "WebKitWebProces");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_NE(session->appLog().find("Status label: Reopening Parlune…"), std::string::npos);
}

TEST_F(AppLaunchTest, OpeningItAgainReopensTheRunningCopy) {
  session->startApp();
  ASSERT_TRUE(waitFor([&] { return countOf(session->pageEvents(), postedReady) > 0; }, 45)) << session->appLog();
  const int second = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, session->environment(), session->root + "/second.log");
  int status = -1;
  const bool ended = waitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 15);
  if (!ended) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  ASSERT_TRUE(ended) << "a second copy kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(waitFor([&] { return session->appLog().find("Reopen: window shown") != std::string::npos; }, 5))
      << session->appLog();
  EXPECT_EQ(childProcesses(session->app, "WebKitWebProces").size(), 1u);
}

TEST_F(AppLaunchTest, ASecretFileOthersCanReadIsNotUsed) {
  session->startServer();
  ASSERT_TRUE(waitFor([&] { return session->serverPID().has_value(); }, 20)) << "server did not start";
  const std::string secret = session->data + "/launch-secret";
  ASSERT_EQ(chmod(secret.c_str(), 0644), 0);

  session->startApp();
  const std::string label =
      "Status label: Cannot unlock Parlune. Open it from your own account and check the local launch-secret "
      "file.";
  ASSERT_TRUE(waitFor([&] { return session->appLog().find(label) != std::string::npos; }, 30)) << session->appLog();
  // Nothing was loaded: the page never asked for a session.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(countOf(session->pageEvents(), "posted"), 0u);
}

}  // namespace
}  // namespace parlune
