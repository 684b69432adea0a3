#pragma once

// A quit that was decided (the question answered "Quit", or a termination
// signal): the page is closed as a window close would close it, so that a
// recording page keeps its take, and the application ends once the page is
// gone or when the wait runs out, whichever comes first.

#include <functional>
#include <memory>

#include "platform/timers.h"

namespace parlune {

// The longest a decided quit waits for the page to close.
inline constexpr double quitPageCloseSeconds = 5.0;

// Where a decided quit is: none yet, the page closing, or the wait over
// (the application is ending).
enum class QuitStage { running, closing, ended };

class QuitSession {
 public:
  QuitSession() = default;
  QuitSession(const QuitSession&) = delete;
  QuitSession& operator=(const QuitSession&) = delete;

  bool closing() const { return closing_; }
  QuitStage stage() const {
    if (finished_) return QuitStage::ended;
    return closing_ ? QuitStage::closing : QuitStage::running;
  }

  // Starts the wait; `end` runs when it runs out.
  void begin(Timers& timers, std::function<void()> end) {
    closing_ = true;
    deadline_ = timers.after(quitPageCloseSeconds, std::move(end));
  }
  // The wait is over (the page closed, or the time ran out). True the first time only.
  bool finish() {
    deadline_.reset();
    if (finished_) return false;
    finished_ = true;
    return true;
  }

 private:
  bool closing_ = false;
  bool finished_ = false;
  std::unique_ptr<Timer> deadline_;
};

}  // namespace parlune
