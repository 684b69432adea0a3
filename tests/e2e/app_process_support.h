#pragma once

// Runs the real application as a child process in a private session: its own
// HOME and XDG folders and data folder, the bundled workspace server on port
// 8765 (one holder at a time, across test processes), and cleanup of every
// process it started.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/wait.h"

namespace parlune::testing {

inline constexpr int workspacePort = 8765;

// A file that is missing or cannot be opened reads as empty text, so callers can poll for files
// that do not exist yet.
inline std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves past each whole match, so overlapping ones are not counted: "aa" occurs twice in "aaaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

using testsupport::waitFor;

// Children of `parent` whose command name starts with `prefix`.
inline std::vector<int> childProcesses(int parent, const std::string& prefix) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = fileText("/proc/" + name + "/stat");
    const auto open = line.find('(');
    // The command name may itself contain spaces or parentheses, so it ends at the last ')' rather
    // than the first. The state and parent PID follow that.
    const auto close = line.rfind(')');
    // Also skips a process that ended after it was listed, whose stat text is empty.
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.rfind(prefix, 0) == 0) found.push_back(std::stoi(name));
  }
  closedir(proc);
  return found;
}

inline bool processAlive(int pid) {
  const std::string line = fileText("/proc/" + std::to_string(pid) + "/stat");
  if (line.empty()) return false;
  const auto close = line.rfind(')');
  // The state letter sits two characters after the ')'. A zombie counts as dead: it has exited and
  // only waits for its parent to collect it, which a test cannot hurry for a process that is not
  // its child.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Holds port 8765 for this test (a lock file shared by every test process).
class WorkspacePortLock {
 public:
  WorkspacePortLock() {
    // O_CLOEXEC keeps spawned programs from inheriting the descriptor, which would hold the lock
    // after this object is gone.
    fd_ = open("/tmp/parlune-workspace-8765.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // Blocks until the current holder closes its descriptor; the kernel also does that when a test
    // process dies.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~WorkspacePortLock() {
    if (fd_ >= 0) close(fd_);
  }
  WorkspacePortLock(const WorkspacePortLock&) = delete;
  WorkspacePortLock& operator=(const WorkspacePortLock&) = delete;

 private:
  int fd_ = -1;
};

// Whether the bundled workspace's Python environment is set up (scripts/setup.sh).
inline bool workspaceReady() {
  return access((std::string(PARLUNE_SOURCE_DIR) + "/workspace/.venv/bin/python").c_str(), X_OK) == 0;
}

class AppSession {
 public:
  AppSession() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlune-app-XXXXXX").string();
    root = mkdtemp(pattern.data());
    for (const char* sub : {"home", "config", "cache", "state", "share", "runtime", "data"}) {
      std::filesystem::create_directories(root + "/" + sub);
    }
    chmod((root + "/runtime").c_str(), 0700);
    chmod((root + "/data").c_str(), 0700);
    data = root + "/data";
    log = root + "/app.log";
  }
  ~AppSession() {
    // The application goes first and the folders last, because stopServer still needs the PID file
    // inside data.
    stopApp();
    stopServer();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = testsupport::currentEnvironment();
    env["HOME"] = root + "/home";
    env["XDG_CONFIG_HOME"] = root + "/config";
    env["XDG_CACHE_HOME"] = root + "/cache";
    env["XDG_STATE_HOME"] = root + "/state";
    env["XDG_DATA_HOME"] = root + "/share";
    env["XDG_RUNTIME_DIR"] = root + "/runtime";
    env["BRASK_DATA_DIR"] = data;
    env["PARLUNE_WORKSPACE_PORT"] = std::to_string(serverPort);
    env["NO_AT_BRIDGE"] = "1";
    // No system bus: the application under test holds no shutdown of the
    // machine's logind; a test that wants one gives its own bus.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + root + "/no-system-bus";
    env.erase("BRASK_ACCOUNT_ORIGIN");
    if (!display.empty()) env["DISPLAY"] = display;
    return env;
  }

  // Starts a program in a process group of its own, its output appended to
  // `output`; its pid (the caller ends it and its group), or -1.
  static int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::string& output, const std::string& folder = "") {
    testsupport::Child child;
    if (!child.start(argv, {.environment = env, .outputFile = output, .folder = folder})) return -1;
    return child.release();
  }

  void startApp() { app = spawn({PARLUNE_DESKTOP_BINARY}, environment(), log); }

  // The workspace server's port: the application's own, or a private one for
  // tests that run the server without the application.
  int serverPort = workspacePort;

  // The X display the application draws on; the session's own when empty.
  std::string display;

  // The bundled workspace server, started by the test itself.
  void startServer() {
    const std::string workspace = std::string(PARLUNE_SOURCE_DIR) + "/workspace";
    ownServer =
        spawn({workspace + "/.venv/bin/python", "-m", "scripts.serve"}, environment(), root + "/server.log", workspace);
  }

  std::optional<int> serverPID() const {
    const std::string text = fileText(data + "/server.pid");
    if (text.empty()) return std::nullopt;
    // Text that is not a number gives 0, which stopServer must reject because kill with PID 0
    // signals the caller's own group.
    return std::atoi(text.c_str());
  }

  void stopApp() {
    if (app <= 0) return;
    kill(app, SIGTERM);
    int status = 0;
    // waitpid both detects the exit and collects the child, so the PID is not waited for again
    // once this succeeds.
    const bool ended = waitFor([&] { return waitpid(app, &status, WNOHANG) == app; }, 10);
    if (!ended) {
      kill(-app, SIGKILL);
      waitpid(app, &status, 0);
    }
    kill(-app, SIGKILL);  // anything of its group still left (web processes)
    // Makes a second call, such as the destructor's after an explicit stop, return at once.
    app = -1;
  }

  void stopServer() {
    // Finds the server through its PID file because the application may have started it, so it
    // need not be a child of the test. That is also why the wait below polls /proc instead of
    // using waitpid.
    if (std::optional<int> pid = serverPID(); pid && *pid > 0) {
      kill(*pid, SIGTERM);
      waitFor([&] { return !processAlive(*pid); }, 5);
      if (processAlive(*pid)) kill(*pid, SIGKILL);
    }
    // A server started by the test must also be collected here, or it would stay a zombie.
    if (ownServer > 0) {
      kill(ownServer, SIGTERM);
      int status = 0;
      waitpid(ownServer, &status, 0);
      ownServer = -1;
    }
    std::filesystem::remove(data + "/server.pid");
  }

  std::string appLog() const { return fileText(log); }
  std::string pageEvents() const { return fileText(data + "/page-events.jsonl"); }
  std::string preferences() const { return fileText(root + "/config/app.parlune.desktop/preferences.json"); }
  // Stores the preferences the application finds at launch.
  void storePreferences(const std::string& json) const {
    std::filesystem::create_directories(root + "/config/app.parlune.desktop");
    std::ofstream(root + "/config/app.parlune.desktop/preferences.json") << json;
  }

  std::string root;
  std::string data;
  std::string log;
  int app = -1;
  int ownServer = -1;
};

}  // namespace parlune::testing
