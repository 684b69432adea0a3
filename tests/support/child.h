#pragma once

// Child processes of tests: started with an environment, pipes or an output
// file of the test's choosing, in a process group of their own, and ended —
// group and all — when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace parlune::testsupport {

// This process's environment as a map.
inline std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

struct ChildOptions {
  // The child's environment; this process's when absent.
  std::optional<std::map<std::string, std::string>> environment;
  bool pipeInput = false;   // standard input from Child::in(), else /dev/null
  bool pipeOutput = false;  // standard output to Child::out()
  // Standard output (unless piped) and standard error appended to this file;
  // /dev/null when empty.
  std::string outputFile;
  std::string folder;  // working folder; this process's when empty
  // In a process group of its own, so that stop() ends what it started too.
  bool ownProcessGroup = true;
};

class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      in_ = std::exchange(other.in_, -1);
      out_ = std::exchange(other.out_, -1);
      group_ = other.group_;
    }
    return *this;
  }

  // Starts `argv` (the program is looked up on PATH); false when it could not
  // be started at all.
  bool start(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
    stop();
    if (argv.empty()) return false;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (options.pipeInput && pipe2(input, O_CLOEXEC) != 0) return false;
    if (options.pipeOutput && pipe2(output, O_CLOEXEC) != 0) return false;
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> envText;
    for (const auto& [k, v] : options.environment ? *options.environment : currentEnvironment()) {
      envText.push_back(k + "=" + v);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envs;
    for (auto& e : envText) envs.push_back(e.data());
    envs.push_back(nullptr);
    const char* file = options.outputFile.empty() ? "/dev/null" : options.outputFile.c_str();
    const int flags = options.outputFile.empty() ? O_RDWR : (O_CREAT | O_WRONLY | O_APPEND);
    const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();

    const pid_t pid = fork();
    if (pid == 0) {
      if (options.ownProcessGroup) setpgid(0, 0);
      const int sink = open(file, flags, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(options.pipeInput ? input[0] : null, 0);
      dup2(options.pipeOutput ? output[1] : sink, 1);
      dup2(sink, 2);
      if (folder && chdir(folder) != 0) _exit(126);
      execvpe(args[0], args.data(), envs.data());
      _exit(127);
    }
    if (options.pipeInput) close(input[0]);
    if (options.pipeOutput) close(output[1]);
    if (pid < 0) {
      if (options.pipeInput) close(input[1]);
      if (options.pipeOutput) close(output[0]);
      return false;
    }
    if (options.ownProcessGroup) setpgid(pid, pid);  // also from here, so that stop() never misses it
    pid_ = pid;
    in_ = options.pipeInput ? input[1] : -1;
    out_ = options.pipeOutput ? output[0] : -1;
    group_ = options.ownProcessGroup;
    return true;
  }

  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }

  // Whether it still runs (an ended child is reaped here).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = status;
    forget();
    return false;
  }

  // Waits up to `seconds` for it to end by itself; its wait status when it did.
  std::optional<int> waitExit(double seconds) {
    if (pid_ <= 0) return status_;
    waitFor([&] { return !running(); }, seconds);
    if (pid_ > 0) return std::nullopt;
    return status_;
  }

  // The wait status of the child that ended, once running() or waitExit() saw it go.
  std::optional<int> exitStatus() const { return status_; }

  // SIGTERM (to its group), up to `grace` seconds to go, then SIGKILL; reaps it.
  void stop(double grace = 5) {
    closeInput();
    if (pid_ > 0) {
      signal(SIGTERM);
      if (!waitExit(grace)) {
        signal(SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) status_ = status;
        forget();
      }
      if (group_) ::kill(-lastPid_, SIGKILL);  // what it left behind in its group
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  // Sends a signal to the child (its whole group when it has one).
  void signal(int sig) const {
    if (pid_ <= 0) return;
    ::kill(group_ ? -pid_ : pid_, sig);
  }

  // Gives up the child without ending it: the caller owns the process (and
  // its group) from here.
  pid_t release() {
    closeInput();
    if (out_ >= 0) close(out_);
    out_ = -1;
    return std::exchange(pid_, -1);
  }

  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

 private:
  void forget() {
    lastPid_ = pid_;
    pid_ = -1;
  }

  pid_t pid_ = -1;
  pid_t lastPid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool group_ = true;
  std::optional<int> status_;
};

// The next line `fd` gives within `seconds`, while the main loop keeps running;
// `buffer` keeps what came after it.
inline std::optional<std::string> readLine(int fd, std::string& buffer, double seconds = 10) {
  std::optional<std::string> line;
  pumpUntil(
      [&] {
        const std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
          line = buffer.substr(0, nl);
          buffer.erase(0, nl + 1);
          return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
          char chunk[256];
          const ssize_t n = read(fd, chunk, sizeof chunk);
          if (n <= 0) return true;  // closed: no line
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return false;
      },
      seconds);
  return line;
}

inline std::optional<std::string> firstLine(int fd, double seconds = 10) {
  std::string buffer;
  return readLine(fd, buffer, seconds);
}

// Runs a program to its end (at most `seconds`); its standard output, or
// nothing when it could not run, failed or took too long.
inline std::optional<std::string> runProgram(const std::vector<std::string>& argv, ChildOptions options = {},
                                             double seconds = 30) {
  options.pipeOutput = true;
  Child child;
  if (!child.start(argv, options)) return std::nullopt;
  std::string out;
  bool closed = false;
  const bool ended = waitFor(
      [&] {
        pollfd p{child.out(), POLLIN, 0};
        while (!closed && poll(&p, 1, 0) > 0) {
          char chunk[4096];
          const ssize_t n = read(child.out(), chunk, sizeof chunk);
          if (n <= 0) {
            closed = true;
            break;
          }
          out.append(chunk, static_cast<std::size_t>(n));
        }
        return closed && !child.running();
      },
      seconds);
  if (!ended) return std::nullopt;
  const std::optional<int> status = child.exitStatus();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return out;
}

}  // namespace parlune::testsupport
