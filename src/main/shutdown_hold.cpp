/*
 * Turns the recorder's and the quit's state into one wanted value, and calls the inhibitor only
 * when that value flips.
 */
#include "main/shutdown_hold.h"

namespace parlune {

bool shutdownHoldWanted(bool recorderOpen, bool recording, QuitStage quit, bool held) {
  switch (quit) {
    case QuitStage::running:
      return recorderOpen || recording;
    case QuitStage::closing:
      return held;
    case QuitStage::ended:
      return false;
  }
  return false;
}

void ShutdownHold::sync(bool recorderOpen, bool recording, QuitStage quit) {
  // Passing held_ in lets a closing quit get the same value back, so sync returns without a call.
  const bool wanted = shutdownHoldWanted(recorderOpen, recording, quit, held_);
  if (wanted == held_) return;
  held_ = wanted;
  if (wanted) {
    inhibitor_.hold(shutdownHoldReason);
  } else {
    inhibitor_.release();
  }
}

}  // namespace parlune
