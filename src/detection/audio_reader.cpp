/*
 * Reads the process list once, drops entries that are gone or idle, and classifies the rest. An
 * active reading with an app gets a display name from the first source that has one, and all kept
 * readings become one snapshot. A failed read is returned as its error.
 */
#include "detection/audio_reader.h"

namespace parlune {

Result<AudioSnapshot, MicrophoneActivityError> readAudioSnapshot(AudioProcessList& list) {
  auto facts = list.readProcesses();
  if (!facts) return Result<AudioSnapshot, MicrophoneActivityError>::failure(facts.error());
  const int32_t ownPID = list.ownProcessID();
  std::vector<AudioObjectReading> readings;
  for (const auto& f : facts.value()) {
    if (f.input.isGone() || f.output.isGone()) continue;
    // Both flags must be known to be false; a process with an unreadable flag still goes on to
    // classification.
    if (f.input.known() == std::optional<bool>(false) && f.output.known() == std::optional<bool>(false)) continue;
    auto reading = classifyAudioObject(f.input, f.output, f.pid, ownPID, f.runningBundle, f.audioBundle, f.responsible);
    if (!reading) continue;
    if (reading->app && reading->active()) {
      const std::string& app = *reading->app;
      if (f.responsibleName && !f.responsibleName->empty()) {
        reading->name = *f.responsibleName;
      } else if (auto n = list.runningAppName(app); n && !n->empty()) {
        reading->name = *n;
      } else if (f.runningName && !f.runningName->empty() && f.runningBundle == app) {
        // The process's own name counts only when its bundle is the chosen app, or a helper would
        // lend its name to the app.
        reading->name = *f.runningName;
      } else {
        reading->name = fallbackAppName(app);
      }
    }
    readings.push_back(std::move(*reading));
  }
  return AudioSnapshot::fromReadings(readings);
}

}  // namespace parlune
