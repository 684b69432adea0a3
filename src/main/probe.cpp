/*
 * Takes one snapshot of the audio processes and prints how many have an active input, plus counts
 * for those that could not be read; exit status 1 means no snapshot was available.
 */
#include "main/probe.h"

#include <algorithm>

#include "detection/audio_reader.h"

namespace parlune {

int runProbe(AudioProcessList& list, std::ostream& out) {
  auto snapshot = readAudioSnapshot(list);
  if (!snapshot) {
    out << "Microphone activity API unavailable.\n";
    out.flush();
    return 1;
  }
  const auto& s = snapshot.value();
  auto inputs = std::count_if(s.processes.begin(), s.processes.end(), [](const MicProcess& p) { return p.input; });
  out << "Microphone activity API available; " << inputs << " active input process(es).\n";
  // Unreadable processes only add a line; the status stays 0.
  if (!s.unreadable.isEmpty()) {
    out << "Unreadable audio processes: " << s.unreadable.audio.size() << " app(s) of unknown activity, "
        << s.unreadable.mic.size() << " of unknown microphone use"
        << (s.unreadable.unnamed ? ", and at least one unnamed process." : ".") << "\n";
  }
  out.flush();
  return 0;
}

}  // namespace parlune
