/*
 * Deals with what the application shares with the system: files that only its own user may read,
 * the owner of a listening loopback port, its environment, and programs started so that they go on
 * running after it ends. Nothing is remembered between calls. A failed lookup gives an empty
 * optional or false, without a reason.
 */
#include "platform/linux/linux_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "localserver/local_server.h"

extern char** environ;

namespace parlune {

namespace {

constexpr std::size_t maxSecretFileBytes = 64 * 1024;

std::optional<std::string> readWhole(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::string> LinuxPrivateFiles::readOwnerOnlyFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The checks below use the
  // descriptor, so they concern the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> result;
  // The mode must be exactly 0600: 0400 and 0644 are both refused.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == geteuid() &&
      static_cast<std::size_t>(st.st_size) <= maxSecretFileBytes) {
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (text.size() <= maxSecretFileBytes) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    // The file may grow after fstat, so an overlong text is dropped here rather than cut short.
    if (!failed && text.size() <= maxSecretFileBytes) result = std::move(text);
  }
  close(fd);
  return result;
}

bool LinuxPrivateFiles::loopbackListenerIsOurs(int port) {
  auto table = readWhole("/proc/net/tcp");
  // Without the table, ownership cannot be shown, so the answer is no.
  if (!table) return false;
  auto uid = listeningSocketOwner(*table, port);
  return uid && *uid == static_cast<unsigned>(geteuid());
}

std::map<std::string, std::string> LinuxPrivateFiles::environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so "A=b=c" gives "b=c"; for a repeated name the first entry stays.
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

bool LinuxChildProcesses::launch(const ChildLaunch& launch) {
  if (access(launch.executable.c_str(), X_OK) != 0) return false;

  int logFd = -1;
  if (!launch.logFile.empty()) {
    unlink(launch.logFile.c_str());  // replace whatever was there, links included
    logFd = open(launch.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFd >= 0) fchmod(logFd, 0600);
  }

  std::vector<std::string> argStrings;
  argStrings.push_back(launch.executable);
  argStrings.insert(argStrings.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argStrings, which must not change from here on. All of it is built
  // before fork, so the children need no allocation.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : launch.environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Double fork: the server outlives us and is never our zombie.
  pid_t middle = fork();
  if (middle < 0) {
    if (logFd >= 0) close(logFd);
    return false;
  }
  if (middle == 0) {
    setsid();
    if (chdir(launch.workingFolder.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (logFd >= 0) {
      // logFd itself closes on exec; the copies made by dup2 do not.
      dup2(logFd, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
    }
    pid_t child = fork();
    if (child < 0) _exit(127);
    if (child == 0) {
      execve(launch.executable.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    _exit(0);
  }
  if (logFd >= 0) close(logFd);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace parlune
