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
#include <deque>
#include <limits>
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

// The mix of the tapped streams, in time order. A server hands the monitor
// buffers of different streams over at different moments (PipeWire can hold
// one stream's buffers back for most of a second and then deliver them at
// once), so blocks wait here until every stream that is still delivering has
// reached their time, and only then go into the mix. A stream whose newest
// block is more than `waitMs` behind the present is not waited for (it paused,
// ended or fell that far behind; its blocks still count when they come). In
// the mix a stream counts with its latest block until it is `staleMs` old.
class FarEndMix {
 public:
  static constexpr double staleMs = 60.0;
  static constexpr double waitMs = 1000.0;

  // The mix decided at one time: level in dB, at milliseconds since 1970.
  struct Level {
    double db;
    double atMs;
  };

  // Takes `stream`'s block of mean square `meanSquare` at `atMs`, at `nowMs`,
  // and appends to `out` the levels that can be decided now, in time order.
  void add(uint32_t stream, double meanSquare, double atMs, double nowMs, std::vector<Level>& out);
  // Appends what can be decided at `nowMs` without a new block.
  void flush(double nowMs, std::vector<Level>& out);
  // The stream ended: it is waited for no longer; what it delivered still counts.
  void remove(uint32_t stream, double nowMs, std::vector<Level>& out);

  // When a flush may decide more (ms since 1970): absent while nothing waits.
  std::optional<double> nextFlush() const;
  std::size_t waiting() const { return waiting_; }

 private:
  struct Block {
    double atMs;
    double meanSquare;
  };
  struct Stream {
    uint32_t id;
    bool gone = false;
    double newestMs = -std::numeric_limits<double>::infinity();
    std::deque<Block> pending;
    std::optional<Block> latest;  // the latest block in the mix
  };
  bool waitedFor(const Stream& s, double nowMs) const { return !s.gone && nowMs - s.newestMs <= waitMs; }
  void release(double nowMs, std::vector<Level>& out);

  std::vector<Stream> streams_;
  std::size_t waiting_ = 0;
  double decidedMs_ = -std::numeric_limits<double>::infinity();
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
