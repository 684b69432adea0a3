#pragma once

#include <ostream>

#include "platform/audio_processes.h"

namespace parlune {

// One reading of the audio process list, printed; returns the exit status.
int runProbe(AudioProcessList& list, std::ostream& out);

}  // namespace parlune
