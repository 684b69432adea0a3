#pragma once

#include <map>

#include "platform/audio_processes.h"

namespace parlune {

// A fixed, scriptable list of audio process facts.
class SimAudioProcessList : public AudioProcessList {
 public:
  Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> readProcesses() override;
  int32_t ownProcessID() const override { return ownPID; }
  std::optional<std::string> runningAppName(const std::string& appID) const override;

  // A live process of `app` that the app itself is responsible for.
  static AudioProcessFacts process(const std::string& app, bool input, bool output, int32_t pid = 100);

  std::vector<AudioProcessFacts> facts;
  std::optional<MicrophoneActivityError> error;
  std::map<std::string, std::string> runningNames;
  int32_t ownPID = 1;
  int reads = 0;
};

}  // namespace parlune
