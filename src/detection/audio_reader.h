#pragma once

#include "core/result.h"
#include "detection/audio_model.h"
#include "platform/audio_processes.h"

namespace parlune {

// Turns the system's audio process list into one snapshot.
Result<AudioSnapshot, MicrophoneActivityError> readAudioSnapshot(AudioProcessList& list);

}  // namespace parlune
