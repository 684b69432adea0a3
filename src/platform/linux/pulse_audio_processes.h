#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_processes.h"
#include "platform/linux/proc_info.h"
#include "platform/linux/pulse_client.h"
#include "platform/linux/pulse_streams.h"

namespace parlune {

// Longest a reading may wait for the sound server before it gives up.
inline constexpr double pulseReadTimeoutSeconds = 2.0;

// Connects to the sound server named by the environment (PULSE_SERVER or
// the default), lists sources, clients, recording and playback streams, and
// disconnects. Never autospawns a server and never waits longer than
// `timeoutSeconds`. Error code 1: no connection; code 2: a list could not be
// read.
Result<PulseServerLists, MicrophoneActivityError> readPulseServerLists(double timeoutSeconds = pulseReadTimeoutSeconds);

// The audio process facts of one server reading. Processes of `ownPID` and
// of its descendants are left out; responsibility walks the parent chain with
// `lookup`. `localMachineID` tells local processes from those of clients on
// another machine, whose process ids mean nothing here. With `appProcesses`,
// one process id per entry goes there too: the process whose end is the end
// of the entry's app (the entry's own, or the top of its helper chain); 0
// when there is none to watch (a sandbox's or another machine's process, or
// one whose chain could not be read).
std::vector<AudioProcessFacts> buildProcessFacts(const PulseServerLists& lists, int32_t ownPID,
                                                 const ProcessLookup& lookup,
                                                 const std::optional<std::string>& localMachineID,
                                                 std::vector<int32_t>* appProcesses = nullptr);

// This machine's id (/etc/machine-id), if it has one.
std::optional<std::string> localMachineID();

// The display name in an installed desktop file "<appID>.desktop", if any.
std::optional<std::string> desktopFileName(const std::string& appID);

// The audio process list of a PulseAudio server (or PipeWire's PulseAudio
// server), read with libpulse over one connection kept for the object's
// life (made again, after a back-off, when the server goes away; readings
// give code 1 meanwhile). New recording streams are announced through
// `onNewRecording`.
class PulseAudioProcessList : public AudioProcessList {
 public:
  explicit PulseAudioProcessList(double timeoutSeconds = pulseReadTimeoutSeconds, PulseClientIdentity identity = {});
  ~PulseAudioProcessList() override;
  Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> readProcesses() override;
  int32_t ownProcessID() const override;
  // The installed desktop file's name for the app, else the name the app's
  // streams gave in the latest reading.
  std::optional<std::string> runningAppName(const std::string& appID) const override;

  // Called during each reading with every app that uses audio and the
  // process whose end is that app's end (to watch for termination).
  std::function<void(int32_t pid, const std::string& app)> onAppProcess;

  class Connection;

 private:
  std::unique_ptr<Connection> connection_;
  std::optional<std::string> machineID_;
  std::map<std::string, std::string> streamNames_;
};

}  // namespace parlune
