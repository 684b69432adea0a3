#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detection/audio_model.h"

namespace parlune {

// A property list of a stream or client, string values only.
using AudioProperties = std::map<std::string, std::string>;

// A property's text when it is usable: present, valid UTF-8 and not blank.
// Anything else counts as absent, so that garbage never becomes a name.
std::optional<std::string> propertyText(const AudioProperties& props, const std::string& key);

// Names that a sound library gives every program using it ("Lavf59.27.100"
// for libavformat, "ALSA plug-in [aplay]", "SDL Application", "PortAudio",
// "OpenAL Soft"): they name no app and count as absent.
bool isLibraryDefaultName(const std::string& name);
// The program an ALSA plug-in label names ("ALSA plug-in [aplay]": "aplay").
std::optional<std::string> alsaPluginProgram(const std::string& name);
// "application.name" when it is usable and not a library's default name.
std::optional<std::string> applicationNameText(const AudioProperties& props);

// The app identity a stream or client states, by the first usable of:
// a sandbox app id ("pipewire.access.portal.app_id", "application.flatpak.id"),
// "application.id", "application.process.binary", the program an ALSA
// plug-in label names. Empty when none is usable.
struct AudioIdentity {
  std::string id;
  bool sandboxed = false;  // the id came from a sandbox
  bool operator==(const AudioIdentity&) const = default;
};
AudioIdentity audioIdentity(const AudioProperties& props);

// Whether a desktop-file id is safe to look up as a file name.
bool isDesktopFileID(const std::string& id);

// One stream as the sound server lists it.
struct PulseStream {
  uint32_t index = 0;
  std::optional<uint32_t> client;  // absent: owned by a server module, not by a client
  bool corked = false;
  std::optional<uint32_t> source;  // recording streams: the source recorded from
  std::string resampleMethod;      // recording streams: "peaks" for peak detection on PulseAudio
  AudioProperties properties;
};

// What one reading of the server gives.
struct PulseServerLists {
  std::vector<PulseStream> recording;  // source outputs
  std::vector<PulseStream> playback;   // sink inputs
  std::map<uint32_t, AudioProperties> clients;
  std::map<uint32_t, bool> sources;  // source index -> is a monitor of a sink
};

// Whether a recording stream uses the microphone: true when it runs (not
// corked) on a source that is not a sink's monitor and does not merely
// measure levels; failed when its source is unknown.
AudioRead<bool> recordingUsesMicrophone(const PulseStream& stream, const PulseServerLists& lists);

// The streams of one client process, folded.
struct StreamProcess {
  AudioRead<int32_t> pid;          // "application.process.id"; failed when missing or not a number
  std::optional<uint32_t> client;  // the first stream's client
  AudioRead<bool> input = AudioRead<bool>::value(false);
  AudioRead<bool> output = AudioRead<bool>::value(false);
  AudioIdentity identity;
  std::optional<std::string> name;       // "application.name"
  std::optional<std::string> machineID;  // "application.process.machine_id"
  bool operator==(const StreamProcess&) const = default;
};

// One entry per client process, in order of first appearance (recording
// streams first, then playback streams). Streams of one pid fold into one
// entry; streams without a usable pid fold per client. Module-owned streams
// are left out. A property missing on a stream is taken from its client.
std::vector<StreamProcess> foldStreamsByProcess(const PulseServerLists& lists);

}  // namespace parlune
