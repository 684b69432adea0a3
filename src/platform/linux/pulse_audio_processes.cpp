/*
 * Turns a PulseAudio server's lists of sources, clients and streams into facts about which
 * processes record or play and which app each speaks for. readProcesses() gets the lists from
 * Connection, has buildProcessFacts() fold them by process and consult /proc through one
 * ProcessTable, then reports the processes of active apps and keeps stream names for
 * runningAppName(). Connection works with a libpulse thread, so its context and list state are
 * used under that loop's lock, while its announcements cross over to the main loop.
 * readPulseServerLists() makes a single reading on a private connection that it drives itself.
 */
#include "platform/linux/pulse_audio_processes.h"

#include <glib.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/glib_handles.h"

namespace parlune {

namespace {

using Clock = std::chrono::steady_clock;
using ListsResult = Result<PulseServerLists, MicrophoneActivityError>;

AudioProperties propertiesOf(const pa_proplist* p) {
  AudioProperties out;
  if (!p) return out;
  void* state = nullptr;
  // The iterator keeps its place in state, which has to start out null.
  while (const char* key = pa_proplist_iterate(p, &state)) {
    // Only string values; binary values read as absent.
    if (const char* value = pa_proplist_gets(p, key)) out.emplace(key, value);
  }
  return out;
}

// PulseAudio marks a missing link, such as a stream without a client, with PA_INVALID_INDEX.
// Making it an empty optional keeps it from being looked up as a real index.
std::optional<uint32_t> indexOf(uint32_t i) {
  if (i == PA_INVALID_INDEX) return std::nullopt;
  return i;
}

// One connection with its own main loop, driven synchronously.
class PulseSession {
 public:
  // The deadline is fixed here, so connecting and listing share one allowance: of 2 seconds, a
  // connect that takes 1.5 leaves 0.5 for the lists.
  explicit PulseSession(double timeoutSeconds)
      : deadline_(Clock::now() +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds))) {}
  ~PulseSession() {
    // The context uses the loop's API, so it is let go before the loop is freed.
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  bool connect() {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Parlune Desktop");
    if (!context_) return false;
    // With NOAUTOSPAWN a reading does not start a server; when none runs, that is a failure.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // A failed or terminated context ends the wait as well, or a refused connection would use up
    // the whole deadline. The state is therefore read again afterwards to tell success from
    // failure.
    bool ok = iterateUntil([this] {
      auto s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    return ok && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Issues every list request at once and waits for all of them.
  bool list(PulseServerLists& lists) {
    lists_ = &lists;
    auto track = [this](pa_operation* op) {
      if (!op) {
        failed_ = true;
        return;
      }
      // Only our reference to the operation is dropped; the request itself goes on, and step()
      // counts it down when its list ends.
      ++pending_;
      pa_operation_unref(op);
    };
    track(pa_context_get_source_info_list(context_, &PulseSession::onSource, this));
    track(pa_context_get_client_info_list(context_, &PulseSession::onClient, this));
    track(pa_context_get_source_output_info_list(context_, &PulseSession::onSourceOutput, this));
    track(pa_context_get_sink_input_info_list(context_, &PulseSession::onSinkInput, this));
    if (failed_) return false;
    bool ok = iterateUntil(
        [this] { return pending_ == 0 || failed_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
    return ok && !failed_ && pending_ == 0;
  }

 private:
  bool iterateUntil(const std::function<bool()>& done) {
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      // The timeout is an int in microseconds, so the time left is capped at INT_MAX, a little
      // under 36 minutes. A longer wait just takes another turn of the loop.
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Returns true when the item is to be read.
  bool step(int eol) {
    // libpulse calls a list callback with eol 0 for each item and then once more, with a positive
    // value at the end of the list or a negative one on error. Four requests thus bring pending_
    // from 4 back to 0.
    if (eol < 0) failed_ = true;
    if (eol != 0) --pending_;
    return eol == 0;
  }

  static void onSource(pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    // Either sign is enough to make a source a monitor: it names the sink it listens to, or its
    // device class says so.
    bool monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    if (const char* cls = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_CLASS); cls && std::string(cls) == "monitor") {
      monitor = true;
    }
    self->lists_->sources[i->index] = monitor;
  }
  static void onClient(pa_context*, const pa_client_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->clients[i->index] = propertiesOf(i->proplist);
  }
  static void onSourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->recording.push_back(PulseStream{i->index, indexOf(i->client), i->corked != 0, indexOf(i->source),
                                                  i->resample_method ? i->resample_method : "",
                                                  propertiesOf(i->proplist)});
  }
  static void onSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    auto* self = static_cast<PulseSession*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->playback.push_back(
        PulseStream{i->index, indexOf(i->client), i->corked != 0, std::nullopt, "", propertiesOf(i->proplist)});
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  PulseServerLists* lists_ = nullptr;
  int pending_ = 0;
  bool failed_ = false;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// The reader's connection for the application's life, on a libpulse thread
// of its own. Readings (on the main thread) send their list requests on it
// and wait for the answers; a connection that fails or goes away is made
// again after a back-off, and readings meanwhile give code 1. New recording
// streams are announced to the main loop.
class PulseAudioProcessList::Connection {
 public:
  Connection(double timeoutSeconds, PulseClientIdentity identity)
      : timeoutSeconds_(timeoutSeconds), identity_(std::move(identity)) {}
  ~Connection() {
    // The order matters. Resetting alive_ first makes a post still queued for the main loop find
    // nothing, and the timer must not fire on a destroyed object. The context is dropped under the
    // lock, but the thread is stopped without it, since stopping waits for a thread that may need
    // that lock. Only then can the loop be freed.
    alive_.reset();
    if (announce_) g_source_remove(announce_);
    if (!loop_) return;
    if (started_) {
      pa_threaded_mainloop_lock(loop_);
      drop();
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs on the main loop, from the timer set in settleThenAnnounce(), without the libpulse lock.
  std::function<void()> onNewRecording;

  // Gives code 1 when no connection is ready, the stored lists when nothing has changed, and
  // otherwise the result of four new requests, with code 2 if they do not all complete. One
  // deadline covers both the wait for the connection and the wait for the lists. The caller is
  // blocked meanwhile; the lock is released only inside waitUntil() and before returning.
  ListsResult read() {
    if (!ensureStarted()) return ListsResult::failure(MicrophoneActivityError{1});
    pa_threaded_mainloop_lock(loop_);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds_));
    // Until retryAt_ has passed, a reading without a context fails at once instead of waiting for
    // a server that was just found to be away.
    if (!context_ && retryAt_ <= Clock::now()) connect();
    // A connection being made is waited for, within the reading's time.
    while (context_ && !ready_ && !failedNow() && waitUntil(deadline)) {
    }
    // A context that failed during the wait is dropped here too. The call that loseLater() may
    // have queued for it then finds it gone and does nothing.
    if (!context_ || !ready_) {
      if (context_ && !ready_) lose();  // never answered within the time: start again later
      pa_threaded_mainloop_unlock(loop_);
      return ListsResult::failure(MicrophoneActivityError{1});
    }
    // Nothing the lists hold changed since the last reading: the server
    // announces every change on the subscription, so that reading stands.
    if (cached_ && !changed_) {
      // Copied while the lock is held, because once it is released drop() may clear cached_ on the
      // libpulse thread.
      PulseServerLists same = *cached_;
      pa_threaded_mainloop_unlock(loop_);
      return same;
    }
    // A change announced while this reading runs is read the next time.
    changed_ = false;
    PulseServerLists lists;
    // A set lists_ marks a reading in progress: step() lets items through only then, and
    // contextState() leaves a failed context for a reading to drop. It points to a local variable,
    // so it must be cleared before this function returns.
    lists_ = &lists;
    pending_ = 0;
    listFailed_ = false;
    auto track = [this](pa_operation* op) {
      if (!op) {
        listFailed_ = true;
        return;
      }
      ++pending_;
      pa_operation_unref(op);
    };
    // Answers are handled on the libpulse thread, which needs the lock held here, so no list can
    // finish before pending_ has counted all four requests.
    track(pa_context_get_source_info_list(context_, &Connection::onSource, this));
    track(pa_context_get_client_info_list(context_, &Connection::onClient, this));
    track(pa_context_get_source_output_info_list(context_, &Connection::onSourceOutput, this));
    track(pa_context_get_sink_input_info_list(context_, &Connection::onSinkInput, this));
    bool inTime = true;
    // waitUntil() is reached only while lists are still awaited, so inTime turns false only when
    // the deadline passes during that wait. This separates a silent server from a request that
    // failed.
    while (pending_ > 0 && !listFailed_ && ready_ && (inTime = waitUntil(deadline))) {
    }
    // This looks at what has arrived and not at inTime, so a last list that comes in just as the
    // deadline passes still counts.
    const bool ok = pending_ == 0 && !listFailed_ && ready_;
    lists_ = nullptr;
    if (ok) {
      cached_ = lists;
    } else {
      // A partial reading is not kept. With nothing stored, the next call asks the server again
      // whatever changed_ says.
      cached_.reset();
    }
    // A request that merely failed keeps the connection. If the context itself failed, ready_ is
    // already false, and the next reading finds the context in that state, drops it and starts the
    // back-off.
    if (!ok && ready_ && !inTime) {
      // A server that stopped answering: this connection is of no more use.
      lose();
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) return ListsResult::failure(MicrophoneActivityError{2});
    return lists;
  }

 private:
  // The thread is started by the first reading, not by the constructor. If the start fails,
  // started_ stays false and the next reading tries again with the same loop.
  bool ensureStarted() {
    if (started_) return true;
    if (!loop_) loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
    started_ = true;
    return true;
  }

  // Lock held: waits for a signal or the deadline; false once it has passed.
  bool waitUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    // Time events take a wall-clock timeval, so the rest of the steady-clock deadline is added to
    // the present time: with 300 ms left, that is now plus 300,000 microseconds.
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(left));
    pa_time_event* wake = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
        },
        loop_);
    // This wait has no timeout of its own, which is why the time event signals it. It gives up the
    // lock while it sleeps and can wake for other reasons than the one hoped for, so callers test
    // their conditions again in a loop.
    pa_threaded_mainloop_wait(loop_);
    if (wake) api->time_free(wake);
    return Clock::now() < deadline;
  }

  bool failedNow() const { return context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

  // Lock held.
  void connect() {
    context_ = newPulseContext(pa_threaded_mainloop_get_api(loop_), identity_, "audio reader");
    // Even with no context to drop, lose() sets the back-off, so a failing setup is not repeated
    // at every reading.
    if (!context_) return lose();
    // Both callbacks are in place before the connection starts, so that no change of state goes
    // unnoticed.
    pa_context_set_state_callback(context_, &Connection::contextState, this);
    pa_context_set_subscribe_callback(context_, &Connection::event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lose();
  }

  void drop() {
    ready_ = false;
    // Changes made while there is no subscription are not announced, so stored lists cannot be
    // relied on across connections.
    cached_.reset();
    if (!context_) return;
    // With the callbacks cleared first, the disconnect does not report a terminated context to
    // contextState() while that context is already being let go.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // The connection failed or went away: the next one is tried after a
  // back-off that grows while the server stays away.
  void lose() {
    drop();
    // The present value is used before it is doubled, so repeated failures wait 0.5, 1, 2, 4, 8,
    // 16 and then 30 seconds each. A connection that becomes ready sets it back to 0.5.
    retryAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(backoff_));
    backoff_ = std::min(backoff_ * 2, maxBackoffSeconds);
    // Wakes a reading that still waits on the context just dropped.
    pa_threaded_mainloop_signal(loop_, 0);
  }

  static void contextState(pa_context* c, void* data) {
    auto* self = static_cast<Connection*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        self->ready_ = true;
        self->backoff_ = firstBackoffSeconds;
        // Every change to what a reading lists (the first reading after the
        // connection is made asks the server in any case).
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SOURCE);
        if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr)) {
          pa_operation_unref(op);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // Only flagged here; the reading (or the next one) lets it go.
        self->ready_ = false;
        // Ends the wait of a reading whose answers will no longer come; read() clears the flag
        // before it sends new requests.
        self->listFailed_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (!self->lists_) self->loseLater();
        break;
      default:
        break;
    }
  }

  // Outside a reading the context must not be freed inside its own callback:
  // the drop waits for the next turn of the libpulse thread.
  void loseLater() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_mainloop_api_once(
        api,
        [](pa_mainloop_api*, void* data) {
          auto* self = static_cast<Connection*>(data);
          // The state is checked again because a reading may have dropped this context, or begun a
          // new one, before this turn came.
          if (self->context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_))) self->lose();
        },
        this);
  }

  static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
    auto* self = static_cast<Connection*>(data);
    // Set for every event, removals and changes included, so that the next reading asks the
    // server. Only a new recording stream goes on to be announced.
    self->changed_ = true;
    // The event type packs what the event concerns and what happened to it into one number, so
    // each part is masked out before it is compared.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) {
      return;
    }
    self->announceNewRecording();
  }

  // Several streams that appear together make one announcement, a moment
  // after the first: a new stream is linked to its source (and uncorked)
  // shortly after the server announces it.
  void announceNewRecording() {
    // exchange() returns the old value: the first event gets false and posts, and later ones get
    // true and stop here until the timer clears the flag. It is atomic because this runs on the
    // libpulse side and the timer on the main loop.
    if (announcing_.exchange(true)) return;
    // Only a weak pointer travels with the post, so one that runs after the destructor has reset
    // alive_ does nothing.
    postToMainLoop([alive = std::weak_ptr<Connection*>(alive_)] {
      auto self = alive.lock();
      if (!self) return;
      (*self)->settleThenAnnounce();
    });
  }
  void settleThenAnnounce() {
    if (announce_) return;
    // The delay counts from the first stream and is not extended by later ones: streams at 0, 40
    // and 100 ms give one call about 150 ms after the first was posted.
    announce_ = g_timeout_add(
        newRecordingSettleMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Connection*>(data);
          // Both marks are cleared before the callback, so a stream that appears while it runs
          // gets an announcement of its own. The id must be forgotten as well, since the timer
          // ends on return and the destructor would otherwise try to remove it.
          self->announce_ = 0;
          self->announcing_ = false;
          if (self->onNewRecording) self->onNewRecording();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Returns true when the item is to be read.
  bool step(int eol) {
    if (eol < 0) listFailed_ = true;
    if (eol != 0) {
      --pending_;
      // The waiting reading wakes once, when every list is in (or one failed).
      if (pending_ == 0 || eol < 0) pa_threaded_mainloop_signal(loop_, 0);
    }
    // Items that arrive when no reading is in progress are passed over, since there is no list to
    // put them in.
    return eol == 0 && lists_;
  }
  static void onSource(pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* self = static_cast<Connection*>(u);
    if (!self->step(eol) || !i) return;
    bool monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    if (const char* cls = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_CLASS); cls && std::string(cls) == "monitor") {
      monitor = true;
    }
    self->lists_->sources[i->index] = monitor;
  }
  static void onClient(pa_context*, const pa_client_info* i, int eol, void* u) {
    auto* self = static_cast<Connection*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->clients[i->index] = propertiesOf(i->proplist);
  }
  static void onSourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* u) {
    auto* self = static_cast<Connection*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->recording.push_back(PulseStream{i->index, indexOf(i->client), i->corked != 0, indexOf(i->source),
                                                  i->resample_method ? i->resample_method : "",
                                                  propertiesOf(i->proplist)});
  }
  static void onSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    auto* self = static_cast<Connection*>(u);
    if (!self->step(eol) || !i) return;
    self->lists_->playback.push_back(
        PulseStream{i->index, indexOf(i->client), i->corked != 0, std::nullopt, "", propertiesOf(i->proplist)});
  }

  static constexpr double firstBackoffSeconds = 0.5;
  static constexpr double maxBackoffSeconds = 30.0;
  static constexpr guint newRecordingSettleMs = 150;

  double timeoutSeconds_;
  PulseClientIdentity identity_;
  pa_threaded_mainloop* loop_ = nullptr;
  bool started_ = false;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  double backoff_ = firstBackoffSeconds;
  Clock::time_point retryAt_{};
  PulseServerLists* lists_ = nullptr;
  int pending_ = 0;
  bool listFailed_ = false;
  // The last complete reading and whether the server announced a change
  // since it was asked for; both under the loop's lock.
  std::optional<PulseServerLists> cached_;
  bool changed_ = true;
  std::atomic<bool> announcing_{false};
  guint announce_ = 0;  // main thread
  // Holds only the address and does not own the Connection. It is shared so that weak pointers can
  // tell whether the object still exists.
  std::shared_ptr<Connection*> alive_ = std::make_shared<Connection*>(this);
};

// Connects anew for this one call and blocks until the lists are in or the time is up. Code 1
// means that no connection was made, code 2 that the lists were not complete.
ListsResult readPulseServerLists(double timeoutSeconds) {
  PulseSession session(timeoutSeconds);
  if (!session.connect()) return ListsResult::failure(MicrophoneActivityError{1});
  PulseServerLists lists;
  if (!session.list(lists)) return ListsResult::failure(MicrophoneActivityError{2});
  return lists;
}

// Makes one entry for each process with streams and settles which app it speaks for. If
// appProcesses is given, it receives one value per returned entry, in the same order: the process
// whose end is the app's end, or 0 where none is known. It has to be empty on entry for the two to
// line up.
std::vector<AudioProcessFacts> buildProcessFacts(const PulseServerLists& lists, int32_t ownPID,
                                                 const ProcessLookup& lookup,
                                                 const std::optional<std::string>& machineID,
                                                 std::vector<int32_t>* appProcesses) {
  // The first client of each process, to name an ancestor app that is itself
  // connected to the server.
  std::map<int32_t, const AudioProperties*> clientOfPID;
  for (const auto& [index, props] : lists.clients) {
    if (auto text = propertyText(props, "application.process.id")) {
      // emplace() leaves an existing entry alone, so a second client of the same process changes
      // nothing. The pointers refer into lists, which must stay unchanged while the map is used.
      if (auto pid = parseProcessID(*text)) clientOfPID.emplace(*pid, &props);
    }
  }

  std::vector<AudioProcessFacts> out;
  for (const StreamProcess& p : foldStreamsByProcess(lists)) {
    // An entry is left out only when both directions are known to be off. If either is unknown,
    // the entry stays and carries that doubt to the caller.
    if (p.input.known() == std::optional<bool>(false) && p.output.known() == std::optional<bool>(false)) continue;
    AudioProcessFacts f;
    int32_t appProcess = 0;
    f.input = p.input;
    f.output = p.output;
    std::string identity = p.identity.id;
    // A stream counts as local unless both machine ids are known and differ, so a missing id on
    // either side leads to the /proc lookup.
    const bool local = !(machineID && p.machineID && *p.machineID != *machineID);

    if (auto pid = p.pid.known()) {
      f.pid = AudioRead<int32_t>::value(*pid);
      if (p.identity.sandboxed || !local) {
        // A sandbox is one app, whatever runs inside it, and its process ids
        // (like those of another machine) are not this system's.
        f.responsible = AudioResponsible::itself();
      } else {
        auto info = lookup(*pid);
        if (!info) {
          f.pid = AudioRead<int32_t>::gone();  // ended while being read; its streams are going too
        } else {
          if (descendsFrom(*pid, ownPID, lookup)) continue;  // this application or one of its children
          // An identity stated in the properties comes first; the executable's name stands in only
          // when there is none.
          if (identity.empty()) identity = info->binary();
          auto r = findResponsibleProcess(*pid, lookup);
          switch (r.kind) {
            case ResponsibleProcess::Kind::itself:
              f.responsible = AudioResponsible::itself();
              appProcess = *pid;
              break;
            case ResponsibleProcess::Kind::vanished:
              // With part of the parent chain gone, the app cannot be told. appProcess stays 0, so
              // readProcesses() reports no process for this entry.
              f.responsible = AudioResponsible::unreadable();
              break;
            case ResponsibleProcess::Kind::ancestor: {
              AudioIdentity ancestorIdentity;
              std::optional<std::string> ancestorName;
              // An ancestor that is itself a client of the server can state its own identity and
              // name, which are preferred to its executable's name.
              if (auto it = clientOfPID.find(r.pid); it != clientOfPID.end()) {
                ancestorIdentity = audioIdentity(*it->second);
                ancestorName = applicationNameText(*it->second);
              }
              auto ancestor = lookup(r.pid);
              if (ancestor) appProcess = r.pid;  // the helpers' app ends when this process does
              // The first case that fits decides. For WebKitWebProcess started by an app "mail"
              // that has no client of its own, the binaries differ and the result is app "mail";
              // if "mail" is a client with an identity, that identity is used instead.
              if (!ancestorIdentity.id.empty()) {
                f.responsible = AudioResponsible::app(ancestorIdentity.id);
                f.responsibleName = ancestorName;
              } else if (!ancestor) {
                f.responsible = AudioResponsible::unreadable();
              } else if (ancestor->binary() == info->binary()) {
                // A helper of the same executable already states its app's identity.
                f.responsible = AudioResponsible::itself();
              } else {
                f.responsible = AudioResponsible::app(ancestor->binary());
              }
              break;
            }
          }
        }
      }
    } else {
      // Without a process id there is no parent chain to walk. A sandboxed stream still speaks for
      // itself, as its sandbox is the app.
      f.pid = AudioRead<int32_t>::failed();
      f.responsible = p.identity.sandboxed ? AudioResponsible::itself() : AudioResponsible::unreadable();
    }

    if (!identity.empty()) {
      f.runningBundle = identity;
      f.audioBundle = AudioRead<std::string>::value(identity);
    } else {
      // Nothing named this process: its properties gave no identity, and no local process could
      // supply a binary name.
      f.audioBundle = AudioRead<std::string>::failed();
    }
    f.runningName = p.name;
    out.push_back(std::move(f));
    // Pushed right beside the entry, also when it is 0, to keep both lists in step.
    if (appProcesses) appProcesses->push_back(appProcess);
  }
  return out;
}

// Takes the first line of the first file where that line is not blank. With no id found,
// buildProcessFacts() treats every stream as local.
std::optional<std::string> localMachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id)) {
      id = trimmed(id);
      if (!id.empty()) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktopFileName(const std::string& appID) {
  // The id becomes part of a file name below, so anything else is turned away before a folder is
  // searched.
  if (!isDesktopFileID(appID)) return std::nullopt;
  // The data folders as the environment names them now, user folder first.
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    dirs.push_back(std::string(home) + "/applications");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.push_back(std::string(h) + "/.local/share/applications");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  std::string list = system && *system ? system : "/usr/local/share:/usr/share";
  // Splits at the colons and skips empty parts: "/a::/b" gives /a/applications and
  // /b/applications. The last part sets end to the size, 6, so start becomes 7 and the loop stops.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.push_back(list.substr(start, end - start) + "/applications");
    start = end + 1;
  }
  // These pointers refer to the strings in dirs, so dirs must not change from here on. GLib finds
  // the end of the list by the closing null.
  std::vector<const gchar*> search;
  for (const auto& d : dirs) search.push_back(d.c_str());
  search.push_back(nullptr);

  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
  const std::string name = appID + ".desktop";
  if (!g_key_file_load_from_dirs(file.get(), name.c_str(), search.data(), nullptr, G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  gchar* display =
      g_key_file_get_locale_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr);
  if (!display) return std::nullopt;
  // A name from a file goes through propertyText() so that it meets the same rules as a stream
  // property; the result can be empty.
  AudioProperties probe{{"name", display}};
  g_free(display);
  return propertyText(probe, "name");
}

PulseAudioProcessList::PulseAudioProcessList(double timeoutSeconds, PulseClientIdentity identity)
    : connection_(std::make_unique<Connection>(timeoutSeconds, std::move(identity))), machineID_(localMachineID()) {
  // The member is looked up at the time of the call, so the owner may set or replace its
  // onNewRecording after construction.
  connection_->onNewRecording = [this] {
    if (onNewRecording) onNewRecording();
  };
}
// Defaulted here, where Connection is a complete type, so that the member holding it can destroy
// it.
PulseAudioProcessList::~PulseAudioProcessList() = default;

Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> PulseAudioProcessList::readProcesses() {
  using R = Result<std::vector<AudioProcessFacts>, MicrophoneActivityError>;
  auto lists = connection_->read();
  if (!lists) return R::failure(lists.error());
  // The table lasts for this call only, so processes are looked up afresh even when the connection
  // answers from its stored lists.
  ProcessTable table;
  std::vector<int32_t> appProcesses;
  auto facts = buildProcessFacts(lists.value(), ownProcessID(), table.lookupFunction(), machineID_, &appProcesses);
  if (onAppProcess) {
    for (std::size_t i = 0; i < facts.size() && i < appProcesses.size(); ++i) {
      const AudioProcessFacts& f = facts[i];
      // 0 marks an entry with no local process to watch, such as a sandboxed one or one whose
      // ancestor has exited.
      if (appProcesses[i] <= 0) continue;
      auto reading =
          classifyAudioObject(f.input, f.output, f.pid, ownProcessID(), f.runningBundle, f.audioBundle, f.responsible);
      if (reading && reading->app && reading->active()) onAppProcess(appProcesses[i], *reading->app);
    }
  }
  // Rebuilt after each successful reading, so apps whose streams are gone lose their names here,
  // while a failed reading has returned earlier and keeps the old ones. With several named entries
  // for one app, the first name stays.
  streamNames_.clear();
  for (const auto& f : facts) {
    if (f.runningBundle && f.runningName) streamNames_.emplace(*f.runningBundle, *f.runningName);
  }
  return facts;
}

int32_t PulseAudioProcessList::ownProcessID() const { return static_cast<int32_t>(getpid()); }

std::optional<std::string> PulseAudioProcessList::runningAppName(const std::string& appID) const {
  // The desktop file is read at each call and comes first; the name seen in the last successful
  // reading serves apps that have no such file.
  if (auto name = desktopFileName(appID)) return name;
  if (auto it = streamNames_.find(appID); it != streamNames_.end()) return it->second;
  return std::nullopt;
}

}  // namespace parlune
