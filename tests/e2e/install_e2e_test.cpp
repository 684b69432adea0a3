// Installing end to end: the packaged application folder run from a private
// HOME's Downloads folder, on a display with a window manager and a session
// bus of its own, answering its questions through the X server. It moves
// itself into ~/Applications (staging, trash, relaunch), registers its XDG
// autostart entry once, and leaves both copies as they were whenever it
// cannot move.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "support/child.h"
#include "support/environment.h"
#include "support/session_bus.h"
#include "support/wait.h"
#include "support/x_session.h"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::currentEnvironment;
using testsupport::runProgram;
using testsupport::SessionBus;
using testsupport::waitFor;
using testsupport::XOptions;
using testsupport::XSession;

constexpr const char* appID = "app.parlune.desktop";
constexpr const char* production = "https://parlune.invalid";

std::string text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The application folder built from this build tree, once per test process
// (and once more with the local test build's identifier).
struct PackagedApps {
  ~PackagedApps() {
    std::error_code ignored;
    for (const auto& folder : folders) fs::remove_all(folder, ignored);
  }
  std::map<bool, std::string> made;
  std::vector<std::string> folders;
};

std::string packagedApp(bool localTest) {
  static std::mutex lock;
  static PackagedApps packaged;
  std::lock_guard<std::mutex> hold(lock);
  auto& made = packaged.made;
  if (made.count(localTest)) return made[localTest];
  char folderTemplate[] = "/tmp/parlune-package-XXXXXX";
  const std::string out = mkdtemp(folderTemplate);
  packaged.folders.push_back(out);
  const std::string build = fs::path(PARLUNE_DESKTOP_BINARY).parent_path().string();
  std::vector<std::string> argv{std::string(PARLUNE_SOURCE_DIR) + "/scripts/package-app.sh", build, out};
  if (localTest) argv.insert(argv.end(), {"--set", std::string("CFBundleIdentifier=") + appID + ".localkit"});
  if (!runProgram(argv)) return "";
  made[localTest] = out + "/Parlune.app";
  return made[localTest];
}

// Processes whose program lies inside `folder`, and every descendant of them.
std::vector<pid_t> processesUnder(const std::string& folder) {
  std::map<pid_t, pid_t> parents;
  std::vector<pid_t> roots;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && exe.rfind(folder + "/", 0) == 0) roots.push_back(pid);
    const std::string stat = text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parents[pid] = ppid;
  }
  std::set<pid_t> all(roots.begin(), roots.end());
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents) {
      if (all.count(ppid) && !all.count(pid)) grew = all.insert(pid).second;
    }
  }
  return {all.begin(), all.end()};
}

std::optional<pid_t> runningProgram(const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).string() == program && !ec) {
      // A zombie keeps its program link only while it runs.
      const std::string stat = text(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z') return std::stoi(name);
    }
  }
  return std::nullopt;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relaunched copy is started through a detached process: as the
    // subreaper this test still collects and ends everything it started.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char folderTemplate[] = "/tmp/parlune-install-XXXXXX";
    root = mkdtemp(folderTemplate);
    home = root + "/home";
    for (const char* sub : {"/home/Downloads", "/config", "/data", "/cache", "/runtime", "/bin"}) {
      fs::create_directories(root + sub);
    }
    chmod((root + "/runtime").c_str(), 0700);
    downloads = home + "/Downloads/Parlune.app";
    installed = home + "/Applications/Parlune.app";

    const std::string x = display.start(XOptions{.windowManager = true});
    if (!x.empty()) PARLUNE_ENVIRONMENT_MISSING(x);
    const std::string bus = sessionBus.start();
    if (!bus.empty()) PARLUNE_ENVIRONMENT_MISSING(bus);

    env = currentEnvironment();
    for (const char* name : {"SESSION_MANAGER", "PARLUNE_APP_INFO", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
      env.erase(name);
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = root + "/config";
    env["XDG_DATA_HOME"] = root + "/data";
    env["XDG_CACHE_HOME"] = root + "/cache";
    env["XDG_RUNTIME_DIR"] = root + "/runtime";
    env["XDG_DATA_DIRS"] = root + "/data:/usr/share";
    env["DISPLAY"] = display.display();
    env["DBUS_SESSION_BUS_ADDRESS"] = sessionBus.address();
    env["NO_AT_BRIDGE"] = "1";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["BRASK_ACCOUNT_ORIGIN"] = production;
    installStandInFileManager();
  }

  void TearDown() override {
    for (Child& app : apps) app.stop(2);
    for (pid_t pid : processesUnder(root)) kill(pid, SIGKILL);
    // What the subreaper inherited (the relaunch shell among them).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    sessionBus.stop();
    display.stop();
    std::error_code ignored;
    fs::permissions(home + "/Applications", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }

  // The desktop's handler of folders is a stand-in that notes each folder it is asked to open.
  void installStandInFileManager() {
    const std::string script = root + "/bin/open-folder";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << root << "/opened'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root + "/data/applications");
    std::ofstream(root + "/data/applications/test-files.desktop")
        << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << script
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\ninode/directory=test-files.desktop\n";
  }

  void placeCopy(const std::string& at, bool localTest = false) {
    const std::string packaged = packagedApp(localTest);
    ASSERT_FALSE(packaged.empty()) << "scripts/package-app.sh failed";
    fs::create_directories(fs::path(at).parent_path());
    ASSERT_TRUE(runProgram({"cp", "-a", packaged, at}));
  }

  // Starts the copy's program; its output goes to a log of its own.
  Child& launch(const std::string& app, std::vector<std::string> wrapper = {}) {
    Child& child = apps.emplace_back();
    std::vector<std::string> argv = std::move(wrapper);
    argv.push_back(app + "/Contents/bin/parlune-desktop");
    EXPECT_TRUE(child.start(argv, {.environment = env, .outputFile = root + "/app.log"}));
    return child;
  }

  std::string log() const { return text(root + "/app.log"); }
  // Whether a launch got past its window step (after `from` in the log).
  bool launched(std::size_t from = 0) const {
    const std::string all = log();
    return all.find("First launch: window", from) != std::string::npos ||
           all.find("Launch: menu bar only", from) != std::string::npos;
  }
  std::string preferences() const { return text(root + "/config/" + std::string(appID) + "/preferences.json"); }
  std::string autostartEntry() const { return root + "/config/autostart/" + std::string(appID) + ".desktop"; }

  // The window of the question with this headline, once it is on screen.
  std::optional<std::string> question(const std::string& headline, double seconds = 60) {
    std::optional<std::string> window;
    waitFor(
        [&] {
          const auto found = display.run(
              {"xdotool", "search", "--onlyvisible", "--name", "^" + testsupport::regexQuoted(headline) + "$"});
          if (found && !found->empty()) window = found->substr(0, found->find('\n'));
          return window.has_value();
        },
        seconds);
    return window;
  }

  // Answers the question: Return takes its first (default) button.
  void answer(const std::string& window, const std::string& key = "Return") {
    display.run({"xdotool", "windowactivate", "--sync", window});
    // Typed through the X server to the window that has the focus now.
    display.run({"xdotool", "key", "--clearmodifiers", key});
  }

  std::string folderFiles(const std::string& folder) const {
    std::string listing;
    std::error_code ec;
    if (!fs::exists(folder)) return "(none)";
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      listing += fs::relative(it->path(), folder).string() + "\n";
    }
    return listing;
  }

  std::string root;
  std::string home;
  std::string downloads;
  std::string installed;
  std::map<std::string, std::string> env;
  XSession display;
  SessionBus sessionBus;
  std::list<Child> apps;
};

TEST_F(InstallTest, ACopyInDownloadsMovesItselfRelaunchesAndStartsAtLoginOnce) {
  placeCopy(downloads);
  const std::string packaged = folderFiles(downloads);
  Child& first = launch(downloads);
  const auto ask = question("Move Parlune to Applications?");
  ASSERT_TRUE(ask) << log();
  answer(*ask);

  // The copy in Downloads ends; the one in Applications starts in its place.
  ASSERT_TRUE(first.waitExit(30)) << log();
  const std::string program = installed + "/Contents/bin/parlune-desktop";
  ASSERT_TRUE(waitFor([&] { return runningProgram(program).has_value(); }, 45)) << log();
  EXPECT_NE(log().find("Moved to Applications; reopening from there"), std::string::npos) << log();
  EXPECT_EQ(folderFiles(installed), packaged);
  EXPECT_FALSE(fs::exists(home + "/Applications/.Parlune.app.moving"));
  // The copy it came from is in the desktop's trash, with a note of where it was.
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_TRUE(fs::exists(root + "/data/Trash/files/Parlune.app/Contents/bin/parlune-desktop"));
  EXPECT_NE(text(root + "/data/Trash/info/Parlune.app.trashinfo").find("Path=" + downloads), std::string::npos);

  // The relaunched copy registers itself to start at login, with a valid entry.
  ASSERT_TRUE(waitFor([&] { return fs::exists(autostartEntry()); }, 30)) << log();
  EXPECT_NE(text(autostartEntry()).find("Exec=" + program + "\n"), std::string::npos) << text(autostartEntry());
  EXPECT_TRUE(runProgram({"desktop-file-validate", autostartEntry()})) << text(autostartEntry());
  EXPECT_NE(preferences().find("\"startAtLoginOffered\": true"), std::string::npos) << preferences();

  // Once: an entry the user removed stays removed at the next launch.
  const pid_t relaunched = *runningProgram(program);
  kill(relaunched, SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !runningProgram(program); }, 30));
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  fs::remove(autostartEntry());
  const std::size_t before = log().size();
  launch(installed);
  ASSERT_TRUE(waitFor([&] { return launched(before); }, 60)) << log();
  EXPECT_FALSE(fs::exists(autostartEntry()));
  // Nor is the move offered from Applications.
  EXPECT_FALSE(question("Move Parlune to Applications?", 1));
}

TEST_F(InstallTest, AnOlderCopyInApplicationsIsReplaced) {
  placeCopy(installed);
  std::ofstream(installed + "/Contents/older-copy") << "1\n";
  placeCopy(downloads);
  Child& first = launch(downloads);
  const auto ask = question("Replace Parlune in Applications?");
  ASSERT_TRUE(ask) << log();
  answer(*ask);
  ASSERT_TRUE(first.waitExit(30)) << log();
  ASSERT_TRUE(waitFor([&] { return runningProgram(installed + "/Contents/bin/parlune-desktop").has_value(); }, 45))
      << log();
  EXPECT_FALSE(fs::exists(installed + "/Contents/older-copy"));
  // Both the older copy and the downloaded one are in the trash.
  std::string trashed;
  for (const auto& info : fs::directory_iterator(root + "/data/Trash/info")) trashed += text(info.path());
  EXPECT_NE(trashed.find("Path=" + installed), std::string::npos) << trashed;
  EXPECT_NE(trashed.find("Path=" + downloads), std::string::npos) << trashed;
}

TEST_F(InstallTest, AnotherApplicationsFolderAtTheDestinationGivesTheFileManagerPlan) {
  placeCopy(installed);
  std::ofstream(installed + "/Contents/app-info.json") << "{\"CFBundleIdentifier\": \"com.example.other\"}\n";
  placeCopy(downloads);
  const std::string before = folderFiles(installed) + folderFiles(downloads);
  Child& first = launch(downloads);
  const auto ask = question("Move Parlune in the File Manager");
  ASSERT_TRUE(ask) << log();
  answer(*ask);
  // Parlune closes and the file manager shows the copy and Applications.
  ASSERT_TRUE(first.waitExit(30)) << log();
  ASSERT_TRUE(waitFor([&] { return text(root + "/opened").find("Applications") != std::string::npos; }, 20));
  const std::string opened = text(root + "/opened");
  EXPECT_NE(opened.find(home + "/Downloads\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(home + "/Applications\n"), std::string::npos) << opened;
  EXPECT_EQ(folderFiles(installed) + folderFiles(downloads), before);
}

TEST_F(InstallTest, ACopyInApplicationsThatDoesNotQuitStopsTheMove) {
  placeCopy(installed);
  placeCopy(downloads);
  // A copy running from Applications that ignores the request to quit.
  const std::string stubborn = installed + "/Contents/bin/stubborn";
  fs::copy_file("/bin/sh", stubborn);
  Child& copy = apps.emplace_back();
  ASSERT_TRUE(copy.start({stubborn, "-c", "trap '' TERM; while :; do /bin/sleep 1; done"}, {.environment = env}));
  ASSERT_TRUE(waitFor([&] { return runningProgram(stubborn).has_value(); }, 10));
  const std::string before = folderFiles(installed) + folderFiles(downloads);

  Child& first = launch(downloads);
  const auto ask = question("Replace Parlune in Applications?");
  ASSERT_TRUE(ask) << log();
  answer(*ask);
  ASSERT_TRUE(question("Quit the Parlune in Applications first, then try again.", 30)) << log();
  EXPECT_NE(log().find("Move to Applications: the installed copy did not quit"), std::string::npos) << log();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(copy.running());
  EXPECT_EQ(folderFiles(installed) + folderFiles(downloads), before);
}

TEST_F(InstallTest, AnUnwritableApplicationsFolderWithoutPkexecFailsAndChangesNothing) {
  placeCopy(downloads);
  fs::create_directories(home + "/Applications");
  fs::permissions(home + "/Applications", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string before = folderFiles(downloads);
  env["PATH"] = root + "/bin";  // no pkexec
  // As an ordinary user: without the right to write whatever the folder's mode says.
  Child& app = launch(downloads, {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  const auto ask = question("Move Parlune to Applications?");
  ASSERT_TRUE(ask) << log();
  answer(*ask);
  const auto failed = question("Couldn’t move Parlune", 30);
  ASSERT_TRUE(failed) << log();
  EXPECT_NE(log().find("Move to Applications: no write access, asking for an administrator"), std::string::npos)
      << log();
  EXPECT_NE(log().find("Move to Applications failed"), std::string::npos) << log();
  answer(*failed);
  // Showing the running copy; the application keeps running.
  ASSERT_TRUE(waitFor([&] { return text(root + "/opened").find("Applications") != std::string::npos; }, 20));
  EXPECT_NE(text(root + "/opened").find(home + "/Downloads\n"), std::string::npos) << text(root + "/opened");
  EXPECT_TRUE(app.running());
  EXPECT_EQ(folderFiles(downloads), before);
  EXPECT_EQ(folderFiles(home + "/Applications"), "");
}

TEST_F(InstallTest, ALocalTestBuildNeverOffersTheMove) {
  placeCopy(downloads, true);
  env["BRASK_ACCOUNT_ORIGIN"] = "http://127.0.0.1:9";
  launch(downloads);
  // The offer would be stored at once, within the launch that shows the menu-bar line.
  ASSERT_TRUE(waitFor([&] { return launched(); }, 60)) << log();
  EXPECT_EQ(preferences().find("moveToApplicationsAsked"), std::string::npos) << preferences();
  EXPECT_FALSE(fs::exists(autostartEntry()));
}

// The id of the tray menu's row with this label, from a GetLayout answer as gdbus prints it.
std::optional<int> rowWithLabel(const std::string& layout, const std::string& label) {
  const auto at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return std::nullopt;
  const auto open = layout.rfind("<(", at);
  if (open == std::string::npos) return std::nullopt;
  return std::stoi(layout.substr(open + 2));
}

TEST_F(InstallTest, TheTrayMenuSwitchesStartAtLoginOffAndOn) {
  placeCopy(installed);
  Child watcher;
  ASSERT_TRUE(
      watcher.start({"/usr/bin/python3", std::string(PARLUNE_SOURCE_DIR) + "/tests/e2e/support_tray_watcher.py"},
                    {.environment = env, .pipeInput = true, .pipeOutput = true}));
  std::string buffer;
  ASSERT_EQ(testsupport::readLine(watcher.out(), buffer, 15), "ready");
  launch(installed);
  // Installed and production: the first launch registers it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(autostartEntry()); }, 60)) << log();
  const std::optional<std::string> registered = testsupport::readLine(watcher.out(), buffer, 60);
  ASSERT_TRUE(registered && registered->rfind("registered ", 0) == 0) << registered.value_or("(nothing)");
  const std::string item = registered->substr(std::string("registered ").size());
  const std::string name = item.substr(0, item.find('/'));
  const std::string path = item.substr(item.find('/'));

  const auto gdbus = [&](const std::string& object, const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv{"gdbus", "call",          "--address", sessionBus.address(), "--dest",
                                  name,    "--object-path", object,      "--method",           method,
                                  "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv).value_or("");
  };
  const std::string menuReply =
      gdbus(path, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Menu"});
  const auto quote = menuReply.find('\'');
  ASSERT_NE(quote, std::string::npos) << menuReply;
  const std::string menu = menuReply.substr(quote + 1, menuReply.find('\'', quote + 1) - quote - 1);
  const auto click = [&] {
    const std::string layout = gdbus(menu, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    const std::optional<int> row = rowWithLabel(layout, "Start at login");
    ASSERT_TRUE(row) << layout;
    gdbus(menu, "com.canonical.dbusmenu.Event", {std::to_string(*row), "clicked", "<0>", "uint32 0"});
  };

  click();
  ASSERT_TRUE(waitFor([&] { return !fs::exists(autostartEntry()); }, 30)) << log();
  click();
  ASSERT_TRUE(waitFor([&] { return fs::exists(autostartEntry()); }, 30)) << log();
  EXPECT_TRUE(runProgram({"desktop-file-validate", autostartEntry()})) << text(autostartEntry());
  EXPECT_NE(text(autostartEntry()).find("Exec=" + installed + "/Contents/bin/parlune-desktop\n"), std::string::npos);
  watcher.closeInput();
}

}  // namespace
}  // namespace parlune
