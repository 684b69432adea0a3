// The launch secret rests in its own private file only: not in what the web
// engine stores while the page runs nor in what it leaves after quitting, and
// the folders the engine writes are the user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app_process_support.h"
#include "support/environment.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::countOf;
using testing::fileText;
using testing::waitFor;
using testing::WorkspacePortLock;

constexpr const char* postedReady = "\"posted\": {\"preroll\": 1, \"ready\": true}";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Every regular file under `root` whose bytes hold `needle`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    if (fileText(it->path().string()).find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

std::string listed(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  return text;
}

TEST(AppSecretStorage, OnlyTheSecretFileHoldsTheLaunchSecret) {
  if (!std::getenv("DISPLAY")) PARLUNE_ENVIRONMENT_MISSING("no display");
  if (access((std::string(PARLUNE_SOURCE_DIR) + "/workspace/.venv/bin/python").c_str(), X_OK) != 0) {
    PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
  }
  WorkspacePortLock lock;
  AppSession session;
  session.startApp();
  ASSERT_TRUE(waitFor([&] { return countOf(session.pageEvents(), postedReady) > 0; }, 45)) << session.appLog();
  const std::string secretFile = session.data + "/launch-secret";
  const std::string secret = trimmed(fileText(secretFile));
  ASSERT_GE(secret.size(), 20u);

  // The whole session: HOME, every XDG folder, the data folder and the
  // application's own output.
  const std::vector<std::string> expected{secretFile};
  // The engine writes its records a few seconds after the page is ready:
  // keep looking for a while, and stop at the first copy.
  std::vector<std::string> holders;
  waitFor(
      [&] {
        holders = filesHolding(session.root, secret);
        return holders != expected;
      },
      15);
  EXPECT_EQ(holders, expected) << listed(holders);

  for (const char* folder : {"/cache/parlune-desktop", "/share/parlune-desktop"}) {
    struct stat info {};
    if (stat((session.root + folder).c_str(), &info) != 0) continue;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }

  session.stopApp();
  holders = filesHolding(session.root, secret);
  EXPECT_EQ(holders, expected) << listed(holders);
}

}  // namespace
}  // namespace parlune
