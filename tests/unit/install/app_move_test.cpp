// Deciding whether and how the running application folder moves into the
// Applications folder, the questions asked, and the command lines used.
#include "install/app_move.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace parlune {
namespace {

// Several tests pair these two origins: the https one allows a move to be planned, while the
// loopback http one yields no plan at all, just as a missing origin does.
const std::optional<Url> https = Url::parse("https://parlune.example");
const std::optional<Url> http = Url::parse("http://127.0.0.1:8765");
const std::string apps = "/home/ann/Applications";

// Calls appMovePlan with the Applications folder fixed to apps and answers its question about what
// occupies a path from a map. A path absent from the map counts as empty, so a case lists an
// occupant only when something is in the way.
AppMovePlan planFor(const std::string& bundle, const std::optional<Url>& origin,
                    const std::map<std::string, AppOccupant>& occupants = {},
                    std::optional<std::string> original = std::nullopt) {
  // The lookup borrows occupants by reference, so it is valid only while this call runs; original
  // is a by-value parameter and can be moved on.
  return appMovePlan(bundle, origin, std::move(original), apps, [&](const std::string& path) {
    auto it = occupants.find(path);
    return it == occupants.end() ? AppOccupant::empty : it->second;
  });
}

TEST(AppMovePlan, FollowsTheRulesInOrder) {
  struct Case {
    std::string bundle;
    std::optional<Url> origin;
    std::map<std::string, AppOccupant> occupants;
    std::optional<std::string> original;
    AppMovePlan expected;
  };
  const std::string dest = apps + "/Parlune.app";
  // With https and a free destination the first row plans move(dest, false). An occupant of the
  // same app turns the flag to true, and a different occupant gives up the move and points the
  // file manager at the running copy. The last rows turn on the folder name: ".app",
  // ".Parlune.app" and a name without the extension fall back to the file manager although the
  // destination is free, while "P.app" moves and keeps its own name.
  const std::vector<Case> cases = {
      {"/home/ann/Downloads/Parlune.app", https, {}, {}, AppMovePlan::move(dest, false)},
      {"/home/ann/Downloads/Parlune.app", https, {{dest, AppOccupant::same}}, {}, AppMovePlan::move(dest, true)},
      {"/home/ann/Downloads/Parlune.app",
       https,
       {{dest, AppOccupant::other}},
       {},
       AppMovePlan::finder("/home/ann/Downloads/Parlune.app")},
      // Any folder named Applications counts as installed.
      {"/home/ann/Applications/Parlune.app", https, {}, {}, AppMovePlan::none()},
      {"/opt/Applications/Parlune.app", https, {}, {}, AppMovePlan::none()},
      {"/home/ann/Downloads/Parlune.app", http, {}, {}, AppMovePlan::none()},
      {"/home/ann/Downloads/Parlune.app", std::nullopt, {}, {}, AppMovePlan::none()},
      {"/tmp/AppTranslocation/X/Parlune.app", https, {}, {}, AppMovePlan::finder(std::nullopt)},
      {"/tmp/AppTranslocation/X/Parlune.app",
       https,
       {},
       "/Volumes/P/Parlune.app",
       AppMovePlan::finder("/Volumes/P/Parlune.app")},
      // Translocated wins over being in an Applications folder.
      {"/Applications/AppTranslocation/Parlune.app", https, {}, {}, AppMovePlan::finder(std::nullopt)},
      {"/home/ann/Downloads/.app", https, {}, {}, AppMovePlan::finder("/home/ann/Downloads/.app")},
      {"/home/ann/Downloads/.Parlune.app", https, {}, {}, AppMovePlan::finder("/home/ann/Downloads/.Parlune.app")},
      {"/home/ann/Downloads/Parlune", https, {}, {}, AppMovePlan::finder("/home/ann/Downloads/Parlune")},
      {"/home/ann/Downloads/P.app", https, {}, {}, AppMovePlan::move(apps + "/P.app", false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planFor(c.bundle, c.origin, c.occupants, c.original), c.expected) << c.bundle;
  }
}

// The lookup answers same for whatever path is asked, so a missed comparison would show up as a
// replacing move. The bundle path has to lose both its "Apps/.." detour and its trailing slash to
// equal /home/ann/Apps/Parlune.app.
TEST(AppMovePlan, TheSameFolderAfterStandardisingIsNotMoved) {
  // "Applications" is not a component here, so only the comparison stops the move.
  const auto plan = appMovePlan("/home/ann/Apps/../Apps/Parlune.app/", https, std::nullopt, "/home/ann/Apps",
                                [](const std::string&) { return AppOccupant::same; });
  EXPECT_EQ(plan, AppMovePlan::none());
}

// This check takes no occupant lookup: it depends on the path and the origin alone. A translocated
// copy still needs the move even when its path starts with /Applications.
TEST(AppMovePlan, NeedsMoveOnlyForProductionCopiesOutsideApplications) {
  EXPECT_TRUE(needsMoveToApplications("/home/ann/Downloads/Parlune.app", https));
  EXPECT_TRUE(needsMoveToApplications("/Applications/AppTranslocation/Parlune.app", https));
  EXPECT_FALSE(needsMoveToApplications("/home/ann/Applications/Parlune.app", https));
  EXPECT_FALSE(needsMoveToApplications("/home/ann/Downloads/Parlune.app", http));
  EXPECT_FALSE(needsMoveToApplications("/home/ann/Downloads/Parlune.app", std::nullopt));
  // A component, not a part of a name.
  EXPECT_FALSE(isInstalledApp("/home/ann/MyApplications/Parlune.app"));
  // The folder itself matches too, since the test is for a component named Applications anywhere
  // in the path, the last one included.
  EXPECT_TRUE(isInstalledApp("/Applications"));
}

TEST(AppMoveAlert, OneQuestionPerPlan) {
  struct Case {
    AppMovePlan plan;
    std::string title;
    std::string confirm;
  };
  // A move plan picks its wording by the replace flag. A finder plan picks it by the path: one
  // inside an Applications folder is reported as already there, one elsewhere is to be moved by
  // hand, and no path means the user has to find the download.
  const std::vector<Case> cases = {
      {AppMovePlan::move("/a/Applications/Parlune.app", false), "Move Parlune to Applications?",
       "Move to Applications"},
      {AppMovePlan::move("/a/Applications/Parlune.app", true), "Replace Parlune in Applications?", "Replace"},
      {AppMovePlan::finder("/home/ann/Applications/Parlune.app"), "Parlune is already in Applications",
       "Show in File Manager"},
      {AppMovePlan::finder("/home/ann/Downloads/Parlune.app"), "Move Parlune in the File Manager", "Show in File Manager"},
      {AppMovePlan::finder(std::nullopt), "Find the downloaded Parlune app", "Show in File Manager"},
  };
  for (const auto& c : cases) {
    const auto alert = appMoveAlert(c.plan);
    // Ends the test here when there is no alert, because the lines below dereference the optional.
    ASSERT_TRUE(alert) << c.title;
    EXPECT_EQ(alert->title, c.title);
    EXPECT_EQ(alert->confirm, c.confirm);
    EXPECT_EQ(alert->cancel, "Not now");
  }
  EXPECT_EQ(appMoveAlert(AppMovePlan::move("/x", true))->message,
            "Applications already has a copy of Parlune. This copy will replace it.");
  EXPECT_EQ(appMoveAlert(AppMovePlan::finder(std::nullopt))->message,
            "Parlune will close. Find your original download or disk image in the file manager, drag that app into "
            "Applications, then open it from there.");
  // A plan of none has no alert, so a caller must test the result before reading it.
  EXPECT_FALSE(appMoveAlert(AppMovePlan::none()));
}

// The second argument records that the offer was already made; once true, it suppresses even a
// plan that could be carried out.
TEST(AppMoveLaunch, OffersOnceAndOnlyWithAPlan) {
  EXPECT_TRUE(shouldOfferMoveAtLaunch(AppMovePlan::finder(std::nullopt), false));
  EXPECT_TRUE(shouldOfferMoveAtLaunch(AppMovePlan::move("/x", false), false));
  EXPECT_FALSE(shouldOfferMoveAtLaunch(AppMovePlan::move("/x", false), true));
  EXPECT_FALSE(shouldOfferMoveAtLaunch(AppMovePlan::none(), false));
}

// The staging folder shares its parent with the destination, so the final step can be a rename
// within one folder. A trailing slash is dropped first; otherwise the last component would be
// empty and the name would come out wrong.
TEST(AppMoveStaging, HiddenBesideTheDestination) {
  EXPECT_EQ(appMoveStaging("/home/ann/Applications/Parlune.app"), "/home/ann/Applications/.Parlune.app.moving");
  EXPECT_EQ(appMoveStaging("/Applications/Parlune.app/"), "/Applications/.Parlune.app.moving");
}

// The second argument is whether the volume is read-only. Unknown is treated like read-only and
// the source is kept, and a translocated source is kept even when its volume is known to be
// writable.
TEST(AppMoveSource, TrashedOnlyFromAKnownWritableVolume) {
  EXPECT_TRUE(shouldTrashAppMoveSource("/home/ann/Downloads/Parlune.app", false));
  EXPECT_FALSE(shouldTrashAppMoveSource("/home/ann/Downloads/Parlune.app", true));
  EXPECT_FALSE(shouldTrashAppMoveSource("/home/ann/Downloads/Parlune.app", std::nullopt));
  EXPECT_FALSE(shouldTrashAppMoveSource("/private/AppTranslocation/A/Parlune.app", false));
}

// What the shell makes of a word.
std::string shellEcho(const std::string& word) {
  // The word goes in unquoted so that the shell parses it itself. A badly quoted "a b" would reach
  // printf as two arguments and come back as "ab"; %s adds no newline and leaves backslashes
  // alone.
  const std::string command = "printf %s " + word;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(AppMoveQuoting, ShellQuotingSurvivesTheShell) {
  // A single quote cannot be escaped inside single quotes, so the quoted run is closed, an escaped
  // quote is added and a new run is opened: 'it' then \' then 's'.
  EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
  for (const std::string text : {"plain", "it's", "a b", "$(touch /tmp/x) `id` $HOME", "\\\" ; | & *", "''"}) {
    EXPECT_EQ(shellEcho(shellQuoted(text)), text) << text;
  }
}

// In the second check the input holds one backslash and one quote. The backslash becomes two and
// the quote gains one, which makes three backslashes before the quote. Escaping quotes first would
// double the added backslash too, giving four and leaving the quote free to end the string.
TEST(AppMoveQuoting, AppleScriptQuotingDoublesBackslashesFirst) {
  EXPECT_EQ(appleScriptQuoted("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(appleScriptQuoted("a\\\"b"), "\"a\\\\\\\"b\"");
  EXPECT_EQ(appleScriptQuoted("plain"), "\"plain\"");
}

// The installed copy is removed only after ditto has filled the staging folder. The inner braces
// tie the cleanup to the copy and rename steps, and exit 1 keeps the successful cleanup from
// hiding the failure.
TEST(AppMoveQuoting, TheAdministratorScript) {
  EXPECT_EQ(adminMoveScript("/Users/a/Downloads/Parlune.app", "/Applications/Parlune.app"),
            "do shell script \"/bin/rm -rf '/Applications/.Parlune.app.moving' && { /usr/bin/ditto "
            "'/Users/a/Downloads/Parlune.app' '/Applications/.Parlune.app.moving' && /bin/rm -rf "
            "'/Applications/Parlune.app' && /bin/mv '/Applications/.Parlune.app.moving' "
            "'/Applications/Parlune.app' || { /bin/rm -rf '/Applications/.Parlune.app.moving'; exit 1; }; }\" "
            "with administrator privileges");
  // Each path is its own argument here, so "/s d/P.app" keeps its space without any quoting.
  EXPECT_EQ(adminMoveArguments("/usr/bin/pkexec", "/h/parlune-admin-helper", "/s d/P.app", "/a/P.app"),
            (std::vector<std::string>{"/usr/bin/pkexec", "/h/parlune-admin-helper", "move", "/s d/P.app", "/a/P.app"}));
}

TEST(AppMoveBusy, AnyOfTheSixHolds) {
  EXPECT_FALSE(appMoveBusy(false, false, false, false, false, false));
  // Sets exactly one flag per round, so a flag left out of the result fails under its own index.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(appMoveBusy(i == 0, i == 1, i == 2, i == 3, i == 4, i == 5)) << i;
  }
}

// Runs the relaunch command for real: a program that leaves a mark.
class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs in parallel from sharing a folder.
    folder = std::filesystem::temp_directory_path() / ("parlune-relaunch-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The space and the quote in this name make the relaunch command prove its quoting.
    std::filesystem::create_directories(folder / "with space's");
    program = (folder / "with space's" / "new copy").string();
    mark = (folder / "started").string();
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before anything executes it.
    std::ofstream(program) << "#!/bin/sh\necho started > '" << mark << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Returns as soon as the shell has been forked; the caller has to wait for the returned pid.
  pid_t run(std::int32_t waitFor) {
    const auto args = relaunchArguments(waitFor, program);
    pid_t child = fork();
    if (child == 0) {
      // The first entry is the program's own name by convention, so relaunchArguments supplies
      // only what follows it.
      std::vector<char*> argv{const_cast<char*>("/bin/sh")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv("/bin/sh", argv.data());
      // Reached only if execv fails. _exit ends the child without running the test program's exit
      // handlers a second time.
      _exit(127);
    }
    return child;
  }
  bool marked() const { return std::filesystem::exists(mark); }

  std::filesystem::path folder;
  std::string program;
  std::string mark;
};

TEST_F(Relaunch, StartsTheNewCopyOnlyAfterTheOldProcessHasGone) {
  pid_t old = fork();
  if (old == 0) {
    pause();
    _exit(0);
  }
  pid_t shell = run(old);
  // Gives a command that does not wait enough time to leave its mark, which the next check would
  // catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(marked());
  kill(old, SIGKILL);
  // A killed child keeps its pid as a zombie until it is reaped, so a check for that pid could
  // still find it without this wait.
  waitpid(old, nullptr, 0);
  int status = 0;
  // The mark is read after the shell has ended, so the new program must have done its work by
  // then.
  waitpid(shell, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(marked());
}

TEST_F(Relaunch, StartsAtOnceWhenTheProcessIsAlreadyGone) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping frees the pid, so the command is given a process that no longer exists.
  waitpid(gone, nullptr, 0);
  int status = 0;
  waitpid(run(gone), &status, 0);
  EXPECT_TRUE(marked());
}

}  // namespace
}  // namespace parlune
