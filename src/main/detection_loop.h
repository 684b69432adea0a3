#pragma once

// Meeting start detection's state between inspections: the start record, the
// 3-second poll, the quick re-check after a first sighting, whether the audio
// list could be read, and the apps to nudge again once the recorder closes.

#include <functional>
#include <memory>

#include "core/types.h"
#include "detection/meeting_state.h"
#include "platform/timers.h"

namespace parlune {

class DetectionLoop {
 public:
  DetectionLoop() = default;
  DetectionLoop(const DetectionLoop&) = delete;
  DetectionLoop& operator=(const DetectionLoop&) = delete;

  // The start record, a pure value with its own operations.
  MeetingState& meeting() { return state_; }
  const MeetingState& meeting() const { return state_; }

  // The poll: `tick` every `interval` seconds from now on.
  void startPolling(Timers& timers, double interval, std::function<void()> tick) {
    timer_ = timers.every(interval, std::move(tick));
  }
  bool polling() const { return timer_ && timer_->valid(); }

  // The quick re-check is queued until it runs.
  void queueQuickCheck() { quickCheckQueued_ = true; }
  void quickCheckRan() { quickCheckQueued_ = false; }
  bool quickCheckQueued() const { return quickCheckQueued_; }

  // Whether the audio process list could be read at the last inspection;
  // gives whether that changed.
  bool available() const { return available_; }
  bool setAvailable(bool available) {
    const bool changed = available_ != available;
    available_ = available;
    return changed;
  }
  // Whether parts of the list were unreadable; gives whether that changed.
  bool setUnreadable(bool unreadable) {
    const bool changed = audioUnreadable_ != unreadable;
    audioUnreadable_ = unreadable;
    return changed;
  }

  // The recording window's state at this inspection: true when it was open
  // at the last one and is closed now.
  bool recorderClosed(bool windowOpen) {
    const bool closed = captureWasOpen_ && !windowOpen;
    captureWasOpen_ = windowOpen;
    return closed;
  }
  bool recorderWasOpen() const { return captureWasOpen_; }

  // Apps to nudge again once the recorder has closed.
  void rearmLater(const AppSet& apps) { rearmApps_ = setUnion(rearmApps_, apps); }
  AppSet takeRearm() {
    AppSet apps = std::move(rearmApps_);
    rearmApps_.clear();
    return apps;
  }
  const AppSet& rearmApps() const { return rearmApps_; }
  void clearRearm() { rearmApps_.clear(); }

 private:
  MeetingState state_;
  std::unique_ptr<Timer> timer_;
  bool quickCheckQueued_ = false;
  bool available_ = true;
  bool audioUnreadable_ = false;
  bool captureWasOpen_ = false;
  AppSet rearmApps_;
};

}  // namespace parlune
