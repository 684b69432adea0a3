#pragma once

// The system's shutdown waits for the application while a take is open (the
// page's recorder is open or records). The shutdown itself is the decided
// quit; the hold then lasts until the page is gone or the quit's wait runs out.

#include "main/quit_session.h"
#include "platform/shutdown_inhibitor.h"

namespace parlune {

// The text the system may show beside the held shutdown.
inline constexpr const char* shutdownHoldReason = "Keeping the open recording";

// Whether the shutdown should be held: while a take is open; through a
// decided quit, as it was when the quit began (the page no longer reports,
// and a take it had open is closing), until the wait is over.
bool shutdownHoldWanted(bool recorderOpen, bool recording, QuitStage quit, bool held);

class ShutdownHold {
 public:
  explicit ShutdownHold(ShutdownInhibitor& inhibitor) : inhibitor_(inhibitor) {}
  ShutdownHold(const ShutdownHold&) = delete;
  ShutdownHold& operator=(const ShutdownHold&) = delete;

  // Whether a hold was asked for and not yet let go (the system may have refused it).
  bool held() const { return held_; }
  // Holds or lets go as the recorder and the quit now want.
  void sync(bool recorderOpen, bool recording, QuitStage quit);

 private:
  ShutdownInhibitor& inhibitor_;
  bool held_ = false;
};

}  // namespace parlune
