#pragma once
// A libpulse client for tests and benchmarks: opens recording or playback
// streams with chosen properties and flags and keeps them open. It runs in
// this process (`SoundClient`), or as a separate process started from this
// very executable (`PrivateSoundServer::startClient`): a program that
// includes this header answers "--parlune-sound-client ..." before main runs.
//
// Header-only, so that the benchmarks can use it without the test sources.

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace parlune::testsupport {

struct SoundClientOptions {
  bool record = true;   // recording streams, else playback streams
  std::string device;   // source or sink name; empty: the server's default
  int streams = 1;      // streams opened on one connection
  bool corked = false;  // start (and stay) corked
  bool peakDetect = false;
  std::vector<std::pair<std::string, std::string>> properties;  // client properties

  std::vector<std::string> arguments() const {
    std::vector<std::string> a{"--parlune-sound-client", record ? "record" : "play",    device.empty() ? "-" : device,
                               std::to_string(streams),  corked ? "corked" : "running", peakDetect ? "peak" : "plain"};
    for (const auto& [k, v] : properties) a.push_back(k + "=" + v);
    return a;
  }
  static bool fromArguments(const std::vector<std::string>& a, SoundClientOptions& s) {
    if (a.size() < 6 || a[0] != "--parlune-sound-client") return false;
    s.record = a[1] == "record";
    s.device = a[2] == "-" ? "" : a[2];
    s.streams = std::atoi(a[3].c_str());
    s.corked = a[4] == "corked";
    s.peakDetect = a[5] == "peak";
    for (size_t i = 6; i < a.size(); ++i) {
      auto eq = a[i].find('=');
      if (eq == std::string::npos) return false;
      s.properties.emplace_back(a[i].substr(0, eq), a[i].substr(eq + 1));
    }
    return s.streams > 0;
  }
};

// Streams on one connection, driven by a thread of libpulse's own.
class SoundClient {
 public:
  SoundClient() = default;
  SoundClient(const SoundClient&) = delete;
  SoundClient& operator=(const SoundClient&) = delete;
  ~SoundClient() { close(); }

  // Connects and opens every stream; false when that fails or takes longer
  // than `timeoutSeconds`.
  bool open(const SoundClientOptions& options, double timeoutSeconds = 10.0) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    bool ok = connectLocked(options, timeoutSeconds) && openStreamsLocked(options, timeoutSeconds);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  void close() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    for (pa_stream* s : streams_) {
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
    streams_.clear();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

  // Waits (the lock held) until `done` holds or the time is up.
  template <typename F>
  bool waitLocked(F done, Clock::time_point deadline) {
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      pa_threaded_mainloop_unlock(loop_);
      usleep(2000);
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  bool connectLocked(const SoundClientOptions& options, double timeoutSeconds) {
    pa_proplist* props = pa_proplist_new();
    for (const auto& [k, v] : options.properties) pa_proplist_sets(props, k.c_str(), v.c_str());
    const bool named = pa_proplist_contains(props, PA_PROP_APPLICATION_NAME) == 1;
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), named ? nullptr : "sound client", props);
    pa_proplist_free(props);
    if (!context_) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    bool ok = waitLocked(
        [&] {
          auto s = pa_context_get_state(context_);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        deadline);
    return ok && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  static void drain(pa_stream* s, size_t, void*) {
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0) {
      if (n == 0) break;
      pa_stream_drop(s);
    }
  }

  bool openStreamsLocked(const SoundClientOptions& options, double timeoutSeconds) {
    // Level meters read a few float samples per second, as desktop mixers do.
    const pa_sample_spec ss =
        options.peakDetect ? pa_sample_spec{PA_SAMPLE_FLOAT32NE, 25, 1} : pa_sample_spec{PA_SAMPLE_S16LE, 8000, 1};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // Half a second per wake-up is plenty for a test client.
    attr.fragsize = options.peakDetect ? sizeof(float) : 8000;
    const char* device = options.device.empty() ? nullptr : options.device.c_str();
    for (int i = 0; i < options.streams; ++i) {
      pa_stream* s = pa_stream_new(context_, options.record ? "test capture" : "test playback", &ss, nullptr);
      if (!s) return false;
      streams_.push_back(s);
      int flags = PA_STREAM_ADJUST_LATENCY;
      if (options.corked) flags |= PA_STREAM_START_CORKED;
      if (options.peakDetect) flags |= PA_STREAM_PEAK_DETECT | PA_STREAM_DONT_MOVE;
      int rc;
      if (options.record) {
        pa_stream_set_read_callback(s, &SoundClient::drain, nullptr);
        rc = pa_stream_connect_record(s, device, &attr, static_cast<pa_stream_flags_t>(flags));
      } else {
        rc = pa_stream_connect_playback(s, device, nullptr, static_cast<pa_stream_flags_t>(flags), nullptr, nullptr);
      }
      if (rc < 0) return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    bool ok = waitLocked(
        [&] {
          for (pa_stream* s : streams_) {
            auto st = pa_stream_get_state(s);
            if (st != PA_STREAM_READY) return !PA_STREAM_IS_GOOD(st);
          }
          return true;
        },
        deadline);
    if (!ok) return false;
    for (pa_stream* s : streams_) {
      if (pa_stream_get_state(s) != PA_STREAM_READY) return false;
    }
    return true;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<pa_stream*> streams_;
};

// The separate-process form: opens the streams, prints "ready" (or
// "failed"), and keeps them until its standard input closes.
inline int soundClientMain(const std::vector<std::string>& args) {
  SoundClientOptions options;
  if (!SoundClientOptions::fromArguments(args, options)) {
    std::fputs("failed\n", stdout);
    return 2;
  }
  SoundClient client;
  if (!client.open(options)) {
    std::fputs("failed\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  client.close();
  return 0;
}

namespace detail {
inline bool answerSoundClientArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (args.size() < 2 || args[1] != "--parlune-sound-client") return false;
  args.erase(args.begin());
  std::fflush(stdout);
  _exit(soundClientMain(args));
}
inline const bool soundClientArgumentsAnswered = answerSoundClientArguments();
}  // namespace detail

}  // namespace parlune::testsupport
