/*
 * Answers audio process queries from public fields that a scenario fills in, with a set error
 * taking precedence over the facts.
 */
#include "platform/sim/sim_audio_processes.h"

namespace parlune {

Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> SimAudioProcessList::readProcesses() {
  // Counted before the error check, so failed reads count too.
  ++reads;
  if (error) return Result<std::vector<AudioProcessFacts>, MicrophoneActivityError>::failure(*error);
  return facts;
}

std::optional<std::string> SimAudioProcessList::runningAppName(const std::string& appID) const {
  auto it = runningNames.find(appID);
  if (it == runningNames.end()) return std::nullopt;
  return it->second;
}

AudioProcessFacts SimAudioProcessList::process(const std::string& app, bool input, bool output, int32_t pid) {
  AudioProcessFacts f;
  f.input = AudioRead<bool>::value(input);
  f.output = AudioRead<bool>::value(output);
  f.pid = AudioRead<int32_t>::value(pid);
  f.runningBundle = app;
  f.responsible = AudioResponsible::itself();
  // The same id fills both bundle fields, so the process and its audio agree on the app.
  f.audioBundle = AudioRead<std::string>::value(app);
  return f;
}

}  // namespace parlune
