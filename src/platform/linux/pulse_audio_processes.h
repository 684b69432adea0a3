#pragma once

#include "platform/audio_processes.h"

namespace parlune {

// The audio process list of a PulseAudio server (or PipeWire's PulseAudio
// server), read with libpulse. Connects for each reading.
class PulseAudioProcessList : public AudioProcessList {
 public:
  PulseAudioProcessList();
  ~PulseAudioProcessList() override;
  Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> readProcesses() override;
  int32_t ownProcessID() const override;
  std::optional<std::string> runningAppName(const std::string& appID) const override;
};

}  // namespace parlune
