#include "platform/linux/pulse_audio_processes.h"

#include <unistd.h>

namespace parlune {

PulseAudioProcessList::PulseAudioProcessList() = default;
PulseAudioProcessList::~PulseAudioProcessList() = default;

Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> PulseAudioProcessList::readProcesses() {
  return Result<std::vector<AudioProcessFacts>, MicrophoneActivityError>::failure(MicrophoneActivityError{1});
}

int32_t PulseAudioProcessList::ownProcessID() const { return static_cast<int32_t>(getpid()); }

std::optional<std::string> PulseAudioProcessList::runningAppName(const std::string&) const { return std::nullopt; }

}  // namespace parlune
