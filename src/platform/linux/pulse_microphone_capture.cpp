/*
 * Records the microphone with echo cancelled: it loads a canceller module on the sound server,
 * moves playback into it, records its source and undoes this at the end. The work runs as jobs,
 * each with its own connection, on one libpulse thread whose loop lock guards their state. Opening
 * is a chain of callbacks, each step starting the next: server info, sources, outputs, module, the
 * canceller's sink and source, then the stream. Outcomes are posted to the GLib main loop, while
 * `buffer` and `chooseDevice` are called directly on the libpulse thread. A job owns itself until
 * finish().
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

namespace parlune {

// --- Pure helpers ------------------------------------------------------------------

bool pulseOwnEchoCancelName(const std::string& name) { return name.rfind(pulseEchoCancelPrefix, 0) == 0; }

// Monitors repeat what an output plays, and this application's cancellers are listed as sources
// too; neither is a microphone to offer. Sources without a description have nothing to show.
std::vector<AudioInputDevice> pulseInputDevices(const std::vector<PulseSourceFacts>& sources) {
  std::vector<AudioInputDevice> out;
  for (const auto& s : sources) {
    if (s.monitor || s.description.empty() || pulseOwnEchoCancelName(s.name)) continue;
    out.push_back(AudioInputDevice{s.index, s.description});
  }
  return out;
}

// Reads the process id back out of a name built by ownName(): a source name of the prefix followed
// by "_4321_2_source" gives 4321. At most nine digits are read, so the number fits an int; a tenth
// digit then stands where the underscore must be, and the result is nothing.
std::optional<int> pulseEchoCancelOwner(const std::string& arguments) {
  const std::string key = std::string("source_name=") + pulseEchoCancelPrefix + "_";
  const auto at = arguments.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  int pid = 0;
  std::size_t digits = 0;
  while (i < arguments.size() && arguments[i] >= '0' && arguments[i] <= '9' && digits < 9) {
    pid = pid * 10 + (arguments[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= arguments.size() || arguments[i] != '_' || pid <= 0) return std::nullopt;
  return pid;
}

// For names placed between double quotes in the module arguments, where a quote or backslash would
// change how the rest is read. Bytes from 0x80 up pass, so UTF-8 names are accepted; as a signed
// char they would be negative and fall under the 0x20 test.
bool pulseModuleArgumentSafe(const std::string& name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f; });
}

// The master names come from the server and may hold spaces, so they are quoted and must pass
// pulseModuleArgumentSafe first. The source name stays unquoted: pulseEchoCancelOwner looks for
// the prefix directly after "source_name=".
std::string pulseEchoCancelArguments(const std::string& sourceMaster, const std::string& sinkMaster,
                                     const std::string& sourceName, const std::string& sinkName) {
  return "aec_method=webrtc aec_args=\"analog_gain_control=0 digital_gain_control=0\" source_master=\"" + sourceMaster +
         "\" sink_master=\"" + sinkMaster + "\" source_name=" + sourceName + " sink_name=" + sinkName;
}

// --- Shared state --------------------------------------------------------------------

namespace {

// Runs `work` on the GLib main loop (safe from any thread).
void postToMain(std::function<void()> work) {
  // GLib carries only a pointer, so the function moves to the heap, and the last lambda frees it
  // once the source is removed after its single run. The priority is above the usual one for idle
  // work, so posted work does not wait for the loop to be idle.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        if (*fn) (*fn)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The process id lets a later run find cancellers whose owner has died; the number keeps two
// sessions of one process apart.
std::string ownName(unsigned number, const char* what) {
  return std::string(pulseEchoCancelPrefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(number) + "_" +
         what;
}

}  // namespace

class PulseJob;

// Held by the capture object, its jobs and its streams, so the loop lives until the last of them
// is gone.
struct PulseMicrophoneCapture::Shared {
  pa_threaded_mainloop* loop = nullptr;
  bool started = false;
  // Numbers the sessions from 1, for the names of their cancellers.
  unsigned streams = 0;
  // Connections that have not finished yet (guarded by the loop's lock).
  std::set<PulseJob*> live;

  // Stopping waits for the libpulse thread to end, so the last reference must not be dropped on
  // that thread. finish() posts a job's own reference to the main thread for this reason.
  ~Shared() {
    if (!loop) return;
    if (started) pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
  // Starts the libpulse thread on first use; false when it cannot run.
  bool ensureStarted() {
    // Called without the loop's lock. A loop that was made but could not start is kept, and the
    // next call tries to start it again.
    if (started) return true;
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
    // The libpulse callbacks get a raw pointer, so the job holds itself alive. This and the entry
    // in `live` come before anything that can fail: after a false result the caller must still end
    // the job, and finish() takes both back.
    self_ = shared_from_this();
    shared_->live.insert(this);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(shared_->loop), "Parlune microphone");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseJob::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The time is absolute and in microseconds: 2.5 seconds adds 2,500,000 to now. The timer
    // covers the job until cancelTimeout() or finish(), not just the connecting.
    timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutSeconds * 1e6),
                                     &PulseJob::timedOut, this);
    return true;
  }

  // Drops the connection (after any server work `release` still sends).
  void finish() {
    // Several paths lead here, such as a lost connection, the reply to an unload and the capture's
    // destructor; only the first call acts.
    if (finished_) return;
    finished_ = true;
    stopTimers();
    if (timeout_) {
      pa_threaded_mainloop_get_api(shared_->loop)->time_free(timeout_);
      timeout_ = nullptr;
    }
    if (context_) {
      // The callbacks go first, because disconnecting changes the context's state and would call
      // lost() on a job that is being taken down.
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
  // `wasReady` tells a server that went away from one that was never reached.
  virtual void lost(bool wasReady) = 0;
  virtual void expired() {}
  // Frees the job's own timers before the connection goes.
  virtual void stopTimers() {}
  virtual void event(pa_subscription_event_type_t, uint32_t) {}

  pa_context* context_ = nullptr;
  std::shared_ptr<PulseMicrophoneCapture::Shared> shared_;
  bool finished_ = false;
  pa_time_event* timeout_ = nullptr;

  // Does nothing once the timer has fired, since timedOut() has then freed it and cleared the
  // field.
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
        // Set before ready(), which may subscribe, so that no early event is missed.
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
    // Freed and cleared before expired(), which may end the job; finish() would otherwise free the
    // same timer again.
    api->time_free(e);
    job->timeout_ = nullptr;
    job->expired();
  }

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

  // The end of the list, an error, a lost connection and the timeout all lead here. The first one
  // answers, so `done` is posted once.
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
    if (op) {
      pa_operation_unref(op);
    } else {
      // A failure is answered with an empty list, here and in lost() and expired(), so part of a
      // list is never taken for all of it.
      sources.clear();
      deliver();
    }
  }
  void lost(bool) override {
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

// A negative `eol` is an error and a positive one the end. Both finish the job, but an error first
// drops the sources already received. deliver() disconnects, so nothing may use the job's
// connection after it.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* job = static_cast<DeviceListJob*>(data);
  if (eol < 0) job->sources.clear();
  if (eol != 0) {
    job->deliver();
    return;
  }
  job->sources.push_back(PulseSourceFacts{info->index, info->name ? info->name : "",
                                          info->description ? info->description : "",
                                          info->monitor_of_sink != PA_INVALID_INDEX});
}

}  // namespace

// An echo-cancelled recording: the steps of opening, the running stream and
// its supervision, and the release of everything it set up on the server.
class PulseMicSession : public PulseJob {
 public:
  PulseMicSession(std::shared_ptr<PulseMicrophoneCapture::Shared> shared, MicrophoneStreamOptions options,
                  MicrophoneStreamEvents events, unsigned number)
      : PulseJob(std::move(shared)),
        options_(std::move(options)),
        events_(std::move(events)),
        ecSource_(ownName(number, "source")),
        ecSink_(ownName(number, "sink")) {
    // At least 1: readable() moves on by this amount, and with 0 its loop would never end.
    frames_ = std::max<std::size_t>(options_.framesPerBuffer, 1);
  }

  // Atomic because isRunning() reads it without the loop's lock while the libpulse thread may be
  // writing it.
  std::atomic<bool> running{false};

  // Main thread, lock held: nothing more reaches the main thread; the server
  // work is undone.
  void close() {
    // Set before release(), so work that is posted but has not run yet is dropped by the test in
    // post().
    closed_ = true;
    release();
  }

  // Set on the main thread only; read there by posted work.
  bool closedOnMain() const { return closed_; }

  // The connection could not even be attempted.
  void lostBeforeConnecting() {
    // fail() already gets to finish() through release(), because the context is not ready; the
    // second call then does nothing.
    fail(MicrophoneOpenError::start);
    finish();
  }

 protected:
  void ready() override {
    const uint32_t mask = PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                          PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SINK_INPUT;
    // Subscribing before the chain starts means that playback which begins during the setup is
    // announced too. The request is quiet: if it cannot be sent, recording still goes ahead, only
    // without notice of changes.
    unrefOrFail(pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(mask), nullptr, nullptr),
                MicrophoneOpenError::start, true);
    unrefOrFail(pa_context_get_server_info(context_, &PulseMicSession::serverInfo, this), MicrophoneOpenError::start);
    // Echo cancellers left loaded by a copy of this application that died.
    if (auto* op = pa_context_get_module_info_list(context_, &PulseMicSession::leftOver, this)) pa_operation_unref(op);
  }

  void lost(bool wasReady) override {
    // A loss before any outcome was reported is a failed opening, and on an opened stream it is a
    // configuration change. After a reported failure there is nothing more to say.
    if (!reported_) {
      fail(MicrophoneOpenError::start);
    } else if (wasReady && opened_) {
      changed();
    }
    // The server is gone: nothing can be undone there.
    module_ = PA_INVALID_INDEX;
    dropStream();
    finish();
  }

  void expired() override {
    if (!reported_) fail(MicrophoneOpenError::start);
  }

  void event(pa_subscription_event_type_t type, uint32_t index) override {
    // The type packs two values: the kind of object concerned and what happened to it.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Before the stream runs only new playback matters (to be moved).
    if (released_ || (!opened_ && facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT)) return;
    switch (facility) {
      case PA_SUBSCRIPTION_EVENT_SERVER:
        if (what == PA_SUBSCRIPTION_EVENT_CHANGE) {
          // The event says only that something changed, so the defaults are fetched again and
          // compared in serverChanged().
          if (auto* op = pa_context_get_server_info(context_, &PulseMicSession::serverChanged, this)) {
            pa_operation_unref(op);
          }
        }
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE:
        // The canceller depends on its two masters, this source and the output below. Losing
        // either is reported; other devices may come and go.
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE && index == sourceMasterIndex_) changed();
        break;
      case PA_SUBSCRIPTION_EVENT_SINK:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE && index == sinkMasterIndex_) changed();
        break;
      case PA_SUBSCRIPTION_EVENT_MODULE:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE && index == module_) {
          // Forgotten first, so that a later release does not try to unload a module that is gone.
          module_ = PA_INVALID_INDEX;
          changed();
        }
        break;
      case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        // New playback on the output joins the canceller's sink. PipeWire
        // announces a stream before it is linked to its sink: a change
        // follows once it is.
        if ((what == PA_SUBSCRIPTION_EVENT_NEW || what == PA_SUBSCRIPTION_EVENT_CHANGE) &&
            ecSinkIndex_ != PA_INVALID_INDEX && !moved_.count(index)) {
          if (auto* op = pa_context_get_sink_input_info(context_, index, &PulseMicSession::sinkInput, this)) {
            pa_operation_unref(op);
          }
        }
        break;
      default:
        break;
    }
  }

 private:
  // --- Opening -------------------------------------------------------------------

  static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    // Replies can still arrive after release(), while the connection waits for the module to
    // unload. This test stops the chain there, and the later steps repeat it; `loaded` differs
    // because it has a module to undo.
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
    // Called with the loop's lock held, so a slow choice also holds up the main thread wherever it
    // needs that lock.
    if (options_.chooseDevice) chosen = options_.chooseDevice(pulseInputDevices(sources_));
    // Remembered for serverChanged(): a session with a chosen device ignores a new default source.
    followDefault_ = !chosen;
    const PulseSourceFacts* master = nullptr;
    for (const auto& f : sources_) {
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
    // A chosen device that is no longer listed ends here as well; it is not replaced by another.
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
      // The default output; when that is a canceller (PipeWire may make one
      // the default), the first output that is not.
      const std::string name = info->name ? info->name : "";
      if (pulseOwnEchoCancelName(name)) return;
      if (name == s->defaultSink_ || s->sinkMasterIndex_ == PA_INVALID_INDEX) {
        const bool keep = s->sinkMasterIndex_ != PA_INVALID_INDEX && s->sinkMaster_ == s->defaultSink_;
        if (!keep) {
          s->sinkMaster_ = name;
          s->sinkMasterIndex_ = info->index;
        }
      }
      return;
    }
    // Without an output the canceller has nothing to play into, so the opening fails.
    if (s->sinkMasterIndex_ == PA_INVALID_INDEX) return s->fail(MicrophoneOpenError::voiceProcessing);
    s->loadCanceller();
  }

  void loadCanceller() {
    if (!pulseModuleArgumentSafe(sourceMaster_) || !pulseModuleArgumentSafe(sinkMaster_)) {
      return fail(MicrophoneOpenError::voiceProcessing);
    }
    const std::string args = pulseEchoCancelArguments(sourceMaster_, sinkMaster_, ecSource_, ecSink_);
    // Until `loaded` runs the module's index is unknown, so a release() in between cannot unload
    // it and leaves that to `loaded`.
    loading_ = true;
    unrefOrFail(pa_context_load_module(context_, "module-echo-cancel", args.c_str(), &PulseMicSession::loaded, this),
                MicrophoneOpenError::voiceProcessing);
  }

  static void loaded(pa_context*, uint32_t index, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    s->loading_ = false;
    if (index == PA_INVALID_INDEX) {
      if (!s->released_) s->fail(MicrophoneOpenError::voiceProcessing);
      return;
    }
    // Stored before the test below, because releaseServer() takes the index from here.
    s->module_ = index;
    if (s->released_) {
      // Closed while the module was loading: undo it now.
      s->releaseServer();
      return;
    }
    s->lookUpCanceller();
  }

  // The canceller's sink and source; PipeWire may list them a moment after
  // the module has loaded, so a miss is tried again for a while.
  void lookUpCanceller() {
    // Both results are reset, so what an earlier try found cannot pass for a hit in this one.
    ecSinkIndex_ = PA_INVALID_INDEX;
    ecSourceFound_ = false;
    unrefOrFail(pa_context_get_sink_info_by_name(context_, ecSink_.c_str(), &PulseMicSession::ecSink, this),
                MicrophoneOpenError::voiceProcessing);
  }
  void lookUpAgain(MicrophoneOpenError error) {
    // The sink and the source share this count. Each of the first 40 misses waits 50 ms, about 2
    // seconds in all, and the 41st gives up; the job's own timeout may end the opening sooner.
    if (++lookups_ > 40) return fail(error);
    retry_ = pa_context_rttime_new(
        context_, pa_rtclock_now() + 50000,
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
          auto* s = static_cast<PulseMicSession*>(data);
          api->time_free(e);
          // Cleared once freed, or stopTimers() would free the same timer again.
          s->retry_ = nullptr;
          if (!s->released_ && s->context_) s->lookUpCanceller();
        },
        this);
    if (!retry_) fail(error);
  }
  void stopTimers() override {
    if (!retry_) return;
    pa_threaded_mainloop_get_api(shared_->loop)->time_free(retry_);
    retry_ = nullptr;
  }

  static void ecSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    // A sink that is not there yet may show as an error or as an end without an item, so both lead
    // to another try.
    if (eol < 0) return s->lookUpAgain(MicrophoneOpenError::voiceProcessing);
    if (eol == 0) {
      s->ecSinkIndex_ = info->index;
      return;
    }
    if (s->ecSinkIndex_ == PA_INVALID_INDEX) return s->lookUpAgain(MicrophoneOpenError::voiceProcessing);
    // Playback already on the output moves into the canceller.
    if (!s->movedExisting_) {
      s->movedExisting_ = true;
      if (auto* op = pa_context_get_sink_input_info_list(s->context_, &PulseMicSession::sinkInputs, s)) {
        pa_operation_unref(op);
      }
    }
    s->unrefOrFail(pa_context_get_source_info_by_name(s->context_, s->ecSource_.c_str(), &PulseMicSession::ecSource, s),
                   MicrophoneOpenError::format);
  }

  static void ecSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    if (eol < 0) return s->lookUpAgain(MicrophoneOpenError::format);
    if (eol == 0) {
      // Recording uses the canceller's own rate and channel count, so the server need not convert
      // either.
      s->format_ = MicrophoneFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
      s->ecSourceFound_ = true;
      return;
    }
    if (!s->ecSourceFound_) return s->lookUpAgain(MicrophoneOpenError::format);
    if (!microphoneFormatUsable(s->format_)) return s->fail(MicrophoneOpenError::format);
    s->record();
  }

  void record() {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format_.sampleRate),
                                      static_cast<uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&sampleFormat)) return fail(MicrophoneOpenError::format);
    stream_ = pa_stream_new(context_, "Echo-cancelled microphone", &sampleFormat, nullptr);
    if (!stream_) return fail(MicrophoneOpenError::start);
    pa_stream_set_state_callback(stream_, &PulseMicSession::streamState, this);
    pa_stream_set_read_callback(stream_, &PulseMicSession::readable, this);
    pa_buffer_attr attr;
    // Bytes of 0xff turn every field into the value that means "server's choice". Only the
    // fragment size is then set: 4096 mono frames of 4-byte samples make 16384 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(frames_ * sizeof(float) * static_cast<std::size_t>(format_.channels));
    // The first flag lets the server fit its latency to the fragment size. The second keeps the
    // stream on the canceller's source, since any other source would bring in sound that is not
    // cancelled.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, ecSource_.c_str(), &attr, flags) < 0) return fail(MicrophoneOpenError::start);
  }

  static void streamState(pa_stream* st, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_) return;
    switch (pa_stream_get_state(st)) {
      case PA_STREAM_READY:
        if (s->reported_) return;
        s->reported_ = true;
        s->opened_ = true;
        s->running = true;
        s->cancelTimeout();
        // The format and name are copied for the main thread, which does not hold the loop's lock
        // when this runs. `s` stays valid because post() holds a reference.
        s->post([s, format = s->format_, name = s->deviceName_] {
          if (s->events_.opened) s->events_.opened(format, name);
        });
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        s->running = false;
        // The same stream state means a failed opening before an outcome was reported and a
        // configuration change after it.
        if (!s->reported_) {
          s->fail(MicrophoneOpenError::start);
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
    // Unloads a canceller only when its owner is another process that no longer runs, so copies
    // running side by side leave each other's alone.
    if (auto pid = pulseEchoCancelOwner(info->argument); pid && *pid != ::getpid() && !processAlive(*pid)) {
      if (auto* op = pa_context_unload_module(c, info->index, nullptr, nullptr)) pa_operation_unref(op);
    }
  }

  // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
  // belongs to another user, so it counts as alive.
  static bool processAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

  // --- Running ---------------------------------------------------------------------

  static void readable(pa_stream* st, size_t, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    const std::size_t channels = static_cast<std::size_t>(std::max(s->format_.channels, 1));
    while (pa_stream_readable_size(st) > 0) {
      const void* bytes = nullptr;
      size_t n = 0;
      // A size of 0 means that there is nothing to read, and then nothing may be dropped. A null
      // pointer with a size is a gap in the recording: it is dropped below without silence in its
      // place.
      if (pa_stream_peek(st, &bytes, &n) < 0 || n == 0) break;
      if (bytes) {
        const auto* samples = static_cast<const float*>(bytes);
        const std::size_t frames = n / (sizeof(float) * channels);
        // Samples are interleaved and only the first channel is kept: with two channels, samples
        // 0, 2, 4 and so on.
        for (std::size_t i = 0; i < frames; ++i) s->pending_.push_back(samples[i * channels]);
      }
      pa_stream_drop(st);
    }
    if (s->released_ || !s->events_.buffer) {
      s->pending_.clear();
      return;
    }
    std::size_t at = 0;
    // Hands on full buffers and keeps the rest for the next call: with 10000 samples pending and
    // buffers of 4096, two go out and 1808 stay.
    while (s->pending_.size() - at >= s->frames_) {
      // The span points into `pending_` and is valid only during this call. The work it returns
      // runs later on the main thread, so it must not hold on to the span.
      std::function<void()> work =
          s->events_.buffer(std::span<const float>(s->pending_.data() + at, s->frames_), s->format_.sampleRate);
      at += s->frames_;
      if (work) s->post(std::move(work));
    }
    s->pending_.erase(s->pending_.begin(), s->pending_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  static void serverChanged(pa_context*, const pa_server_info* info, void* data) {
    auto* s = static_cast<PulseMicSession*>(data);
    if (s->released_ || !info) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    // Defaults that turn to this application's canceller are its own doing.
    const bool sinkMoved = sink != s->sinkMaster_ && !pulseOwnEchoCancelName(sink);
    // A new default source matters only when the session follows the default, whereas a new
    // default output matters to every session.
    const bool sourceMoved = s->followDefault_ && source != s->sourceMaster_ && !pulseOwnEchoCancelName(source);
    if (sinkMoved || sourceMoved) s->changed();
  }

  static void sinkInputs(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol != 0) return;
    static_cast<PulseMicSession*>(data)->moveIntoCanceller(info);
  }
  static void sinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol != 0) return;
    static_cast<PulseMicSession*>(data)->moveIntoCanceller(info);
  }

  void moveIntoCanceller(const pa_sink_input_info* info) {
    // Only playback on the output that the canceller plays into is moved; streams on other outputs
    // stay there.
    if (released_ || !info || info->sink != sinkMasterIndex_ || ecSinkIndex_ == PA_INVALID_INDEX) return;
    // Each stream is moved once: one the user moved back stays where it is.
    if (moved_.count(info->index)) return;
    // The canceller's own playback into the output, and other module streams, stay.
    if (info->owner_module == module_ || info->client == PA_INVALID_INDEX) return;
    // A second way to know the canceller's own playback, for when the owner module does not tell:
    // PipeWire's node name holds the prefix. Moved into its own sink, that stream would feed
    // itself.
    const char* node = info->proplist ? pa_proplist_gets(info->proplist, "node.name") : nullptr;
    if (node && std::strstr(node, pulseEchoCancelPrefix)) return;
    if (auto* op = pa_context_move_sink_input_by_index(context_, info->index, ecSinkIndex_, nullptr, nullptr)) {
      pa_operation_unref(op);
      // Kept for two uses: the stream is not moved again, and releaseServer() knows what to move
      // back.
      moved_.insert(info->index);
    }
  }

  // --- Ending ------------------------------------------------------------------------

  void post(std::function<void()> work) {
    // The reference keeps the session alive while the work is queued. Whether it is closed is
    // tested when the work runs, not when it is posted, so work queued before close() is dropped
    // as well.
    postToMain([keep = std::static_pointer_cast<PulseMicSession>(shared_from_this()), work = std::move(work)] {
      if (!keep->closedOnMain()) work();
    });
  }

  // This only tells the caller. The session is not taken down here, and one cause may be reported
  // more than once.
  void changed() {
    if (released_) return;
    post([s = this] {
      if (s->events_.configurationChanged) s->events_.configurationChanged();
    });
  }

  // Only the first outcome counts, so after an opening or an earlier failure this does nothing.
  // The report is posted before release(), which may give up the session's hold on itself.
  void fail(MicrophoneOpenError error) {
    if (reported_) return;
    reported_ = true;
    running = false;
    post([s = this, error] {
      if (s->events_.failed) s->events_.failed(error);
    });
    release();
  }

  // A null operation means that the request was not sent. Its callback would never come and the
  // opening would stall, so it fails at once unless the request is optional.
  void unrefOrFail(pa_operation* op, MicrophoneOpenError error, bool quiet = false) {
    if (op) {
      pa_operation_unref(op);
    } else if (!quiet) {
      fail(error);
    }
  }

  void dropStream() {
    if (!stream_) return;
    // The callbacks are removed first, because disconnecting changes the stream's state and
    // streamState() could take that for a lost stream.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void release() {
    if (released_) return;
    // Set before anything is undone, so replies still on their way start no further step.
    released_ = true;
    running = false;
    cancelTimeout();
    stopTimers();
    dropStream();
    if (loading_) return;  // `loaded` undoes the module when it arrives
    releaseServer();
  }

  // Moves the playback back to the output, unloads the canceller, then disconnects.
  void releaseServer() {
    // Undoing needs a working connection; without one, only the local side is left to clean up.
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      finish();
      return;
    }
    // Done before the unload, which removes the sink these streams are playing on.
    for (uint32_t index : moved_) {
      if (auto* op = pa_context_move_sink_input_by_index(context_, index, sinkMasterIndex_, nullptr, nullptr)) {
        pa_operation_unref(op);
      }
    }
    moved_.clear();
    if (module_ == PA_INVALID_INDEX) {
      finish();
      return;
    }
    const uint32_t index = module_;
    // Cleared before the request, so the same module is not unloaded twice.
    module_ = PA_INVALID_INDEX;
    // The connection stays open until the server answers, and the answer then calls finish()
    // whether or not the unload succeeded.
    pa_operation* op = pa_context_unload_module(
        context_, index, [](pa_context*, int, void* data) { static_cast<PulseMicSession*>(data)->finish(); }, this);
    if (op) {
      pa_operation_unref(op);
    } else {
      finish();
    }
  }

  MicrophoneStreamOptions options_;
  MicrophoneStreamEvents events_;
  std::string ecSource_;
  std::string ecSink_;
  std::size_t frames_ = 4096;
  // These flags differ: `closed_` means the owner let go, `released_` that the takedown has begun,
  // `reported_` that an outcome was posted and `opened_` that it was a success. After a failed
  // opening `reported_` and `released_` are set, while `closed_` waits for the stream object to be
  // destroyed.
  bool closed_ = false;
  bool released_ = false;
  bool reported_ = false;
  bool opened_ = false;
  bool loading_ = false;
  bool followDefault_ = true;
  bool ecSourceFound_ = false;
  bool movedExisting_ = false;
  int lookups_ = 0;
  pa_time_event* retry_ = nullptr;
  std::string defaultSource_;
  std::string defaultSink_;
  std::vector<PulseSourceFacts> sources_;
  std::string sourceMaster_;
  uint32_t sourceMasterIndex_ = PA_INVALID_INDEX;
  std::string deviceName_;
  std::string sinkMaster_;
  uint32_t sinkMasterIndex_ = PA_INVALID_INDEX;
  uint32_t module_ = PA_INVALID_INDEX;
  uint32_t ecSinkIndex_ = PA_INVALID_INDEX;
  MicrophoneFormat format_;
  std::set<uint32_t> moved_;
  // First-channel samples that do not fill a buffer yet, held over between calls of readable().
  std::vector<float> pending_;
  pa_stream* stream_ = nullptr;
};

namespace {

// The caller's handle on a session. Destroying it begins the release without waiting for the
// server; the session lives on by its own reference until it has disconnected. It must be
// destroyed on the main thread, where posted work reads `closed_`.
class PulseMicrophoneStream : public MicrophoneStream {
 public:
  PulseMicrophoneStream(std::shared_ptr<PulseMicrophoneCapture::Shared> shared,
                        std::shared_ptr<PulseMicSession> session)
      : shared_(std::move(shared)), session_(std::move(session)) {}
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

PulseMicrophoneCapture::PulseMicrophoneCapture(double openTimeoutSeconds)
    : shared_(std::make_shared<Shared>()), openTimeoutSeconds_(openTimeoutSeconds) {}

PulseMicrophoneCapture::~PulseMicrophoneCapture() {
  if (!shared_->started) return;
  // Give the server a moment to unload what is still loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  pa_threaded_mainloop_lock(shared_->loop);
  // Jobs take themselves out of `live` as they finish. A session whose stream object still exists
  // does not end by itself, so the wait then lasts the full second.
  while (!shared_->live.empty() && std::chrono::steady_clock::now() < deadline) {
    // The lock is let go between looks, because the libpulse thread needs it to run the callbacks
    // that finish the jobs.
    pa_threaded_mainloop_unlock(shared_->loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(shared_->loop);
  }
  // finish() erases the job from `live`, so the loop goes over a copy.
  for (PulseJob* job : std::set<PulseJob*>(shared_->live)) job->finish();
  pa_threaded_mainloop_unlock(shared_->loop);
  // Called after unlocking: it waits for the libpulse thread, which may need the lock to come to
  // its end.
  pa_threaded_mainloop_stop(shared_->loop);
  // Streams may still hold the shared state; this keeps its destructor from stopping the loop a
  // second time.
  shared_->started = false;
}

std::unique_ptr<MicrophoneStream> PulseMicrophoneCapture::open(MicrophoneStreamOptions options,
                                                               MicrophoneStreamEvents events) {
  if (!shared_->ensureStarted()) {
    // Posted rather than called, so a caller on the main thread has its stream object before the
    // failure arrives.
    postToMain([failed = events.failed] {
      if (failed) failed(MicrophoneOpenError::start);
    });
    return std::make_unique<FailedMicrophoneStream>();
  }
  // Held until begin() has returned, so the libpulse thread cannot run a callback on a session
  // that is half set up.
  pa_threaded_mainloop_lock(shared_->loop);
  auto session = std::make_shared<PulseMicSession>(shared_, std::move(options), std::move(events), ++shared_->streams);
  // A failed start still gives the caller an ordinary stream object, and the error comes as the
  // `failed` event.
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
  // begin() has registered the job even when it fails. deliver() posts the empty answer and calls
  // finish(), which takes the job out of `live` again.
  if (!job->begin(openTimeoutSeconds_)) {
    job->sources.clear();
    job->deliver();
  }
  pa_threaded_mainloop_unlock(shared_->loop);
}

}  // namespace parlune
