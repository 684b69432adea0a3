#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/timers.h"

namespace parlune {

// A virtual clock and main loop. Time only moves when the loop jumps to the
// next due callback (or when the main thread "blocks"), so a run of any
// length takes no real time and always happens the same way.
//
// Callbacks due at the same moment run in this order: scenario steps first,
// then timers and posted work in the order they were scheduled.
class SimLoop : public Clock, public Timers {
 public:
  explicit SimLoop(TimeSeconds start) : now_(start), start_(start) {}

  // The wall clock: the virtual time, moved by whatever the user or the
  // network set it to (setWallClock).
  TimeSeconds now() const override { return now_ + wallShift_; }
  // The simulated machine has been up for `uptimeAtStart` seconds when the run starts.
  Instant monotonic() const override { return Instant(Seconds(now_ - start_ + uptimeAtStart)); }
  static constexpr double uptimeAtStart = 1000.0;
  void block(double seconds) override;

  std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override;
  std::unique_ptr<Timer> every(double interval, std::function<void()> fire) override;
  std::unique_ptr<Timer> every(double first, double interval, std::function<void()> fire) override;
  void post(std::function<void()> work) override;
  void postAfter(double seconds, std::function<void()> work) override;

  // The wall clock is set `seconds` forward (or back); timers, the monotonic
  // clock and the trace keep their course.
  void shiftWallClock(double seconds) { wallShift_ += seconds; }
  // The virtual time every timer runs on (the wall clock before any shift).
  TimeSeconds virtualNow() const { return now_; }

  // A step of a scenario, at an absolute time; runs before anything else due then.
  void at(TimeSeconds when, std::function<void()> step);

  // Runs everything due up to and including `until`, then sets the clock to it.
  void runUntil(TimeSeconds until);
  // Runs what is due now (posted work), without moving the clock.
  void drain() { runUntil(now_); }
  TimeSeconds start() const { return start_; }
  // Drops everything scheduled, without running it.
  void clear();
  // The process ends: nothing runs any more and the clock stands still.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // How many live (not cancelled) timers wait.
  std::size_t pending() const;
  // How many callbacks (timers, posted work, steps) have run: the main
  // thread's wake-ups.
  std::uint64_t wakeups() const { return wakeups_; }
  // How many of them someone holds a handle to (after, every).
  std::size_t heldTimers() const;

 private:
  struct Entry;
  class Handle;
  std::shared_ptr<Entry> schedule(double first, double interval, int priority, std::function<void()> fire);
  void push(const std::shared_ptr<Entry>& entry);

  TimeSeconds now_;
  TimeSeconds start_;
  std::uint64_t seq_ = 0;
  std::uint64_t wakeups_ = 0;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Entry>> heap_;
  double wallShift_ = 0;
};

// One effect the application had, at a virtual time.
struct TraceEntry {
  TimeSeconds t = 0;  // seconds since the run started
  std::string kind;
  Json fields = Json::object();
};

// The ordered record of every effect of a simulated run.
class Trace {
 public:
  // Entry times count on the clock's monotonic time from now (the wall-clock
  // time `origin`), so that a change of the wall clock does not move them.
  explicit Trace(const Clock& clock, TimeSeconds /*origin*/) : clock_(clock), monotonicOrigin_(clock.monotonic()) {}
  void add(const std::string& kind, Json fields = Json::object());
  const std::vector<TraceEntry>& entries() const { return entries_; }
  // Entries of one kind, in order.
  std::vector<TraceEntry> ofKind(const std::string& kind) const;
  // One JSON object per line: {"t":<seconds, 3 decimals>,"kind":...,<fields>}.
  static std::string line(const TraceEntry& entry);
  std::string jsonLines() const;
  void clear() { entries_.clear(); }

 private:
  const Clock& clock_;
  Instant monotonicOrigin_;
  std::vector<TraceEntry> entries_;
};

// Puts log records into a trace (while the trace exists).
class TraceLogSink : public LogSink {
 public:
  explicit TraceLogSink(std::weak_ptr<Trace> trace) : trace_(std::move(trace)) {}
  void write(const LogRecord& record) override;

 private:
  std::weak_ptr<Trace> trace_;
};

}  // namespace parlune
