/*
 * Turns its own process into a one-stream libpulse player when the command line asks for it. The
 * parent builds that command line with TonePlay; in the child, a static initializer reads it back
 * and hands over to tonePlayerMain, which never returns to normal startup. The whole signal is
 * computed before connecting, then a write callback on libpulse's thread feeds it out while the
 * main thread polls under the loop lock. Both threads share one TonePlayer, so it must outlive the
 * stream.
 */
#pragma once
// A playback client for far-end tests: plays silence, a tone, then silence
// again on one stream, and tells when the tone started and stopped being
// played, in milliseconds since 1970, as the server's playback clock places
// it. Runs as a separate process started from this very executable: a
// program that includes this header answers "--parlune-tone-player ..."
// before main runs, prints "tone <startMs> <endMs>" and keeps the stream
// (silent) until its standard input closes.

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace parlune::testsupport {

inline constexpr const char* tonePlayerArgument = "--parlune-tone-player";

struct TonePlay {
  double silenceSeconds = 1.0;
  double toneSeconds = 1.0;
  double amplitude = 0.3;
  std::vector<std::pair<std::string, std::string>> properties;  // client properties

  // The order is a contract with tonePlayerMain: three numbers at indexes 1 to 3, properties from
  // index 4. Numbers carry six decimals, so 0.3 travels as "0.300000".
  std::vector<std::string> arguments() const {
    std::vector<std::string> a{tonePlayerArgument, std::to_string(silenceSeconds), std::to_string(toneSeconds),
                               std::to_string(amplitude)};
    for (const auto& [k, v] : properties) a.push_back(k + "=" + v);
    return a;
  }
};

namespace detail {

// Wall-clock seconds, not a monotonic clock, so that another process can compare the printed times
// with its own.
inline double toneEpochNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct TonePlayer {
  static constexpr uint32_t rate = 48000;
  std::vector<float> signal;
  std::size_t written = 0;
  std::size_t toneStart = 0;
  std::size_t toneEnd = 0;

  // Runs on the loop's thread with the loop lock held. Past the end of the signal the chunk stays
  // zero, so the stream goes on in silence and its clock keeps advancing. With a null free
  // callback libpulse copies the data, so the local chunk may die here.
  static void writable(pa_stream* s, size_t bytes, void* data) {
    auto* p = static_cast<TonePlayer*>(data);
    std::vector<float> chunk(bytes / sizeof(float), 0.0f);
    for (std::size_t i = 0; i < chunk.size() && p->written + i < p->signal.size(); ++i) {
      chunk[i] = p->signal[p->written + i];
    }
    p->written += chunk.size();
    pa_stream_write(s, chunk.data(), chunk.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }
};

inline int tonePlayerMain(const std::vector<std::string>& args) {
  if (args.size() < 4) return 2;
  TonePlayer player;
  const double silence = std::atof(args[1].c_str());
  const double tone = std::atof(args[2].c_str());
  const double amplitude = std::atof(args[3].c_str());
  // With the defaults, toneStart is 48000 and toneEnd 96000 samples.
  player.toneStart = static_cast<std::size_t>(silence * TonePlayer::rate);
  player.toneEnd = player.toneStart + static_cast<std::size_t>(tone * TonePlayer::rate);
  player.signal.assign(player.toneEnd, 0.0f);
  for (std::size_t i = player.toneStart; i < player.toneEnd; ++i) {
    // 1000 Hz at 48000 samples per second gives 48 samples per period.
    player.signal[i] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / TonePlayer::rate));
  }
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop || pa_threaded_mainloop_start(loop) < 0) return 1;
  pa_threaded_mainloop_lock(loop);
  pa_proplist* props = pa_proplist_new();
  // Set before the caller's properties, so that one of them can replace the name.
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "tone player");
  for (std::size_t i = 4; i < args.size(); ++i) {
    auto eq = args[i].find('=');
    if (eq != std::string::npos) pa_proplist_sets(props, args[i].substr(0, eq).c_str(), args[i].substr(eq + 1).c_str());
  }
  pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), nullptr, props);
  pa_proplist_free(props);
  pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  // Tests the condition with the lock held and releases it while sleeping, or the callbacks could
  // not run. Gives up after 2000 sleeps of 5 ms, about 10 seconds.
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pa_threaded_mainloop_lock(loop);
    }
    return done();
  };
  if (!waitFor([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
    std::fputs("failed\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, TonePlayer::rate, 1};
  pa_stream* stream = pa_stream_new(context, "tone", &format, nullptr);
  pa_stream_set_write_callback(stream, &TonePlayer::writable, &player);
  pa_buffer_attr attr;
  // All bits set means "server default" for each field not assigned below.
  std::memset(&attr, 0xff, sizeof attr);
  attr.tlength = TonePlayer::rate / 20 * sizeof(float);  // 50 ms
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr);
  if (!waitFor([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; })) {
    std::fputs("failed\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  // Once the tone has been played: the playback clock's time (what is heard
  // now) against the wall clock places its start and end.
  const double endStreamSeconds = static_cast<double>(player.toneEnd) / TonePlayer::rate;
  pa_usec_t played = 0;
  waitFor([&] {
    // The clock query fails until timing data has arrived, which counts as not done yet.
    return pa_stream_get_time(stream, &played) == 0 && static_cast<double>(played) / 1e6 > endStreamSeconds + 0.2;
  });
  const double now = toneEpochNow();
  if (pa_stream_get_time(stream, &played) != 0) played = 0;
  const double playedSeconds = static_cast<double>(played) / 1e6;
  // Example: if 2.25 s have been played at `now` and the tone began at 1.0 s, it started 1.25 s
  // ago.
  const double startMs = (now - (playedSeconds - static_cast<double>(player.toneStart) / TonePlayer::rate)) * 1000;
  const double endMs = (now - (playedSeconds - endStreamSeconds)) * 1000;
  pa_threaded_mainloop_unlock(loop);
  std::printf("tone %.3f %.3f\n", startMs, endMs);
  std::fflush(stdout);
  char buf[64];
  // The lock is free here, so the callback keeps supplying silence.
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  pa_threaded_mainloop_lock(loop);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
  return 0;
}

inline bool answerTonePlayerArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (args.size() < 2 || args[1] != tonePlayerArgument) return false;
  // Drops the program name, so that args[0] is the switch and the numbers start at index 1.
  args.erase(args.begin());
  std::fflush(stdout);
  // Ends the process without running static destructors or exit handlers of the host program.
  _exit(tonePlayerMain(args));
}
inline const bool tonePlayerArgumentsAnswered = answerTonePlayerArguments();

}  // namespace detail

}  // namespace parlune::testsupport
