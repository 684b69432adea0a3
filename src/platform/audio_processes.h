#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "detection/audio_model.h"

namespace parlune {

// The facts one audio process object gives, before classification.
struct AudioProcessFacts {
  AudioRead<bool> input;
  AudioRead<bool> output;
  AudioRead<int32_t> pid;
  std::optional<std::string> runningBundle;    // app id of the running application with that pid
  std::optional<std::string> runningName;      // that application's display name
  AudioResponsible responsible;                // the app held responsible for the process
  std::optional<std::string> responsibleName;  // the responsible application's display name
  AudioRead<std::string> audioBundle;          // the identity the sound system reports
};

inline constexpr const char* microphoneActivityErrorDomain = "Parlune.MicrophoneActivity";

// Raised when the process list itself cannot be read: code 1 when its size
// cannot be read (no sound server), code 2 when the list cannot be read.
struct MicrophoneActivityError {
  int code = 1;
  bool operator==(const MicrophoneActivityError&) const = default;
};

// The system's list of audio-using processes.
class AudioProcessList {
 public:
  virtual ~AudioProcessList() = default;
  // One entry per audio process object, in the system's order. Objects that
  // are idle may be left out early (both flags read false).
  virtual Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> readProcesses() = 0;
  virtual int32_t ownProcessID() const = 0;
  // Display name of the first running application with this app id.
  virtual std::optional<std::string> runningAppName(const std::string& appID) const = 0;
  // Called on the main thread shortly after a new recording stream appears,
  // on systems that tell (elsewhere never): a reading is worth taking now.
  std::function<void()> onNewRecording;
};

}  // namespace parlune
