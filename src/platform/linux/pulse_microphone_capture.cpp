/*
 * Runs each microphone stream and each device listing as a job with its own server connection,
 * stepped forward by libpulse callbacks on one shared thread. An opening job asks for the server's
 * defaults, then the sources, then the sinks, connects two recordings and counts as open once both
 * are ready. From then on output samples go into the canceller, and microphone samples come out of
 * it cut into fixed-size buffers for the caller. Job state is guarded by the threaded mainloop's
 * lock, which calls from other threads must take, while results are posted to the main loop. A job
 * owns itself from begin() to finish(), so even a failed begin() has to be followed by finish().
 */
#include "platform/linux/pulse_microphone_capture.h"

#include <glib.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "platform/linux/echo_canceller.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/pulse_client.h"

namespace parlune {

// --- Pure helpers ------------------------------------------------------------------

bool pulseOwnEchoCancelName(const std::string& name) { return name.rfind(pulseEchoCancelPrefix, 0) == 0; }

std::vector<AudioInputDevice> pulseInputDevices(const std::vector<PulseSourceFacts>& sources) {
  std::vector<AudioInputDevice> out;
  for (const auto& s : sources) {
    if (s.monitor || s.description.empty() || pulseOwnEchoCancelName(s.name)) continue;
    out.push_back(AudioInputDevice{s.index, s.description});
  }
  return out;
}

// Parses by hand instead of converting a substring, so malformed arguments give nullopt rather
// than an exception. For example "source_name=parlune_echo_cancel_4321_7" gives 4321, while the
// same text ending after 4321 gives nullopt because the closing underscore is required.
std::optional<int> pulseEchoCancelOwner(const std::string& arguments) {
  const std::string key = std::string("source_name=") + pulseEchoCancelPrefix + "_";
  const auto at = arguments.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  int pid = 0;
  std::size_t digits = 0;
  // Nine digits at most keep the value below 1,000,000,000, which fits an int. With a tenth digit
  // the loop stops on a digit instead of an underscore, so the check below rejects the number
  // rather than cutting it short.
  while (i < arguments.size() && arguments[i] >= '0' && arguments[i] <= '9' && digits < 9) {
    pid = pid * 10 + (arguments[i] - '0');
    ++i;
    ++digits;
  }
  // Zero must not get through: the result is passed to kill(), where pid 0 means the caller's
  // whole process group and would always look alive.
  if (digits == 0 || i >= arguments.size() || arguments[i] != '_' || pid <= 0) return std::nullopt;
  return pid;
}

// --- Shared state --------------------------------------------------------------------

namespace {

// Runs `work` on the GLib main loop (safe from any thread).
void postToMain(std::function<void()> work) { postToMainLoop(std::move(work)); }

}  // namespace

class PulseJob;

// The libpulse thread and what the jobs on it have in common. The capture object, the jobs and the
// stream handles hold it by shared_ptr, so the loop and its lock outlast the capture object while
// a stream still needs them.
struct PulseMicrophoneCapture::Shared {
  pa_threaded_mainloop* loop = nullptr;
  bool started = false;
  PulseClientIdentity identity;
  // Connections that have not finished yet (guarded by the loop's lock).
  std::set<PulseJob*> live;

  // The thread has to be stopped before its loop is freed, and it cannot stop itself. The last
  // reference must therefore not be dropped on the libpulse thread, which is why
  // PulseJob::finish() hands its own reference to the main thread.
  ~Shared() {
    if (!loop) return;
    if (started) pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
  // Starts the libpulse thread on first use; false when it cannot run.
  bool ensureStarted() {
    if (started) return true;
    // A loop whose thread failed to start is kept, so a later call tries to start the same one
    // again instead of allocating another.
    if (!loop) loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    started = true;
    return true;
  }
};

// One connection to the server with a job to do on it. Lives (through
// `self`) until it has disconnected; every method runs with the loop's lock
// held, on the libpulse thread or on the main thread.
class PulseJob : public std::enable_shared_from_this<PulseJob> {
 public:
  explicit PulseJob(std::shared_ptr<PulseMicrophoneCapture::Shared> shared) : shared_(std::move(shared)) {}
  virtual ~PulseJob() = default;

  // Connects; false when no connection can be attempted.
  bool begin(double timeoutSeconds) {
    // The job holds a reference to itself because libpulse is given only a raw pointer to it. It
    // must already be owned by a shared_ptr here. Both this reference and the entry in `live`
    // remain when begin() returns false, so the caller has to end the job through a path that
    // reaches finish().
    self_ = shared_from_this();
    shared_->live.insert(this);
    context_ = newPulseContext(pa_threaded_mainloop_get_api(shared_->loop), shared_->identity, "microphone");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseJob::contextState, this);
    // With NOAUTOSPAWN a missing server counts as a failure; the library does not launch one. A
    // null server name selects the default server.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The deadline is absolute, in microseconds on libpulse's own clock: a timeout of 5.0 seconds
    // adds 5,000,000 to the current reading.
    timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutSeconds * 1e6),
                                     &PulseJob::timedOut, this);
    return true;
  }

  // Drops the connection (after any server work `release` still sends).
  void finish() {
    // Several endings can meet in one job, such as a failure followed by the caller closing the
    // stream, so repeated calls must do nothing.
    if (finished_) return;
    finished_ = true;
    stopTimers();
    if (timeout_) {
      pa_threaded_mainloop_get_api(shared_->loop)->time_free(timeout_);
      timeout_ = nullptr;
    }
    if (context_) {
      // Disconnecting moves the context to its terminated state. With the callbacks still set,
      // that would call contextState() and re-enter lost() in the middle of this teardown.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    shared_->live.erase(this);
    // The last reference may be this one: let it go on the main thread,
    // outside every libpulse callback.
    postToMain([keep = std::move(self_)] {});
  }

 protected:
  virtual void ready() = 0;
  // Called when the connection fails or ends by itself. `wasReady` tells a connection that once
  // worked from one that never came up.
  virtual void lost(bool wasReady) = 0;
  virtual void expired() {}
  // Frees the job's own timers before the connection goes.
  virtual void stopTimers() {}
  virtual void event(pa_subscription_event_type_t, uint32_t) {}

  pa_context* context_ = nullptr;
  std::shared_ptr<PulseMicrophoneCapture::Shared> shared_;
  bool finished_ = false;
  pa_time_event* timeout_ = nullptr;

  void cancelTimeout() {
    if (!timeout_) return;
    pa_threaded_mainloop_get_api(shared_->loop)->time_free(timeout_);
    timeout_ = nullptr;
  }

 private:
  static void contextState(pa_context* c, void* data) {
    auto* job = static_cast<PulseJob*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        job->wasReady_ = true;
        pa_context_set_subscribe_callback(c, &PulseJob::subscribed, job);
        job->ready();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        job->lost(job->wasReady_);
        break;
      default:
        break;
    }
  }
  static void subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
    static_cast<PulseJob*>(data)->event(type, index);
  }
  static void timedOut(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
    auto* job = static_cast<PulseJob*>(data);
    // The timer is freed and forgotten before expired() runs, because expired() may lead to
    // finish(), which would otherwise free it a second time.
    api->time_free(e);
    job->timeout_ = nullptr;
    job->expired();
  }

  // A deliberate cycle that keeps the job alive while callbacks can reach it. Only finish() breaks
  // it.
  std::shared_ptr<PulseJob> self_;
  bool wasReady_ = false;
};

namespace {

void collectSource(pa_context*, const pa_source_info* info, int eol, void* data);

// Lists the sources, then hands the input devices to the main thread.
class DeviceListJob : public PulseJob {
 public:
  DeviceListJob(std::shared_ptr<PulseMicrophoneCapture::Shared> shared,
                std::function<void(std::vector<AudioInputDevice>)> done)
      : PulseJob(std::move(shared)), done_(std::move(done)) {}

  // The single exit for success, error, loss and timeout. The flag makes `done` run at most once,
  // whichever comes first. The device list is built here, with the lock held, so the main thread
  // receives its own copy and does not touch `sources`.
  void deliver() {
    if (delivered_) return;
    delivered_ = true;
    postToMain([done = std::move(done_), list = pulseInputDevices(sources)] {
      if (done) done(list);
    });
    finish();
  }
  std::vector<PulseSourceFacts> sources;

 protected:
  void ready() override {
    pa_operation* op = pa_context_get_source_info_list(context_, &collectSource, this);
    // Dropping the operation does not cancel the request; collectSource() is still called. A null
    // operation means no callback will come, so the empty answer has to be given here.
    if (op) {
      pa_operation_unref(op);
    } else {
      sources.clear();
      deliver();
    }
  }
  void lost(bool) override {
    // A list cut short is thrown away, so the caller gets either the complete list or an empty
    // one.
    sources.clear();
    deliver();
  }
  void expired() override {
    sources.clear();
    deliver();
  }

 private:
  std::function<void(std::vector<AudioInputDevice>)> done_;
  bool delivered_ = false;
};

// Called once for each source with eol 0, then once more with a positive value at the end or a
// negative one on error. The last call carries no source, so `info` must not be read then.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* job = static_cast<DeviceListJob*>(data);
  if (eol < 0) job->sources.clear();
  if (eol != 0) {
    job->deliver();
    return;
  }
  // Null strings become empty ones, since a std::string cannot be built from null. A source is a
  // monitor when it names the sink it listens to.
  job->sources.push_back(PulseSourceFacts{info->index, info->name ? info->name : "",
                                          info->description ? info->description : "",
                                          info->monitor_of_sink != PA_INVALID_INDEX});
}

}  // namespace

// An echo-cancelled recording: the steps of opening, the two running streams
// (the microphone and the monitor of the output it cancels against) with
// the canceller between them, and their supervision. Nothing is set up on
// the server beyond the two streams, which end with the connection.
class PulseMicSession : public PulseJob {
 public:
  PulseMicSession(std::shared_ptr<PulseMicrophoneCapture::Shared> shared, MicrophoneStreamOptions options,
                  MicrophoneStreamEvents events)
      : PulseJob(std::move(shared)), options_(std::move(options)), events_(std::move(events)) {
    // At least one frame: with zero, the loop in micReadable() would take nothing on each pass and
    // never end.
    frames_ = std::max<std::size_t>(options_.framesPerBuffer, 1);
  }

  // Atomic because isRunning() reads it without the loop's lock, while the libpulse thread changes
  // it.
  std::atomic<bool> running{false};

  // Main thread, lock held: nothing more reaches the main thread; the
  // streams and the connection go.
  void close() {
    // Set before the release so that work already queued on the main loop is skipped when its turn
    // comes, not just work posted later.
    closed_ = true;
    release();
  }

  // Set on the main thread only; read there by posted work.
  bool closedOnMain() const { return closed_; }

  // The connection could not even be attempted.
  void lostBeforeConnecting() {
    fail(MicrophoneOpenError::start);
    finish();
  }

 protected:
  void ready() override {
    const uint32_t mask = PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK;
    // The subscription is optional: without it the stream still opens, but device changes go
    // unreported, so a refusal is passed over quietly. The server info request below is required,
    // as it starts the chain that leads to the recordings.
    unrefOrFail(pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(mask), nullptr, nullptr),
                MicrophoneOpenError::start, true);
    unrefOrFail(pa_context_get_server_info(context_, &PulseMicSession::serverInfo, this), MicrophoneOpenError::start);
    // Echo cancellers that earlier versions of this application loaded into
    // the server and left there when they died.
    if (auto* op = pa_context_get_module_info_list(context_, &PulseMicSession::leftOver, this)) pa_operation_unref(op);
  }

  // Before an outcome was reported, losing the connection is a failed open. After a successful
  // open it is reported as a configuration change, so the caller learns that this stream has
  // ended.
  void lost(bool wasReady) override {
    if (!reported_) {
      fail(MicrophoneOpenError::start);
    } else if (wasReady && opened_) {
      changed();
    }
    dropStreams();
    finish();
  }

  void expired() override {
    if (!reported_) fail(MicrophoneOpenError::start);
  }

  void event(pa_subscription_event_type_t type, uint32_t index) override {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Changes count once the stream is open; before that there is no running configuration to
    // report on.
    if (released_ || !opened_) return;
    switch (facility) {
      case PA_SUBSCRIPTION_EVENT_SERVER:
        if (what == PA_SUBSCRIPTION_EVENT_CHANGE) {
          if (auto* op = pa_context_get_server_info(context_, &PulseMicSession::serverChanged, this)) {
            pa_operation_unref(op);
          }
        }
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE:
        // Indexes identify the devices in use, so removing some other source or sink is ignored.
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE && index == sourceMasterIndex_) changed();
        break;
      case PA_SUBSCRIPTION_EVENT_SINK:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE && index == sinkMasterIndex_) changed();
        break;
      default:
        break;
    }
  }

 private:
  // --- Opening -------------------------------------------------------------------

  static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    // A request may still be answered after the session was released, and each step stops here in
    // that case. The same check opens the callbacks that follow.
    if (s->released_) return;
    if (!info) return s->fail(MicrophoneOpenError::start);
    s->defaultSource_ = info->default_source_name ? info->default_source_name : "";
    s->defaultSink_ = info->default_sink_name ? info->default_sink_name : "";
    s->unrefOrFail(pa_context_get_source_info_list(s->context_, &PulseMicSession::source, s),
                   MicrophoneOpenError::start);
  }

  static void source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    if (eol < 0) return s->fail(MicrophoneOpenError::start);
    if (eol == 0) {
      s->sources_.push_back(PulseSourceFacts{info->index, info->name ? info->name : "",
                                             info->description ? info->description : "",
                                             info->monitor_of_sink != PA_INVALID_INDEX});
      return;
    }
    s->chooseSource();
  }

  void chooseSource() {
    std::optional<uint32_t> chosen;
    if (options_.chooseDevice) chosen = options_.chooseDevice(pulseInputDevices(sources_));
    // An empty choice means the default input is wanted, and then serverChanged() also watches for
    // a new default source. A device picked by index is kept when the default moves.
    followDefault_ = !chosen;
    const PulseSourceFacts* master = nullptr;
    for (const auto& f : sources_) {
      // An explicit choice is matched by index alone. If that device has gone from the list,
      // nothing matches and the open fails with `format`; there is no fallback to another
      // microphone.
      if (chosen ? f.index == *chosen : (f.name == defaultSource_ && !pulseOwnEchoCancelName(f.name))) master = &f;
    }
    if (!master && !chosen) {
      // No usable default: the first input device stands in.
      for (const auto& f : sources_) {
        if (!f.monitor && !pulseOwnEchoCancelName(f.name)) {
          master = &f;
          break;
        }
      }
    }
    if (!master) return fail(MicrophoneOpenError::format);
    sourceMaster_ = master->name;
    sourceMasterIndex_ = master->index;
    deviceName_ = master->description;
    unrefOrFail(pa_context_get_sink_info_list(context_, &PulseMicSession::sinkMaster, this),
                MicrophoneOpenError::voiceProcessing);
  }

  static void sinkMaster(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    if (eol < 0) return s->fail(MicrophoneOpenError::voiceProcessing);
    if (eol == 0) {
      // The default output, else the first one; never a canceller an
      // earlier version left behind.
      const std::string name = info->name ? info->name : "";
      // A sink without a monitor source cannot supply the reference signal, so it is passed over.
      if (pulseOwnEchoCancelName(name) || !info->monitor_source_name) return;
      // With sinks A, B and C and B as the default, A is taken first, B replaces it, and C is
      // ignored. Were the default not listed, A would stay.
      if (name == s->defaultSink_ || s->sinkMasterIndex_ == PA_INVALID_INDEX) {
        const bool keep = s->sinkMasterIndex_ != PA_INVALID_INDEX && s->sinkMaster_ == s->defaultSink_;
        if (!keep) {
          s->sinkMaster_ = name;
          s->sinkMasterIndex_ = info->index;
          s->reference_ = info->monitor_source_name;
        }
      }
      return;
    }
    // Without a usable output there is nothing to cancel against, and the open fails instead of
    // recording without cancellation.
    if (s->sinkMasterIndex_ == PA_INVALID_INDEX) return s->fail(MicrophoneOpenError::voiceProcessing);
    s->record();
  }

  pa_stream* connectRecording(const char* name, const std::string& device, bool reference) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(pulseEchoCancelRate), 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, reference ? "abstract" : "phone");
    if (reference) pa_proplist_sets(props, "stream.monitor", "true");
    pa_stream* st = pa_stream_new_with_proplist(context_, name, &sampleFormat, nullptr, props);
    pa_proplist_free(props);
    if (!st) return nullptr;
    pa_stream_set_state_callback(st, &PulseMicSession::streamState, this);
    pa_stream_set_read_callback(st, reference ? &PulseMicSession::referenceReadable : &PulseMicSession::micReadable,
                                this);
    pa_buffer_attr attr;
    // All bits set makes every field the maximum 32-bit value, which libpulse reads as "let the
    // server choose". Only the fragment size is then set: a 10 ms frame at 48000 Hz is 480 samples
    // of 4 bytes, or 1920 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    // 10 ms a buffer: the canceller's frame, and the reference kept close to the microphone.
    attr.fragsize = static_cast<uint32_t>(canceller_->frameSamples() * sizeof(float));
    // DONT_MOVE ties the recording to the device it was opened on, so both streams stay on the
    // devices whose indexes and names the session compares against.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    // Listening to the output never keeps it from suspending when nothing plays.
    if (reference) flags |= PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
    if (pa_stream_connect_record(st, device.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
      pa_stream_set_state_callback(st, nullptr, nullptr);
      pa_stream_set_read_callback(st, nullptr, nullptr);
      pa_stream_unref(st);
      return nullptr;
    }
    return st;
  }

  void record() {
    format_ = MicrophoneFormat{static_cast<double>(pulseEchoCancelRate), 1};
    // The canceller has to exist before either stream is connected, since connectRecording() takes
    // the fragment size from it.
    canceller_ = EchoCanceller::create(pulseEchoCancelRate);
    if (!canceller_) return fail(MicrophoneOpenError::voiceProcessing);
    reference_stream_ = connectRecording("Echo reference", reference_, true);
    if (!reference_stream_) return fail(MicrophoneOpenError::voiceProcessing);
    stream_ = connectRecording("Echo-cancelled microphone", sourceMaster_, false);
    if (!stream_) return fail(MicrophoneOpenError::start);
  }

  static void streamState(pa_stream* st, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    switch (pa_stream_get_state(st)) {
      case PA_STREAM_READY:
        // Each stream reports ready on its own, in either order, so the first one returns here and
        // the second completes the open.
        if (s->reported_ || !s->stream_ || !s->reference_stream_) return;
        if (pa_stream_get_state(s->stream_) != PA_STREAM_READY ||
            pa_stream_get_state(s->reference_stream_) != PA_STREAM_READY) {
          return;
        }
        s->reported_ = true;
        s->opened_ = true;
        s->running = true;
        s->cancelTimeout();
        // Format and name are copied into the posted work, so the main thread reads them without
        // the lock.
        s->post([s, format = s->format_, name = s->deviceName_] {
          if (s->events_.opened) s->events_.opened(format, name);
        });
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        s->running = false;
        if (!s->reported_) {
          s->fail(st == s->reference_stream_ ? MicrophoneOpenError::voiceProcessing : MicrophoneOpenError::start);
        } else {
          s->changed();
        }
        break;
      default:
        break;
    }
  }

  static void leftOver(pa_context* c, const pa_module_info* info, int eol, void*) {
    if (eol != 0 || !info || !info->name || !info->argument) return;
    if (std::strcmp(info->name, "module-echo-cancel") != 0) return;
    // A module is unloaded only if the process it names no longer exists, so running copies keep
    // theirs. If the process id has since been given to another program, the module counts as
    // owned and stays.
    if (auto pid = pulseEchoCancelOwner(info->argument); pid && *pid != ::getpid() && !processAlive(*pid)) {
      if (auto* op = pa_context_unload_module(c, info->index, nullptr, nullptr)) pa_operation_unref(op);
    }
  }

  // Signal 0 delivers nothing and only checks that the process exists. EPERM also means it exists,
  // but belongs to another user.
  static bool processAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

  // --- Running ---------------------------------------------------------------------

  // Reads every buffer the stream holds, the first channel's samples into `into`.
  static void readAll(pa_stream* st, std::vector<float>& into) {
    into.clear();
    while (pa_stream_readable_size(st) > 0) {
      const void* bytes = nullptr;
      size_t n = 0;
      // Zero bytes means there is nothing to read, and then drop must not be called. A null
      // pointer with a size is a gap, which does have to be dropped; it is filled with silence so
      // that the signal keeps its length in time.
      if (pa_stream_peek(st, &bytes, &n) < 0 || n == 0) break;
      const std::size_t frames = n / sizeof(float);
      if (bytes) {
        const auto* samples = static_cast<const float*>(bytes);
        into.insert(into.end(), samples, samples + frames);
      } else {
        into.insert(into.end(), frames, 0.0f);  // a hole in the recording
      }
      pa_stream_drop(st);
    }
  }

  static void referenceReadable(pa_stream* st, size_t, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    readAll(st, s->scratch_);
    if (s->released_ || !s->canceller_) return;
    // Render takes what the machine plays, so that capture() in micReadable() can remove it from
    // the microphone signal.
    s->canceller_->render(s->scratch_);
  }

  static void micReadable(pa_stream* st, size_t, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    readAll(st, s->scratch_);
    if (s->released_ || !s->canceller_ || !s->events_.buffer) {
      s->pending_.clear();
      return;
    }
    s->canceller_->capture(s->scratch_, s->pending_);
    std::size_t at = 0;
    while (s->pending_.size() - at >= s->frames_) {
      // This callback runs on the libpulse thread with the lock held, so slow work in it delays
      // both streams. Its span points into `pending_` and is valid only during the call. Whatever
      // function it returns is run on the main thread.
      std::function<void()> work =
          s->events_.buffer(std::span<const float>(s->pending_.data() + at, s->frames_), s->format_.sampleRate);
      at += s->frames_;
      if (work) s->post(std::move(work));
    }
    // Used samples are removed once, after the loop, so the spans stay valid until then. With 5000
    // samples pending and 4096 to a buffer, one buffer goes out and 904 samples wait for the next
    // callback.
    s->pending_.erase(s->pending_.begin(), s->pending_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  static void serverChanged(pa_context*, const pa_server_info* info, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_ || !info) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    // Compares with the devices actually recorded, not with the previous defaults. A default that
    // is one of this application's own cancellers does not count as a move.
    const bool sinkMoved = sink != s->sinkMaster_ && !pulseOwnEchoCancelName(sink);
    const bool sourceMoved = s->followDefault_ && source != s->sourceMaster_ && !pulseOwnEchoCancelName(source);
    if (sinkMoved || sourceMoved) s->changed();
  }

  // --- Ending ------------------------------------------------------------------------

  void post(std::function<void()> work) {
    // Holding the session in the posted work keeps the raw pointer captured by callers such as
    // changed() and fail() valid until that work has run. Whether the session is closed is checked
    // on the main thread at that time, not when the work is posted.
    postToMain([keep = std::static_pointer_cast<PulseMicSession>(shared_from_this()), work = std::move(work)] {
      if (!keep->closedOnMain()) work();
    });
  }

  // Only tells the caller; the session neither reopens nor stops here. One incident can arrive by
  // more than one route, such as a removal event and a failed stream, so the event may come more
  // than once.
  void changed() {
    if (released_) return;
    post([s = this] {
      if (s->events_.configurationChanged) s->events_.configurationChanged();
    });
  }

  void fail(MicrophoneOpenError error) {
    // `opened` and `failed` exclude each other: whichever is decided first sets the flag, and
    // later errors are ignored here.
    if (reported_) return;
    reported_ = true;
    running = false;
    post([s = this, error] {
      if (s->events_.failed) s->events_.failed(error);
    });
    release();
  }

  void unrefOrFail(pa_operation* op, MicrophoneOpenError error, bool quiet = false) {
    if (op) {
      pa_operation_unref(op);
    } else if (!quiet) {
      fail(error);
    }
  }

  static void dropStream(pa_stream*& st) {
    if (!st) return;
    // The callbacks go first so that disconnecting does not call streamState() for a stream being
    // taken down. Clearing the pointer makes a second drop do nothing.
    pa_stream_set_state_callback(st, nullptr, nullptr);
    pa_stream_set_read_callback(st, nullptr, nullptr);
    pa_stream_disconnect(st);
    pa_stream_unref(st);
    st = nullptr;
  }
  void dropStreams() {
    dropStream(stream_);
    dropStream(reference_stream_);
  }

  void release() {
    if (released_) return;
    // Set first, so callbacks reached during the teardown see it and return. The streams go before
    // finish() because they belong to the connection it ends.
    released_ = true;
    running = false;
    cancelTimeout();
    dropStreams();
    finish();
  }

  MicrophoneStreamOptions options_;
  MicrophoneStreamEvents events_;
  std::size_t frames_ = 4096;
  // Kept apart from `released_`: a failed open is released at once, yet its `failed` event must
  // still reach the caller. Only closing silences posted work.
  bool closed_ = false;
  bool released_ = false;
  bool reported_ = false;
  bool opened_ = false;
  bool followDefault_ = true;
  std::string defaultSource_;
  std::string defaultSink_;
  std::vector<PulseSourceFacts> sources_;
  std::string sourceMaster_;
  uint32_t sourceMasterIndex_ = PA_INVALID_INDEX;
  std::string deviceName_;
  std::string sinkMaster_;
  uint32_t sinkMasterIndex_ = PA_INVALID_INDEX;
  std::string reference_;  // the output's monitor source
  MicrophoneFormat format_;
  std::unique_ptr<EchoCanceller> canceller_;
  // Shared by both read callbacks. They run one after the other on the libpulse thread, and each
  // refills it before use.
  std::vector<float> scratch_;
  std::vector<float> pending_;
  pa_stream* stream_ = nullptr;
  pa_stream* reference_stream_ = nullptr;
};

namespace {

class PulseMicrophoneStream : public MicrophoneStream {
 public:
  PulseMicrophoneStream(std::shared_ptr<PulseMicrophoneCapture::Shared> shared,
                        std::shared_ptr<PulseMicSession> session)
      : shared_(std::move(shared)), session_(std::move(session)) {}
  // Taking the lock waits for a libpulse callback in progress, so none is halfway through the
  // session while it closes. This has to run on the main thread, where posted work checks whether
  // the session is closed.
  ~PulseMicrophoneStream() override {
    pa_threaded_mainloop_lock(shared_->loop);
    session_->close();
    pa_threaded_mainloop_unlock(shared_->loop);
  }
  bool isRunning() const override { return session_->running; }

 private:
  std::shared_ptr<PulseMicrophoneCapture::Shared> shared_;
  std::shared_ptr<PulseMicSession> session_;
};

// A stream that could not even start connecting.
class FailedMicrophoneStream : public MicrophoneStream {
 public:
  bool isRunning() const override { return false; }
};

}  // namespace

PulseMicrophoneCapture::PulseMicrophoneCapture(double openTimeoutSeconds, PulseClientIdentity identity)
    : shared_(std::make_shared<Shared>()), openTimeoutSeconds_(openTimeoutSeconds) {
  shared_->identity = std::move(identity);
}

PulseMicrophoneCapture::~PulseMicrophoneCapture() {
  if (!shared_->started) return;
  // Give the server a moment to unload what is still loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  pa_threaded_mainloop_lock(shared_->loop);
  // The lock is released while sleeping because the libpulse thread needs it to finish the jobs.
  // The wait ends when no job is left or after one second.
  while (!shared_->live.empty() && std::chrono::steady_clock::now() < deadline) {
    pa_threaded_mainloop_unlock(shared_->loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(shared_->loop);
  }
  // Works on a copy because finish() erases the job from `live`, which would invalidate the
  // iteration.
  for (PulseJob* job : std::set<PulseJob*>(shared_->live)) job->finish();
  pa_threaded_mainloop_unlock(shared_->loop);
  // Stopping waits for the libpulse thread to end, so the lock must be released first or that
  // thread could never get out. Clearing `started` keeps the destructor of Shared from stopping it
  // again.
  pa_threaded_mainloop_stop(shared_->loop);
  shared_->started = false;
}

std::unique_ptr<MicrophoneStream> PulseMicrophoneCapture::open(MicrophoneStreamOptions options,
                                                               MicrophoneStreamEvents events) {
  if (!shared_->ensureStarted()) {
    postToMain([failed = events.failed] {
      if (failed) failed(MicrophoneOpenError::start);
    });
    // The ordinary stream handle locks the loop when destroyed, and here there may be no loop at
    // all, so a handle that needs none is returned.
    return std::make_unique<FailedMicrophoneStream>();
  }
  pa_threaded_mainloop_lock(shared_->loop);
  auto session = std::make_shared<PulseMicSession>(shared_, std::move(options), std::move(events));
  // The lock is held from before begin() until any failure has been handled, so no callback can
  // run on a half-started session. If begin() fails, the caller still gets a normal handle and the
  // error comes through the `failed` event.
  if (!session->begin(openTimeoutSeconds_)) session->lostBeforeConnecting();
  pa_threaded_mainloop_unlock(shared_->loop);
  return std::make_unique<PulseMicrophoneStream>(shared_, session);
}

void PulseMicrophoneCapture::listInputDevices(std::function<void(std::vector<AudioInputDevice>)> done) {
  if (!shared_->ensureStarted()) {
    postToMain([done = std::move(done)] {
      if (done) done({});
    });
    return;
  }
  pa_threaded_mainloop_lock(shared_->loop);
  auto job = std::make_shared<DeviceListJob>(shared_, std::move(done));
  // deliver() also ends the job, so a connection that cannot be attempted still answers `done`
  // with an empty list and leaves nothing in `live`.
  if (!job->begin(openTimeoutSeconds_)) {
    job->sources.clear();
    job->deliver();
  }
  pa_threaded_mainloop_unlock(shared_->loop);
}

}  // namespace parlune
