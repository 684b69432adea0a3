/*
 * Runs callbacks on a virtual clock from one heap ordered by due time. Every scheduling call ends
 * in push, and runUntil pops entries, moves the clock to them and calls them. Cancelling only
 * marks an entry, which stays in the heap until it is popped or the heap is cleared. The trace
 * stamps its entries from the monotonic side of that clock and writes them out as JSON lines.
 */
#include "platform/sim/sim_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace parlune {

struct SimLoop::Entry {
  double first = 0;     // absolute time of the first firing
  double interval = 0;  // 0 for one-shot
  long long count = 0;  // firings so far
  // The heap's sort key, so it may change only while the entry is out of the heap.
  double due = 0;
  int priority = 1;
  std::uint64_t seq = 0;
  bool cancelled = false;
  bool held = false;  // a Timer handle owns it
  std::shared_ptr<std::function<void()>> fire;
};

// Shares the entry with the heap, so either side may let go first. Destroying the handle cancels
// the timer, so a caller must keep what after or every returns.
class SimLoop::Handle : public Timer {
 public:
  explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) { entry_->held = true; }
  ~Handle() override { cancel(); }
  void cancel() override {
    if (entry_) entry_->cancelled = true;
  }
  bool valid() const override { return entry_ && !entry_->cancelled; }

 private:
  std::shared_ptr<Entry> entry_;
};

namespace {

// Heap order: earliest first; at the same time scenario steps (priority 0)
// first, then in the order of scheduling.
template <typename E>
bool laterThan(const std::shared_ptr<E>& a, const std::shared_ptr<E>& b) {
  // The standard heap functions keep the largest element in front; comparing by "later" puts the
  // earliest there.
  if (a->due != b->due) return a->due > b->due;
  if (a->priority != b->priority) return a->priority > b->priority;
  return a->seq > b->seq;
}

}  // namespace

// Runs nothing itself: callbacks that fall due meanwhile run late, once control is back in
// runUntil.
void SimLoop::block(double seconds) {
  if (seconds > 0) now_ += seconds;
}

std::shared_ptr<SimLoop::Entry> SimLoop::schedule(double first, double interval, int priority,
                                                  std::function<void()> fire) {
  auto entry = std::make_shared<Entry>();
  entry->first = now_ + std::max(0.0, first);
  entry->interval = interval > 0 ? interval : 0;
  entry->due = entry->first;
  entry->priority = priority;
  entry->fire = std::make_shared<std::function<void()>>(std::move(fire));
  push(entry);
  return entry;
}

void SimLoop::push(const std::shared_ptr<Entry>& entry) {
  // Renewed on each push, so a repeating timer queues behind work already scheduled for the same
  // moment.
  entry->seq = seq_++;
  heap_.push_back(entry);
  std::push_heap(heap_.begin(), heap_.end(), laterThan<Entry>);
}

std::unique_ptr<Timer> SimLoop::after(double seconds, std::function<void()> fire) {
  return std::make_unique<Handle>(schedule(seconds, 0, 1, std::move(fire)));
}

std::unique_ptr<Timer> SimLoop::every(double interval, std::function<void()> fire) {
  return every(interval, interval, std::move(fire));
}

std::unique_ptr<Timer> SimLoop::every(double first, double interval, std::function<void()> fire) {
  return std::make_unique<Handle>(schedule(first, interval, 1, std::move(fire)));
}

// No handle is made, so posted work can be dropped only by clear.
void SimLoop::post(std::function<void()> work) { schedule(0, 0, 1, std::move(work)); }

void SimLoop::postAfter(double seconds, std::function<void()> work) { schedule(seconds, 0, 1, std::move(work)); }

void SimLoop::at(TimeSeconds when, std::function<void()> step) {
  auto entry = std::make_shared<Entry>();
  entry->first = entry->due = std::max(when, now_);
  entry->priority = 0;
  entry->fire = std::make_shared<std::function<void()>>(std::move(step));
  push(entry);
}

// Work that callbacks schedule runs in the same call if it is due by `until`. With `until` 10, a
// callback at 9 that blocks for 3 leaves the clock at 12, and work it then posts waits for the
// next call.
void SimLoop::runUntil(TimeSeconds until) {
  if (stopped_) return;
  while (!heap_.empty() && heap_.front()->due <= until) {
    std::pop_heap(heap_.begin(), heap_.end(), laterThan<Entry>);
    std::shared_ptr<Entry> entry = std::move(heap_.back());
    heap_.pop_back();
    if (entry->cancelled) continue;
    now_ = std::max(now_, entry->due);
    if (entry->interval > 0) {
      // Repeating: the next firing is the first scheduled slot after now;
      // slots missed while the main thread was blocked are skipped.
      ++entry->count;
      // Counted from the first firing rather than added to the last one, so rounding errors do not
      // build up.
      double next = entry->first + entry->interval * static_cast<double>(entry->count);
      if (next <= now_) {
        // With first 10 and interval 5, a block from 10 to 22 makes the slot at 15 fire at 22. The
        // count becomes floor(12 / 5) + 1 = 3 and the next slot 25; the one at 20 is skipped.
        entry->count = static_cast<long long>(std::floor((now_ - entry->first) / entry->interval)) + 1;
        next = entry->first + entry->interval * static_cast<double>(entry->count);
      }
      entry->due = next;
      // Queued again before the callback runs, so cancelling from inside it also stops the next
      // firing.
      push(entry);
    } else {
      entry->cancelled = true;  // a one-shot is spent
    }
    // Keep the callback alive while it runs: it may cancel or drop its own timer.
    std::shared_ptr<std::function<void()>> fire = entry->fire;
    ++wakeups_;
    (*fire)();
    // Releases the captures of a spent one-shot even if its handle lives on.
    if (entry->cancelled && entry->interval == 0) entry->fire.reset();
    // Leaves before the final clock update, so time stays at the callback that stopped the loop.
    if (stopped_) return;
  }
  now_ = std::max(now_, until);
}

void SimLoop::clear() {
  // Moved out first: a callback's captures may schedule or cancel while they go.
  std::vector<std::shared_ptr<Entry>> dropped;
  dropped.swap(heap_);
  for (auto& e : dropped) e->cancelled = true;
  dropped.clear();
  // Drops whatever the destroyed captures scheduled in the meantime.
  heap_.clear();
}

std::size_t SimLoop::pending() const {
  return static_cast<std::size_t>(
      std::count_if(heap_.begin(), heap_.end(), [](const auto& e) { return !e->cancelled; }));
}

std::size_t SimLoop::heldTimers() const {
  return static_cast<std::size_t>(
      std::count_if(heap_.begin(), heap_.end(), [](const auto& e) { return e->held && !e->cancelled; }));
}

void Trace::add(const std::string& kind, Json fields) {
  entries_.push_back(TraceEntry{secondsOf(clock_.monotonic() - monotonicOrigin_), kind, std::move(fields)});
}

std::vector<TraceEntry> Trace::ofKind(const std::string& kind) const {
  std::vector<TraceEntry> out;
  for (const auto& e : entries_) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// Built by hand so that the time and kind come first. Fields that are not a JSON object are left
// out, and invalid UTF-8 in a value is replaced instead of throwing.
std::string Trace::line(const TraceEntry& entry) {
  char t[48];
  std::snprintf(t, sizeof t, "%.3f", entry.t);
  std::string out = "{\"t\":";
  out += t;
  out += ",\"kind\":";
  out += Json(entry.kind).dump();
  if (entry.fields.is_object()) {
    for (const auto& [key, value] : entry.fields.items()) {
      out += ',';
      out += Json(key).dump();
      out += ':';
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  out += '}';
  return out;
}

std::string Trace::jsonLines() const {
  std::string out;
  for (const auto& e : entries_) {
    out += line(e);
    out += '\n';
  }
  return out;
}

void TraceLogSink::write(const LogRecord& record) {
  if (auto trace = trace_.lock()) {
    const char* level = record.level == LogLevel::error ? "error" : record.level == LogLevel::info ? "info" : "default";
    trace->add("log", Json{{"category", record.category}, {"level", level}, {"message", record.message}});
  }
}

}  // namespace parlune
