#pragma once

// Recording control's own state: a start that waits for the recorder route
// to load (outside account mode the page finishes it when it reports ready),
// and the system activity held while a take records.

#include <memory>
#include <optional>

#include "page/scripts.h"
#include "platform/system_activity.h"

namespace parlune {

class RecordingStarts {
 public:
  RecordingStarts() = default;
  RecordingStarts(const RecordingStarts&) = delete;
  RecordingStarts& operator=(const RecordingStarts&) = delete;

  bool pending() const { return pendingAutomaticStart_; }
  const std::optional<DesktopMeetingStart>& pendingMeeting() const { return pendingMeeting_; }
  // The recorder route is loading; `automatic` starts wait for the page.
  void wait(bool automatic, const std::optional<DesktopMeetingStart>& meeting) {
    pendingAutomaticStart_ = automatic;
    pendingMeeting_ = automatic ? meeting : std::nullopt;
  }
  // The page is ready: the waiting start, if there is one, is handed over.
  std::optional<std::optional<DesktopMeetingStart>> takePending() {
    if (!pendingAutomaticStart_) return std::nullopt;
    pendingAutomaticStart_ = false;
    std::optional<DesktopMeetingStart> meeting = std::move(pendingMeeting_);
    pendingMeeting_.reset();
    return meeting;
  }
  void drop() {
    pendingAutomaticStart_ = false;
    pendingMeeting_.reset();
  }

  void holdActivity(std::unique_ptr<ActivityToken> token) { recordingActivity_ = std::move(token); }
  void releaseActivity() { recordingActivity_.reset(); }

 private:
  bool pendingAutomaticStart_ = false;
  std::optional<DesktopMeetingStart> pendingMeeting_;
  std::unique_ptr<ActivityToken> recordingActivity_;
};

}  // namespace parlune
