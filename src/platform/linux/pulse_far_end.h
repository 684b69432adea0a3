#pragma once

// The far-end tap on a PulseAudio server (or PipeWire's PulseAudio server):
// what the machine plays, this application's own sound left out.
//
// For every playback stream (sink input) of another program, a monitor
// stream of that stream alone (pa_stream_set_monitor_stream) on its sink's
// monitor source, as 32-bit float mono in buffers of about 10 ms. The level
// of the streams together goes through one FarEndDetector on libpulse's
// thread, each buffer timed by the host clock at which it was rendered;
// transitions reach the main loop. Taps follow the streams as they come, go
// and move (the server's subscription events, and a rescan every 2 seconds).
// Streams of this process and its descendants (the web engine's processes),
// and of processes this application is responsible for, are never tapped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/far_end.h"
#include "platform/linux/proc_info.h"
#include "platform/linux/pulse_client.h"
#include "platform/linux/pulse_streams.h"
#include "platform/system_audio_activity.h"

namespace parlune {

// One playback stream as the tap judges it.
struct FarEndStreamFacts {
  std::optional<uint32_t> client;  // absent: the stream of a server module
  AudioProperties properties;      // the stream's, with its client's where the stream has none
};

// Whether the tap leaves a playback stream out: it belongs to this process or
// one of its descendants, or `farEndExcludes` holds for it (its app or the
// app responsible for it is this one).
bool farEndLeavesOut(const FarEndStreamFacts& stream, int32_t ownPID, const std::optional<std::string>& ownBundle,
                     const ProcessLookup& lookup);

// The mix of the tapped streams: each stream's latest buffer, by mean square
// and time; a stream whose latest buffer is older than `staleMs` than the
// newest buffer no longer counts (it paused or ended).
class FarEndMix {
 public:
  static constexpr double staleMs = 60.0;
  // Level (dB) of the mix once `stream`'s buffer of mean square `meanSquare` at `atMs` is in.
  double add(uint32_t stream, double meanSquare, double atMs);
  void remove(uint32_t stream);
  void clear() { latest_.clear(); }

 private:
  struct Latest {
    uint32_t stream;
    double meanSquare;
    double atMs;
  };
  std::vector<Latest> latest_;
};

class PulseSystemAudioActivity : public SystemAudioActivity {
 public:
  PulseSystemAudioActivity(std::optional<std::string> ownBundle, PulseClientIdentity identity = {},
                           int32_t ownPID = -1);
  ~PulseSystemAudioActivity() override;
  PulseSystemAudioActivity(const PulseSystemAudioActivity&) = delete;
  PulseSystemAudioActivity& operator=(const PulseSystemAudioActivity&) = delete;

  bool start() override;
  void stop() override;
  bool isRunning() const override { return running_; }
  std::optional<FarEndTransition> current() const override { return current_; }

  // The number of playback streams tapped right now (any thread).
  std::size_t tappedStreams() const;

  struct Session;

 private:
  void failed(std::uint64_t generation, const std::string& reason, int32_t status);
  void changed(std::uint64_t generation, FarEndTransition transition);
  void teardown();

  std::optional<std::string> ownBundle_;
  PulseClientIdentity identity_;
  int32_t ownPID_;
  bool running_ = false;
  std::optional<FarEndTransition> current_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Session> session_;
  std::shared_ptr<PulseSystemAudioActivity*> self_;
};

}  // namespace parlune
