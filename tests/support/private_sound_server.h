#pragma once
// A private sound server for one test or benchmark: PulseAudio, or PipeWire
// with its PulseAudio server, started through scripts/private-pulse.sh or
// scripts/private-pipewire.sh in a temporary folder of its own. The server
// offers a sink "speakers" and a non-monitor fake microphone "mic". Child
// processes started through the server get an environment that points at it
// and at nothing else (no user server, no autospawn).
//
// The server stops when the object is destroyed or `stop()` is called, and
// also when this process dies: the script's command waits on a pipe that
// closes with this process.
//
// Header-only, so that the benchmarks can use it without the test sources.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sound_client.h"

extern char** environ;

namespace parlune::testsupport {

enum class SoundServerKind { pulseAudio, pipeWire };

inline const char* soundServerName(SoundServerKind k) {
  return k == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}
inline void PrintTo(SoundServerKind k, std::ostream* os) { *os << soundServerName(k); }

// The source tree, for the scripts.
inline std::string parluneSourceDir() { return PARLUNE_SOURCE_DIR; }

struct ProcessOutput {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  bool timedOut = false;
};

namespace detail {

inline std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Reads what is available on `fd` until `until` appears, EOF, or the time is up.
inline bool readUntil(int fd, std::string& buf, const std::string& until, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (until.empty() || buf.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return until.empty();
    buf.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Whether a process that is not our child still runs (a zombie that its new
// parent has not reaped yet counts as ended).
inline bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

}  // namespace detail

class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(SoundServerKind kind) : kind_(kind) {}
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
  ~PrivateSoundServer() { stop(); }

  SoundServerKind kind() const { return kind_; }

  // Starts the server; returns "" when it runs, else why it could not start.
  std::string start() {
    const std::string script =
        parluneSourceDir() +
        (kind_ == SoundServerKind::pulseAudio ? "/scripts/private-pulse.sh" : "/scripts/private-pipewire.sh");
    for (const char* tool : kind_ == SoundServerKind::pulseAudio
                                ? std::vector<const char*>{"pulseaudio", "pactl"}
                                : std::vector<const char*>{"pipewire", "wireplumber", "pipewire-pulse", "pactl"}) {
      if (!onPath(tool)) return std::string(tool) + " is not installed";
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) < 0) return "no pipe";
    if (::pipe2(out, O_CLOEXEC) < 0) return "no pipe";
    std::vector<std::string> argv{
        "bash", script, "sh", "-c",
        "env | grep -E '^(PULSE_|PARLUNE_PRIVATE_|PIPEWIRE_REMOTE=)'; echo parlune-server-ready; exec cat >/dev/null"};
    std::vector<std::string> env = cleanEnvironment();
    auto a = detail::cStrings(argv);
    auto e = detail::cStrings(env);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execvpe("bash", a.data(), e.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      return "cannot fork";
    }
    scriptPID_ = pid;
    keepAlive_ = in[1];
    std::string text;
    bool ready = detail::readUntil(out[0], text, "parlune-server-ready\n", 30.0);
    ::close(out[0]);
    if (!ready) {
      stop();
      return std::string("the ") + soundServerName(kind_) + " server did not start";
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (pulseServer().empty()) {
      stop();
      return "the server script named no server";
    }
    return "";
  }

  void stop() {
    for (pid_t p : std::set<pid_t>(clients_)) stopProcess(p);
    if (scriptPID_ <= 0) return;
    if (keepAlive_ >= 0) ::close(keepAlive_);
    keepAlive_ = -1;
    // Closing the pipe ends the script's command; the script then stops the
    // server and removes its folder.
    if (!waitFor(scriptPID_, 15.0)) {
      ::kill(-scriptPID_, SIGKILL);
      int raw;
      ::waitpid(scriptPID_, &raw, 0);
    }
    scriptPID_ = -1;
  }

  // "unix:/…/native"
  std::string pulseServer() const { return value("PULSE_SERVER"); }
  std::string mic() const { return value("PARLUNE_PRIVATE_MIC"); }
  std::string speakers() const { return value("PARLUNE_PRIVATE_SPEAKERS"); }
  // The PipeWire server's socket for native PipeWire clients; "" for PulseAudio.
  std::string pipewireRemote() const { return value("PIPEWIRE_REMOTE"); }

  // This process's environment without any sound server setting, plus this
  // server's (or `overrides`, which win).
  std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides = {}) const {
    std::vector<std::string> env = cleanEnvironment();
    auto vars = env_;
    for (const auto& [k, v] : overrides) vars[k] = v;
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    return env;
  }

  // The server's PULSE_ settings alone, for a program whose environment is
  // made some other way.
  std::map<std::string, std::string> pulseEnvironment() const {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : env_) {
      if (k.rfind("PULSE_", 0) == 0) out[k] = v;
    }
    return out;
  }

  // Points this process's own libpulse connections at the server.
  void useInThisProcess() const {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PULSE_", 6) == 0) {
        const char* eq = std::strchr(*e, '=');
        names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
      }
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
    for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  // Undoes `useInThisProcess`: this process then names no sound server.
  void forgetInThisProcess() const {
    for (const auto& [k, v] : env_) ::unsetenv(k.c_str());
  }

  // Runs a command to its end with this server's environment.
  ProcessOutput run(std::vector<std::string> argv, const std::map<std::string, std::string>& overrides = {},
                    double timeoutSeconds = 30.0) const {
    ProcessOutput result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) < 0) return result;
    std::vector<std::string> env = childEnvironment(overrides);
    auto a = detail::cStrings(argv);
    auto e = detail::cStrings(env);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      ::execvpe(a[0], a.data(), e.data());
      _exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      return result;
    }
    result.timedOut = !detail::readUntil(out[0], result.out, "", timeoutSeconds);
    ::close(out[0]);
    if (result.timedOut) ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    result.status = detail::statusOf(raw);
    return result;
  }

  // Starts a long-running process against the server; it is stopped with
  // `stopProcess` or at `stop()`. A detached process is not a child of this
  // one (it is started through an intermediate process that exits at once),
  // so it does not count as this process's own. Its standard output goes to
  // `*stdoutFD` when given, else to /dev/null; its standard input is a pipe
  // that closes when this process ends.
  pid_t spawn(std::vector<std::string> argv, bool detached, int* stdoutFD = nullptr) {
    int in[2], out[2], report[2];
    if (::pipe2(in, O_CLOEXEC) < 0 || ::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(report, O_CLOEXEC) < 0) return -1;
    std::vector<std::string> env = childEnvironment();
    auto a = detail::cStrings(argv);
    auto e = detail::cStrings(env);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (detached) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
          ssize_t ignored = ::write(report[1], &grandchild, sizeof grandchild);
          (void)ignored;
          _exit(0);
        }
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execvpe(a[0], a.data(), e.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(report[1]);
    if (pid > 0 && detached) {
      pid_t grandchild = -1;
      if (::read(report[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
      int raw;
      ::waitpid(pid, &raw, 0);
      pid = grandchild;
    }
    ::close(report[0]);
    if (pid <= 0) {
      ::close(in[1]);
      ::close(out[0]);
      return -1;
    }
    clients_.insert(pid);
    detached_[pid] = detached;
    inputs_[pid] = in[1];
    if (stdoutFD) {
      *stdoutFD = out[0];
    } else {
      ::close(out[0]);
    }
    return pid;
  }

  // A `parecord` recording into /dev/null, with client properties.
  pid_t startRecorder(const std::vector<std::pair<std::string, std::string>>& properties, const std::string& device,
                      bool detached = false) {
    std::vector<std::string> argv{"parecord"};
    for (const auto& [k, v] : properties) argv.push_back("--property=" + k + "=" + v);
    argv.push_back("--device=" + device);
    argv.push_back("/dev/null");
    return spawn(argv, detached);
  }

  // A `paplay` playing silence without end, with client properties.
  pid_t startPlayer(const std::vector<std::pair<std::string, std::string>>& properties, const std::string& device,
                    bool detached = false) {
    std::vector<std::string> argv{"paplay", "--raw"};
    for (const auto& [k, v] : properties) argv.push_back("--property=" + k + "=" + v);
    argv.push_back("--device=" + device);
    argv.push_back("/dev/zero");
    return spawn(argv, detached);
  }

  // A test sound client process (this executable), once all its streams are
  // open; -1 when it could not open them.
  pid_t startClient(const SoundClientOptions& options, bool detached = false) {
    std::vector<std::string> argv{"/proc/self/exe"};
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) argv[0] = std::string(self, static_cast<size_t>(n));
    for (auto& a : options.arguments()) argv.push_back(a);
    int fd = -1;
    pid_t pid = spawn(argv, detached, &fd);
    if (pid <= 0) return -1;
    std::string text;
    bool ready = detail::readUntil(fd, text, "ready\n", 30.0) && text.find("failed") == std::string::npos;
    ::close(fd);
    if (!ready) {
      stopProcess(pid);
      return -1;
    }
    return pid;
  }

  void stopProcess(pid_t pid) {
    if (!clients_.count(pid)) return;
    if (auto it = inputs_.find(pid); it != inputs_.end()) {
      ::close(it->second);
      inputs_.erase(it);
    }
    ::kill(pid, SIGTERM);
    if (detached_[pid]) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (detail::alive(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (detail::alive(pid)) ::kill(pid, SIGKILL);
    } else if (!waitFor(pid, 5.0)) {
      ::kill(pid, SIGKILL);
      int raw;
      ::waitpid(pid, &raw, 0);
    }
    clients_.erase(pid);
    detached_.erase(pid);
  }

  // Streams that belong to a client (not to a server module), as `pactl` lists them.
  int clientStreamCount() const {
    int count = 0;
    for (const char* what : {"source-outputs", "sink-inputs"}) {
      auto r = run({"pactl", "list", "short", what});
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, device, client;
        fields >> index >> device >> client;
        if (!client.empty() && client != "-") ++count;
      }
    }
    return count;
  }

  // Waits until exactly `n` client streams exist.
  bool waitForClientStreams(int n, double seconds = 10.0) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      if (clientStreamCount() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string value(const std::string& key) const {
    auto it = env_.find(key);
    return it == env_.end() ? std::string() : it->second;
  }

  static bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
      if (!d.empty() && ::access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
  }

  static std::vector<std::string> cleanEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PULSE_", 6) == 0 || std::strncmp(*e, "PARLUNE_PRIVATE_", 16) == 0 ||
          std::strncmp(*e, "PIPEWIRE_", 9) == 0) {
        continue;
      }
      env.emplace_back(*e);
    }
    return env;
  }

  static bool waitFor(pid_t pid, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    int raw;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  SoundServerKind kind_;
  pid_t scriptPID_ = -1;
  int keepAlive_ = -1;
  std::map<std::string, std::string> env_;
  std::set<pid_t> clients_;
  std::map<pid_t, bool> detached_;
  std::map<pid_t, int> inputs_;
};

}  // namespace parlune::testsupport
