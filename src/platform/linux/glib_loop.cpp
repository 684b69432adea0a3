#include "platform/linux/glib_loop.h"

#include <glib.h>

#include <cmath>
#include <ctime>

#include "platform/linux/glib_handles.h"

namespace parlune {

TimeSeconds GLibClock::now() const { return static_cast<double>(g_get_real_time()) / 1e6; }

// CLOCK_BOOTTIME: never set, and it counts the time the machine slept, so a
// countdown slept through is seen as such.
Instant GLibClock::monotonic() const {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
    return Instant(Seconds(static_cast<double>(g_get_monotonic_time()) / 1e6));
  return Instant(Seconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9));
}

void GLibClock::block(double seconds) {
  if (seconds > 0) g_usleep(static_cast<gulong>(seconds * 1e6));
}

unsigned addGLibTimeout(double seconds, int (*callback)(void*), void* data, void (*destroy)(void*)) {
  if (seconds < 0) seconds = 0;
  const double whole = std::round(seconds);
  // Whole seconds use GLib's coarser timer, which can group wake-ups: 2.0 goes there, while 0.25
  // becomes a 250 ms timeout.
  if (whole >= 1 && std::fabs(seconds - whole) < 1e-9) {
    return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(whole), callback, data, destroy);
  }
  const auto ms = static_cast<guint>(std::llround(seconds * 1000));
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, callback, data, destroy);
}

namespace {

// Shared between the handle and the GLib source: the source owns one
// reference through its user data, the handle the other. Cancelling removes
// the source; a callback that cancels its own timer is safe because the
// state stays alive until the source is destroyed.
struct TimerState {
  std::function<void()> fire;
  double interval = 0;
  bool repeating = false;
  guint source = 0;
  // Also set when a one-shot timer fires, so valid() is already false inside its callback.
  bool cancelled = false;
};

class GLibTimer : public Timer {
 public:
  explicit GLibTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  // Dropping the handle stops the timer, so the owner must keep it for as long as the timer should
  // run.
  ~GLibTimer() override { cancel(); }
  void cancel() override {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Releases whatever the callback captured now, even if the handle lives on.
    state_->fire = nullptr;
    if (state_->source != 0) {
      g_source_remove(state_->source);
      state_->source = 0;
    }
  }
  bool valid() const override { return !state_->cancelled; }

 private:
  std::shared_ptr<TimerState> state_;
};

void releaseState(void* data) { delete static_cast<std::shared_ptr<TimerState>*>(data); }

void schedule(const std::shared_ptr<TimerState>& state, double seconds);

int fireState(void* data) {
  // A local reference keeps the state alive if the callback destroys the handle and, with it, the
  // source's own reference.
  std::shared_ptr<TimerState> state = *static_cast<std::shared_ptr<TimerState>*>(data);
  if (state->cancelled) return G_SOURCE_REMOVE;
  if (!state->repeating) {
    // Cleared before the callback so that a cancel from inside it does nothing; returning
    // G_SOURCE_REMOVE is what ends this source.
    state->source = 0;
    state->cancelled = true;
    auto fire = std::move(state->fire);
    state->fire = nullptr;
    if (fire) fire();
    return G_SOURCE_REMOVE;
  }
  // A copy, so that the callback may cancel (and clear) its own timer.
  auto fire = state->fire;
  if (fire) fire();
  return state->cancelled ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

int fireFirst(void* data) {
  std::shared_ptr<TimerState> state = *static_cast<std::shared_ptr<TimerState>*>(data);
  if (state->cancelled) return G_SOURCE_REMOVE;
  // This first source ends by its return value, so its id is forgotten before schedule stores the
  // repeating one.
  state->source = 0;
  auto fire = state->fire;
  // The repeating source is added before the callback, so a cancel from
  // inside it removes that one.
  schedule(state, state->interval);
  if (fire) fire();
  return G_SOURCE_REMOVE;
}

void schedule(const std::shared_ptr<TimerState>& state, double seconds) {
  // The source gets its own heap-allocated reference, which releaseState deletes when GLib
  // destroys the source.
  state->source = addGLibTimeout(seconds, fireState, new std::shared_ptr<TimerState>(state), releaseState);
}

int runOnce(void* data) {
  auto* work = static_cast<std::function<void()>*>(data);
  if (*work) (*work)();
  return G_SOURCE_REMOVE;
}

void releaseWork(void* data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::unique_ptr<Timer> GLibTimers::after(double seconds, std::function<void()> fire) {
  auto state = std::make_shared<TimerState>();
  state->fire = std::move(fire);
  schedule(state, seconds);
  return std::make_unique<GLibTimer>(state);
}

std::unique_ptr<Timer> GLibTimers::every(double interval, std::function<void()> fire) {
  auto state = std::make_shared<TimerState>();
  state->fire = std::move(fire);
  state->interval = interval;
  state->repeating = true;
  schedule(state, interval);
  return std::make_unique<GLibTimer>(state);
}

// With first 0.5 and interval 2, the callback runs after about 0.5 s; fireFirst then hands over to
// a source that repeats about every 2 s.
std::unique_ptr<Timer> GLibTimers::every(double first, double interval, std::function<void()> fire) {
  auto state = std::make_shared<TimerState>();
  state->fire = std::move(fire);
  state->interval = interval;
  state->repeating = true;
  state->source = addGLibTimeout(first, fireFirst, new std::shared_ptr<TimerState>(state), releaseState);
  return std::make_unique<GLibTimer>(state);
}

void GLibTimers::post(std::function<void()> work) { postToMainLoop(std::move(work)); }

void GLibTimers::postAfter(double seconds, std::function<void()> work) {
  addGLibTimeout(seconds, runOnce, new std::function<void()>(std::move(work)), releaseWork);
}

}  // namespace parlune
