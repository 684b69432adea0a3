#pragma once

// The end of a recorded meeting: the end record with its cut, what the page
// was last told about the quiet, the half-second end sampler, and the grace
// after the application's own web capture; and the far-end detector's link to
// one page load with its heartbeat.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/types.h"
#include "detection/meeting_end_state.h"
#include "platform/timers.h"

namespace parlune {

class MeetingEndWatch {
 public:
  MeetingEndWatch() = default;
  MeetingEndWatch(const MeetingEndWatch&) = delete;
  MeetingEndWatch& operator=(const MeetingEndWatch&) = delete;

  // The end record, a pure value with its own operations.
  MeetingEndState& end() { return endState_; }
  const MeetingEndState& end() const { return endState_; }
  OwnWebCapture& ownWeb() { return ownWeb_; }
  const OwnWebCapture& ownWeb() const { return ownWeb_; }

  // What the page was last told about the quiet.
  const std::optional<TimeSeconds>& quietSent() const { return quietSent_; }
  void setQuietSent(std::optional<TimeSeconds> since) { quietSent_ = since; }

  // The end sampler runs exactly while `wanted`.
  void keepSampler(bool wanted, Timers& timers, double interval, const std::function<void()>& sample) {
    if (wanted && !sampler_) {
      sampler_ = timers.every(interval, sample);
    } else if (!wanted && sampler_) {
      sampler_.reset();  // may run inside the sampler's own firing; the timer allows that
    }
  }
  bool sampling() const { return sampler_ != nullptr; }

  // The meeting is over: the record and the quiet told are forgotten.
  void reset() {
    endState_.reset();
    quietSent_.reset();
  }

  // --- Far end ---------------------------------------------------------------
  std::int64_t farEndRevision() const { return farEndRevision_; }
  bool farEndFailed() const { return farEndFailed_; }
  void setFarEndFailed(bool failed) { farEndFailed_ = failed; }
  // The detector started at `at` for the page load `revision`, with its heartbeat.
  void farEndStarted(std::int64_t revision, TimeSeconds at) {
    farEndRevision_ = revision;
    farEndStartedAt_ = at;
  }
  void setFarEndRevision(std::int64_t revision) { farEndRevision_ = revision; }
  void setHeartbeat(std::unique_ptr<Timer> beat) { farEndRepeat_ = std::move(beat); }
  void stopHeartbeat() { farEndRepeat_.reset(); }
  void farEndStopped() {
    farEndRepeat_.reset();
    farEndStartedAt_.reset();
  }
  const std::optional<TimeSeconds>& farEndStartedAt() const { return farEndStartedAt_; }

  // Timers go before the rest of the controller.
  void stopTimers() {
    sampler_.reset();
    farEndRepeat_.reset();
  }

 private:
  MeetingEndState endState_;
  std::optional<TimeSeconds> quietSent_;
  std::unique_ptr<Timer> sampler_;
  OwnWebCapture ownWeb_;
  std::int64_t farEndRevision_ = -1;
  bool farEndFailed_ = false;
  std::unique_ptr<Timer> farEndRepeat_;
  std::optional<TimeSeconds> farEndStartedAt_;
};

}  // namespace parlune
