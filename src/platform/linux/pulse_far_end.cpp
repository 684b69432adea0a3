/*
 * Measures how loud other programs' playback is and reports when the detector sees it start or
 * stop. A session on libpulse's thread learns sinks, clients and playback streams, taps each
 * stream it may hear, and cuts what arrives into timed blocks. The mix puts the blocks of all taps
 * in one time order, and its levels go through one detector. Transitions and failures are posted
 * to the main loop with a weak owner and a generation number, so late messages are dropped.
 * Session state is touched on libpulse's thread or under its loop lock; teardown belongs to the
 * main thread.
 */
#include "platform/linux/pulse_far_end.h"

#include <glib.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <utility>

#include "detection/audio_model.h"
#include "platform/linux/glib_handles.h"

namespace parlune {

// --- Pure parts ------------------------------------------------------------------

bool farEndLeavesOut(const FarEndStreamFacts& stream, int32_t ownPID, const std::optional<std::string>& ownBundle,
                     const ProcessLookup& lookup) {
  const AudioIdentity identity = audioIdentity(stream.properties);
  std::optional<std::string> runningBundle;
  if (!identity.id.empty()) runningBundle = applicationBundle(identity.id);
  std::optional<int32_t> pid;
  if (auto text = propertyText(stream.properties, "application.process.id")) pid = parseProcessID(*text);
  if (!stream.client || !pid) {
    // A server module's stream, or one of unknown process: only its stated
    // identity can make it this application's.
    return farEndExcludes(0, ownPID, runningBundle, AudioResponsible::unreadable(), ownBundle);
  }
  // A process id stated from inside a sandbox can belong to another pid namespace, so it is not
  // looked up among this machine's processes; such a stream is judged by its stated identity, with
  // itself as the responsible one.
  if (!identity.sandboxed && descendsFrom(*pid, ownPID, lookup)) return true;
  AudioResponsible responsible = AudioResponsible::itself();
  if (!identity.sandboxed) {
    const ResponsibleProcess r = findResponsibleProcess(*pid, lookup);
    // Three outcomes: a process that is gone makes responsibility unreadable, an ancestor makes
    // that ancestor's binary responsible, and anything else leaves the process responsible for
    // itself. The ancestor's own lookup can come back empty too, which also counts as unreadable.
    if (r.kind == ResponsibleProcess::Kind::vanished) {
      responsible = AudioResponsible::unreadable();
    } else if (r.kind == ResponsibleProcess::Kind::ancestor) {
      if (auto ancestor = lookup(r.pid)) {
        responsible = AudioResponsible::app(ancestor->binary());
      } else {
        responsible = AudioResponsible::unreadable();
      }
    }
  }
  return farEndExcludes(*pid, ownPID, runningBundle, responsible, ownBundle);
}

void FarEndMix::add(uint32_t stream, double meanSquare, double atMs, double nowMs, std::vector<Level>& out) {
  // A time that is not finite would break the ordering of the whole mix, so the block is dropped.
  // A bad mean square is less serious: it is kept as 0 further down, so that the stream's clock
  // still advances and others need not wait for it.
  if (!std::isfinite(atMs)) return;
  auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.id == stream; });
  if (it == streams_.end()) {
    streams_.push_back(Stream{stream});
    it = std::prev(streams_.end());
  }
  // A stream marked as removed stays in the list while it has blocks pending; a new block under
  // the same id makes it one to wait for again.
  it->gone = false;
  // Each stream's blocks stay in order: a time a little before the last one
  // (the latency reading jitters between buffers) is taken as that time.
  const double at = std::max(atMs, it->newestMs);
  it->pending.push_back(Block{at, std::isfinite(meanSquare) ? meanSquare : 0.0});
  it->newestMs = at;
  ++waiting_;
  release(nowMs, out);
}

void FarEndMix::flush(double nowMs, std::vector<Level>& out) { release(nowMs, out); }

// Only marks the stream, because its pending blocks still belong in the mix. Taking it out of the
// waiting can free blocks of other streams at once, hence the release.
void FarEndMix::remove(uint32_t stream, double nowMs, std::vector<Level>& out) {
  for (auto& s : streams_) {
    if (s.id == stream) s.gone = true;
  }
  release(nowMs, out);
}

std::optional<double> FarEndMix::nextFlush() const {
  if (waiting_ == 0) return std::nullopt;
  std::optional<double> next;
  for (const auto& s : streams_) {
    if (s.gone || !std::isfinite(s.newestMs)) continue;
    // The stream that fell silent first stops being waited for first, so the earliest of these
    // times counts: with newest blocks at 5000 and 5200 ms the answer is 6000.
    const double until = s.newestMs + waitMs;
    if (!next || until < *next) next = until;
  }
  return next;
}

// Decides every block up to the oldest "newest time" among the streams still waited for. With A
// holding 90 and 100 and B holding 95, the limit is 95: 90 and 95 go out, 100 waits for B. When no
// stream is waited for, the limit stays infinite and everything drains.
void FarEndMix::release(double nowMs, std::vector<Level>& out) {
  double until = std::numeric_limits<double>::infinity();
  for (const auto& s : streams_) {
    if (waitedFor(s, nowMs)) until = std::min(until, s.newestMs);
  }
  while (waiting_ > 0) {
    Stream* first = nullptr;
    for (auto& s : streams_) {
      // Each queue is already in time order, so comparing the fronts finds the oldest block of all
      // streams.
      if (!s.pending.empty() && (!first || s.pending.front().atMs < first->pending.front().atMs)) first = &s;
    }
    if (!first || first->pending.front().atMs > until) break;
    first->latest = first->pending.front();
    first->pending.pop_front();
    --waiting_;
    // A block that comes after its time was decided counts at the time
    // reached: what was decided stays decided.
    const double at = std::max(first->latest->atMs, decidedMs_);
    // Keeps the output times from running backwards. If 200 is decided and a block of 150 arrives,
    // it yields a level at 200; its own time stays 150, so it counts as 50 ms old and is within
    // staleMs. A block of 100 would be too old to add to the sum.
    decidedMs_ = at;
    double total = 0;
    for (const auto& s : streams_) {
      if (s.latest && at - s.latest->atMs <= staleMs) total += s.latest->meanSquare;
    }
    // Powers are added before the conversion to dB: two streams of mean square 0.01 give 0.02,
    // about -17 dB. A sum of 0 has no logarithm and becomes minus infinity.
    out.push_back(Level{total > 0 ? 10 * std::log10(total) : -std::numeric_limits<double>::infinity(), at});
  }
  // Once a removed stream's queue is empty it goes, and its latest block leaves the sum with it,
  // even if that block is not yet stale.
  std::erase_if(streams_, [](const Stream& s) { return s.gone && s.pending.empty(); });
}

// --- The session on libpulse's thread -------------------------------------------------

namespace {

constexpr double rescanSeconds = 2.0;
constexpr uint32_t tapRate = 48000;
// 48000 / 400 = 120 samples.
constexpr std::size_t levelBlock = tapRate / 400;  // 2.5 ms

// Nanoseconds on the monotonic clock, which does not jump when the wall clock is set; ages and
// sample times are reckoned on it and turned into epoch time at the end.
std::uint64_t hostNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

double epochNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

AudioProperties propertiesOf(const pa_proplist* p) {
  AudioProperties out;
  if (!p) return out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(p, &state)) {
    // Entries whose value is not text give null here and are skipped.
    if (const char* value = pa_proplist_gets(p, key)) out.emplace(key, value);
  }
  return out;
}

}  // namespace

// One connection and all that hangs on it. The main thread calls begin() and end(); the rest runs
// in libpulse's callbacks, which hold the loop lock. Once `closed` is set, callbacks that still
// come do nothing more.
struct PulseSystemAudioActivity::Session {
  // Set before start, read only afterwards.
  std::weak_ptr<PulseSystemAudioActivity*> owner;
  // Copied into each message to the main loop; the owner ignores messages whose number is no
  // longer its own.
  std::uint64_t generation = 0;
  int32_t ownPID = 0;
  std::optional<std::string> ownBundle;
  PulseClientIdentity identity;

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_time_event* rescan = nullptr;
  bool closed = false;
  bool wasReady = false;
  // Follows taps.size(), so that the count can be read without the loop lock.
  std::atomic<std::size_t> tapped{0};

  struct Tap {
    Session* session = nullptr;
    uint32_t index = 0;  // the sink input
    uint32_t sink = 0;
    pa_stream* stream = nullptr;
    std::uint64_t firstRead = 0;    // host time of the first buffer
    std::uint64_t lastRequest = 0;  // host time of the last timing request
  };
  // By sink input index. The taps are held by pointer because libpulse's callbacks keep the
  // address of each Tap, which must not change when the map does.
  std::map<uint32_t, std::unique_ptr<Tap>> taps;
  std::map<uint32_t, uint32_t> monitors;  // sink index -> its monitor source index
  std::map<uint32_t, AudioProperties> clients;
  FarEndDetector detector;
  FarEndMix mix;
  std::vector<FarEndMix::Level> levels;  // reused between buffers
  pa_time_event* flushTimer = nullptr;
  // The time flushTimer is set for; it means something only while that timer exists.
  double flushAtMs = 0;

  ~Session() {
    if (!loop) return;
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Main thread. False when libpulse cannot even start.
  bool begin() {
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) return false;
    pa_threaded_mainloop_lock(loop);
    context = newPulseContext(pa_threaded_mainloop_get_api(loop), identity, "far end");
    bool ok = context != nullptr;
    if (ok) {
      // The callback is set before connecting so that no state change is missed. A successful
      // connect call only means that connecting has begun; the outcome comes to contextState().
      pa_context_set_state_callback(context, &Session::contextState, this);
      ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    pa_threaded_mainloop_unlock(loop);
    return ok;
  }
  int errorNumber() const { return context ? pa_context_errno(context) : PA_ERR_INTERNAL; }

  // Main thread: everything goes; nothing more is reported.
  void end() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    closeLocked();
    pa_threaded_mainloop_unlock(loop);
    // Stopping waits for libpulse's thread to finish, and that thread needs the lock, so the lock
    // must be given up first. For the same reason end() must not be called from a libpulse
    // callback.
    pa_threaded_mainloop_stop(loop);
  }

  // Call with the loop lock held. The timers are freed while their loop is there, and the streams
  // go before the context they belong to.
  void closeLocked() {
    closed = true;
    if (rescan) {
      pa_threaded_mainloop_get_api(loop)->time_free(rescan);
      rescan = nullptr;
    }
    if (flushTimer) {
      pa_threaded_mainloop_get_api(loop)->time_free(flushTimer);
      flushTimer = nullptr;
    }
    for (auto& [index, tap] : taps) dropStream(*tap);
    taps.clear();
    tapped = 0;
    if (context) {
      // Without its callbacks the context's own disconnect is not taken for a failure.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
  }

  // Reports the first failure only. The taps go at once, but the context and the timers stay until
  // the main thread calls end(), since this may be running inside one of the context's callbacks
  // and cannot wait for its own thread to stop.
  void fail(const std::string& reason, int32_t status) {
    if (closed) return;
    postToMainLoop([owner = owner, generation = generation, reason, status] {
      if (auto self = owner.lock()) (*self)->failed(generation, reason, status);
    });
    closed = true;
    for (auto& [index, tap] : taps) dropStream(*tap);
    taps.clear();
    tapped = 0;
  }

  static void contextState(pa_context* c, void* data) {
    auto* s = static_cast<Session*>(data);
    if (s->closed) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        s->wasReady = true;
        s->ready();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // A connection lost after it was ready also comes here and carries the same reason.
        s->fail("start", pa_context_errno(c));
        break;
      default:
        break;
    }
  }

  void ready() {
    // Subscribing comes before listing: a stream that appears between the two is then announced by
    // an event, whereas the other order could miss it until the next rescan.
    pa_context_set_subscribe_callback(context, &Session::event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_CLIENT);
    if (auto* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    listAll();
    armRescan();
  }

  // Sinks first, then clients, then the playback streams, which need both.
  void listAll() {
    if (auto* op = pa_context_get_sink_info_list(context, &Session::sinkInfo, this)) pa_operation_unref(op);
    if (auto* op = pa_context_get_client_info_list(context, &Session::clientInfo, this)) pa_operation_unref(op);
    if (auto* op = pa_context_get_sink_input_info_list(context, &Session::sinkInputInfo, this)) {
      pa_operation_unref(op);
    }
  }

  void armRescan() {
    // A timer fires once, so each round frees its event and arms the next. `rescan` is cleared
    // right after the free, or closeLocked() would free it a second time. After fail() the round
    // ends at the check for `closed`.
    rescan = pa_context_rttime_new(
        context, pa_rtclock_now() + static_cast<pa_usec_t>(rescanSeconds * 1e6),
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
          auto* s = static_cast<Session*>(data);
          api->time_free(e);
          s->rescan = nullptr;
          if (s->closed || !s->context) return;
          s->listAll();
          s->armRescan();
        },
        this);
  }

  static void event(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
    auto* s = static_cast<Session*>(data);
    if (s->closed) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    switch (facility) {
      case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
          // An event carries only an index. Removal can be handled with that alone; for a new or
          // changed object the details are asked for and arrive in the same callbacks as the
          // listings.
          s->untap(index);
        } else if (auto* op = pa_context_get_sink_input_info(c, index, &Session::sinkInputInfo, s)) {
          pa_operation_unref(op);
        }
        break;
      case PA_SUBSCRIPTION_EVENT_SINK:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
          s->monitors.erase(index);
        } else if (auto* op = pa_context_get_sink_info_by_index(c, index, &Session::sinkInfo, s)) {
          pa_operation_unref(op);
        }
        break;
      case PA_SUBSCRIPTION_EVENT_CLIENT:
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
          s->clients.erase(index);
        } else if (auto* op = pa_context_get_client_info(c, index, &Session::clientInfo, s)) {
          pa_operation_unref(op);
        }
        break;
      default:
        break;
    }
  }

  static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* s = static_cast<Session*>(data);
    if (eol != 0 || !info || s->closed) return;
    s->monitors[info->index] = info->monitor_source;
  }

  static void clientInfo(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* s = static_cast<Session*>(data);
    if (eol != 0 || !info || s->closed) return;
    s->clients[info->index] = propertiesOf(info->proplist);
  }

  static void sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* s = static_cast<Session*>(data);
    if (eol != 0 || !info || s->closed) return;
    s->consider(*info);
  }

  // Runs for every listing and change of a playback stream, so it must give the same result when
  // repeated: a tap that already fits is left alone.
  void consider(const pa_sink_input_info& info) {
    FarEndStreamFacts facts;
    if (info.client != PA_INVALID_INDEX) {
      facts.client = info.client;
      if (auto it = clients.find(info.client); it != clients.end()) facts.properties = it->second;
    }
    // The stream's own properties go over those of its client, so where both state a key the
    // stream's value wins.
    for (auto& [k, v] : propertiesOf(info.proplist)) facts.properties[k] = v;
    ProcessTable table;
    if (farEndLeavesOut(facts, ownPID, ownBundle, table.lookupFunction())) {
      // A stream tapped earlier can turn out to be left out later, for example once its client's
      // properties have arrived.
      untap(info.index);
      return;
    }
    auto existing = taps.find(info.index);
    if (existing != taps.end()) {
      if (existing->second->sink == info.sink && existing->second->stream) return;
      untap(info.index);  // moved to another sink: listen there
    }
    auto monitor = monitors.find(info.sink);
    if (monitor == monitors.end() || monitor->second == PA_INVALID_INDEX) {
      // The sink is not known yet: its listing follows, and the rescan after it.
      return;
    }
    tap(info.index, info.sink, monitor->second);
  }

  void tap(uint32_t index, uint32_t sink, uint32_t monitorSource) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, tapRate, 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "abstract");
    pa_proplist_sets(props, "stream.monitor", "true");
    pa_stream* st = pa_stream_new_with_proplist(context, "Far-end level", &format, nullptr, props);
    pa_proplist_free(props);
    if (!st) return fail("tap_create", pa_context_errno(context));
    auto t = std::make_unique<Tap>();
    t->session = this;
    t->index = index;
    t->sink = sink;
    t->stream = st;
    // Limits the recording to this one sink input instead of everything the sink plays; it has to
    // be set before the stream connects.
    pa_stream_set_monitor_stream(st, index);
    pa_stream_set_read_callback(st, &Session::readable, t.get());
    pa_stream_set_state_callback(st, &Session::tapState, t.get());
    pa_buffer_attr attr;
    // All bits set is libpulse's value for "let the server choose"; only the fragment size is then
    // given: 480 samples of 4 bytes, 1920 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(tapRate / 100 * sizeof(float));  // 10 ms
    // Not monotonic: when a server's timing turns out to have been off, the
    // interpolated clock takes the new reading at once instead of creeping
    // towards it for a second or more (times within a stream are kept in
    // order by the mix).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_NOT_MONOTONIC | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    const std::string device = std::to_string(monitorSource);
    // The device is named by the monitor source's index in decimal. Since the stream may not be
    // moved, a change of sink ends the tap rather than leaving it on the wrong monitor, and
    // tapState() clears it away.
    if (pa_stream_connect_record(st, device.c_str(), &attr, flags) < 0) {
      // Read before the stream is dropped, as later calls on the context can change its error
      // number. fail() then ends the whole session, not just this tap.
      const int status = pa_context_errno(context);
      dropStream(*t);
      return fail("tap_create", status);
    }
    taps[index] = std::move(t);
    tapped = taps.size();
  }

  static void dropStream(Tap& t) {
    if (!t.stream) return;
    // With the callbacks gone first, the disconnect cannot lead back through tapState() into
    // untap() while a caller is walking or changing `taps`. The null stream at the end makes a
    // second call do nothing.
    pa_stream_set_read_callback(t.stream, nullptr, nullptr);
    pa_stream_set_state_callback(t.stream, nullptr, nullptr);
    if (pa_stream_get_state(t.stream) == PA_STREAM_READY || pa_stream_get_state(t.stream) == PA_STREAM_CREATING) {
      pa_stream_disconnect(t.stream);
    }
    pa_stream_unref(t.stream);
    t.stream = nullptr;
  }

  void untap(uint32_t index) {
    auto it = taps.find(index);
    if (it == taps.end()) return;
    dropStream(*it->second);
    taps.erase(it);
    tapped = taps.size();
    // Blocks of other streams may have been waiting for this one; they are released here and
    // decide() passes them on.
    mix.remove(index, epochNow() * 1000, levels);
    decide();
  }

  static void tapState(pa_stream* st, void* data) {
    auto* t = static_cast<Tap*>(data);
    const auto state = pa_stream_get_state(st);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The stream it listened to ended (or moved away): the tap goes, and
    // the next event or rescan builds a new one where that stream plays now.
    t->session->untap(t->index);
  }

  static void readable(pa_stream* st, size_t, void* data) {
    auto* t = static_cast<Tap*>(data);
    Session* s = t->session;
    // The first unread sample was rendered `latency` ago.
    pa_usec_t latency = 0;
    int negative = 0;
    // Until timing is known the call fails, and the samples are then taken as rendered just now.
    if (pa_stream_get_latency(st, &latency, &negative) < 0) latency = 0;
    const std::uint64_t now = hostNow();
    const double epoch = epochNow();
    const double nowMs = epoch * 1000;
    const double offset = hostEpochOffset(epoch, now, linuxHostTimebase.numer, linuxHostTimebase.denom);
    // libpulse gives the size and the sign of the latency separately. A latency of 20000
    // microseconds puts the first sample 20,000,000 ns before `now`; a negative one puts it after.
    const std::int64_t lag = negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency);
    std::int64_t firstNs = static_cast<std::int64_t>(now) - lag * 1000;
    // The first timing a server gives a new monitor stream can be the
    // sink's latency from before the stream began (PulseAudio gave 0.7 s for
    // a sink that had just woken): for the stream's first two seconds, fresh
    // timing is asked for every 20 ms instead of waiting for the automatic
    // updates, which start slow.
    if (t->firstRead == 0) t->firstRead = now;
    if (now - t->firstRead < 2000000000ull && now - t->lastRequest >= 20000000ull) {
      t->lastRequest = now;
      if (auto* op = pa_stream_update_timing_info(st, nullptr, nullptr)) pa_operation_unref(op);
    }
    while (pa_stream_readable_size(st) > 0) {
      const void* bytes = nullptr;
      size_t n = 0;
      // Length 0 means that nothing is there to read, and then nothing may be dropped. Null data
      // with a length is a hole in the recording: it counts as silence below, keeps the clock
      // moving, and must be dropped like real data.
      if (pa_stream_peek(st, &bytes, &n) < 0 || n == 0) break;
      const std::size_t count = n / sizeof(float);
      const auto* samples = static_cast<const float*>(bytes);
      // Levels of short blocks, so that a sound is placed within a few
      // milliseconds of where it starts in the buffer.
      for (std::size_t at = 0; at < count; at += levelBlock) {
        const std::size_t length = std::min(levelBlock, count - at);
        const double sum = samples ? sumOfSquares(samples + at, length) : 0.0;
        const double atMs = hostTimeToEpochMs(static_cast<std::uint64_t>(std::max<std::int64_t>(firstNs, 0)),
                                              linuxHostTimebase.numer, linuxHostTimebase.denom, offset);
        // Moves on by the block's own length: 120 samples are 2,500,000 ns. The last block of a
        // buffer may be shorter, which is why its mean is also taken over `length`.
        firstNs += static_cast<std::int64_t>(static_cast<double>(length) * 1e9 / tapRate);
        s->feed(t->index, sum / static_cast<double>(length), atMs, nowMs);
      }
      pa_stream_drop(st);
    }
    s->decide();
  }

  void feed(uint32_t stream, double meanSquare, double atMs, double nowMs) {
    if (closed) return;
    mix.add(stream, meanSquare, atMs, nowMs, levels);
  }

  // The levels the mix decided go through the detector in time order; what
  // still waits for a late stream gets a flush at the time the mix stops
  // waiting for it.
  void decide() {
    for (const auto& level : levels) {
      if (closed) break;
      const std::optional<FarEndTransition> change = detector.feed(level.db, level.atMs);
      if (!change) continue;
      // The message holds copies, not the session, which may be gone when it runs on the main
      // loop.
      postToMainLoop([owner = owner, generation = generation, transition = *change] {
        if (auto self = owner.lock()) (*self)->changed(generation, transition);
      });
    }
    levels.clear();
    if (closed || !context) return;
    const std::optional<double> next = mix.nextFlush();
    // A timer set for an earlier time stays, because its flush comes back here and sets the next
    // one. Only an earlier need moves it.
    if (!next || (flushTimer && flushAtMs <= *next)) return;
    flushAtMs = *next;
    // The extra millisecond matters: a stream exactly waitMs behind is still waited for, so a
    // flush on the dot would release nothing.
    const double inMs = std::max(0.0, *next - epochNow() * 1000) + 1;
    const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(inMs * 1000);
    if (flushTimer) {
      pa_context_rttime_restart(context, flushTimer, at);
      return;
    }
    flushTimer = pa_context_rttime_new(
        context, at,
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
          auto* s = static_cast<Session*>(data);
          api->time_free(e);
          s->flushTimer = nullptr;
          if (s->closed) return;
          s->mix.flush(epochNow() * 1000, s->levels);
          s->decide();
        },
        this);
  }
};

// --- The object on the main thread ---------------------------------------------------

PulseSystemAudioActivity::PulseSystemAudioActivity(std::optional<std::string> ownBundle, PulseClientIdentity identity,
                                                   int32_t ownPID)
    : ownBundle_(std::move(ownBundle)),
      identity_(std::move(identity)),
      ownPID_(ownPID > 0 ? ownPID : static_cast<int32_t>(::getpid())),
      self_(std::make_shared<PulseSystemAudioActivity*>(this)) {}

PulseSystemAudioActivity::~PulseSystemAudioActivity() {
  // Messages already queued find their owner gone from here on, before the session is torn down.
  self_.reset();
  teardown();
}

bool PulseSystemAudioActivity::start() {
  if (running_) return true;
  // Anything still queued from an earlier session now carries an old number.
  ++generation_;
  current_.reset();
  auto session = std::make_shared<Session>();
  session->owner = self_;
  session->generation = generation_;
  session->ownPID = ownPID_;
  session->ownBundle = ownBundle_;
  session->identity = identity_;
  if (!session->begin()) {
    // Read before end(), which gives up the context; after that the number would be
    // PA_ERR_INTERNAL whatever the cause.
    const int32_t status = session->errorNumber();
    session->end();
    // Posted rather than called, so that onUnavailable does not run inside start(). A stop() or
    // another start() in between changes the generation and cancels it.
    postToMainLoop([owner = std::weak_ptr<PulseSystemAudioActivity*>(self_), generation = generation_, status] {
      if (auto self = owner.lock(); self && (*self)->generation_ == generation && (*self)->onUnavailable) {
        (*self)->onUnavailable("start", status);
      }
    });
    return false;
  }
  session_ = std::move(session);
  running_ = true;
  // True says only that connecting has begun; a server that cannot be reached is reported later
  // through failed().
  return true;
}

void PulseSystemAudioActivity::stop() {
  ++generation_;
  running_ = false;
  current_.reset();
  teardown();
}

void PulseSystemAudioActivity::teardown() {
  if (!session_) return;
  // When end() returns, libpulse's thread has stopped, so no callback can reach the session while
  // it is destroyed.
  session_->end();
  session_.reset();
}

std::size_t PulseSystemAudioActivity::tappedStreams() const { return session_ ? session_->tapped.load() : 0; }

void PulseSystemAudioActivity::failed(std::uint64_t generation, const std::string& reason, int32_t status) {
  // Drops messages of a session that was stopped or replaced, or whose start() did not succeed.
  if (generation != generation_ || !running_) return;
  ++generation_;
  running_ = false;
  current_.reset();
  teardown();
  // Called last, with everything already reset, so that the handler can call start() again.
  if (onUnavailable) onUnavailable(reason, status);
}

void PulseSystemAudioActivity::changed(std::uint64_t generation, FarEndTransition transition) {
  if (generation != generation_ || !running_) return;
  // Stored before the handler runs, so that current() already agrees with what it is told.
  current_ = transition;
  if (onChange) onChange(transition.active, transition.at);
}

}  // namespace parlune
