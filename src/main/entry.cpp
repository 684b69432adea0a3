// Process entry point: log channels, configuration, then probe mode or the
// application.
#include <cstring>
#include <iostream>

#include "core/log.h"
#include "main/config.h"
#include "main/probe.h"
#include "platform/linux/app_info_file.h"
#include "platform/linux/journal_log_sink.h"
#include "platform/linux/pulse_audio_processes.h"

int main(int argc, char** argv) {
  using namespace parlune;
  setLogSink(makeSystemLogSink());
  const JsonBundleInfo bundle = loadAppInfo();
  setLogSubsystem(bundle.identifier().value_or("app.parlune"));
  (void)windowLog();
  (void)meetingLog();

  const ProcessEnvironment env;
  const AppConfiguration config = resolveConfiguration(env, bundle);
  (void)config;

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) {
      PulseAudioProcessList list;
      return runProbe(list, std::cout);
    }
  }

  std::cerr << "parlune-desktop: the tray application is not part of this build yet; run with --probe.\n";
  return 0;
}
