/*
 * Turns one reading of the sound server into one entry per client process, telling whether it
 * records from a microphone, whether it plays, and which app it is. foldStreamsByProcess judges
 * the recording streams, then the playback streams, and merges each into the entry of its pid or,
 * failing that, its client. Property text is checked by propertyText, so an unusable value acts
 * like a missing one and the next source is tried. No state is kept between calls.
 */
#include "platform/linux/pulse_streams.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/proc_info.h"

namespace parlune {

namespace {

// Longest property text taken as an identity or a name.
constexpr size_t maxPropertyBytes = 512;

// An "or" over three states. A known true wins even over a failed reading, since nothing could
// change the answer; otherwise a failure wins over false. So failed with true gives true, but
// failed with false gives failed.
AudioRead<bool> either(const AudioRead<bool>& a, const AudioRead<bool>& b) {
  if (a.known() == std::optional<bool>(true) || b.known() == std::optional<bool>(true)) {
    return AudioRead<bool>::value(true);
  }
  if (a.isFailed() || b.isFailed()) return AudioRead<bool>::failed();
  return AudioRead<bool>::value(false);
}

// A stream's property, or its client's when the stream lacks it.
std::optional<std::string> streamText(const PulseStream& s, const PulseServerLists& lists, const std::string& key) {
  // A value that is present but unusable also falls through to the client, because propertyText
  // gives nothing in both cases.
  if (auto v = propertyText(s.properties, key)) return v;
  if (s.client) {
    if (auto it = lists.clients.find(*s.client); it != lists.clients.end()) return propertyText(it->second, key);
  }
  return std::nullopt;
}

// A stream's "application.name" that names the app, or its client's.
std::optional<std::string> streamAppName(const PulseStream& s, const PulseServerLists& lists) {
  if (auto v = applicationNameText(s.properties)) return v;
  if (s.client) {
    if (auto it = lists.clients.find(*s.client); it != lists.clients.end()) return applicationNameText(it->second);
  }
  return std::nullopt;
}

// Merges the lists before an identity is chosen, so the rank of a key counts more than where it
// was stated: a client's "application.flatpak.id" wins over its stream's
// "application.process.binary". For the same key the stream's value replaces the client's.
AudioProperties streamIdentityProperties(const PulseStream& s, const PulseServerLists& lists) {
  AudioProperties merged;
  if (s.client) {
    if (auto it = lists.clients.find(*s.client); it != lists.clients.end()) merged = it->second;
  }
  for (const auto& [k, v] : s.properties) merged[k] = v;
  return merged;
}

}  // namespace

std::optional<std::string> propertyText(const AudioProperties& props, const std::string& key) {
  auto it = props.find(key);
  if (it == props.end()) return std::nullopt;
  const std::string& v = it->second;
  // The limit counts bytes, not characters: 512 bytes pass, 513 count as absent.
  if (v.empty() || v.size() > maxPropertyBytes) return std::nullopt;
  if (!g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr)) return std::nullopt;
  bool blank = true;
  for (const char raw : v) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control characters without this cast.
    const auto c = static_cast<unsigned char>(raw);
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // control characters never belong in a name
    if (c != ' ') blank = false;
  }
  if (blank) return std::nullopt;
  return v;
}

namespace {

constexpr std::string_view alsaPluginLabel = "ALSA plug-in [";

}  // namespace

std::optional<std::string> alsaPluginProgram(const std::string& name) {
  if (!name.starts_with(alsaPluginLabel) || !name.ends_with("]")) return std::nullopt;
  // For "ALSA plug-in [aplay]" the label takes 14 of 20 bytes, so 20 - 14 - 1 = 5 bytes remain:
  // "aplay".
  std::string program = name.substr(alsaPluginLabel.size(), name.size() - alsaPluginLabel.size() - 1);
  // A list of one entry puts the program through the same checks as other property text, so "ALSA
  // plug-in []" gives nothing.
  AudioProperties probe{{"program", program}};
  return propertyText(probe, "program");
}

bool isLibraryDefaultName(const std::string& name) {
  // libavformat's identity, "Lavf" and its version: ffmpeg and everything built on it.
  if (name.size() > 4 && name.starts_with("Lavf") && name.find_first_not_of("0123456789.", 4) == std::string::npos) {
    return true;
  }
  if (name.starts_with(alsaPluginLabel)) return true;
  static constexpr std::array<std::string_view, 4> defaults = {"SDL Application", "PortAudio", "OpenAL Soft",
                                                               "ALSA plug-in"};
  // These names must match in full, so a program called "PortAudio Tester" keeps its name.
  return std::find(defaults.begin(), defaults.end(), name) != defaults.end();
}

std::optional<std::string> applicationNameText(const AudioProperties& props) {
  auto name = propertyText(props, "application.name");
  if (name && isLibraryDefaultName(*name)) return std::nullopt;
  return name;
}

AudioIdentity audioIdentity(const AudioProperties& props) {
  for (const char* key : {"pipewire.access.portal.app_id", "application.flatpak.id"}) {
    if (auto v = propertyText(props, key)) return {*v, true};
  }
  for (const char* key : {"application.id", "application.process.binary"}) {
    if (auto v = propertyText(props, key)) return {*v, false};
  }
  // The ALSA plug-in names the program it plays or records for.
  if (auto name = propertyText(props, "application.name")) {
    // The name is read with propertyText because applicationNameText drops the very label that
    // holds the program.
    if (auto program = alsaPluginProgram(*name)) return {*program, false};
  }
  return {};
}

// A slash is not among the accepted characters, so an id is a single path component of at most 255
// bytes. "org.example.App" passes; "a..b" and "-x" do not.
bool isDesktopFileID(const std::string& id) {
  if (id.empty() || id.size() > 255 || id[0] == '.' || id[0] == '-') return false;
  for (const char raw : id) {
    const auto c = static_cast<unsigned char>(raw);
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return id.find("..") == std::string::npos;
}

AudioRead<bool> recordingUsesMicrophone(const PulseStream& stream, const PulseServerLists& lists) {
  if (stream.corked) return AudioRead<bool>::value(false);
  // Level meters: PulseAudio resamples them with the "peaks" method;
  // PipeWire marks them, and other streams that must not count as a user of
  // the device, with these properties.
  if (stream.resampleMethod == "peaks") return AudioRead<bool>::value(false);
  for (const char* key : {"resample.peaks", "stream.monitor", "stream.capture.sink"}) {
    if (auto v = propertyText(stream.properties, key); v && *v == "true") return AudioRead<bool>::value(false);
  }
  // Reached only after the corked and level meter tests, so those streams give a definite false
  // even when their source is unknown.
  if (!stream.source) return AudioRead<bool>::failed();
  auto it = lists.sources.find(*stream.source);
  if (it == lists.sources.end()) return AudioRead<bool>::failed();
  return AudioRead<bool>::value(!it->second);
}

// The two maps hold positions in `out`, not pointers, because the vector moves its entries as it
// grows. A corked recording and a running playback of pid 100 end as one entry with input false
// and output true.
std::vector<StreamProcess> foldStreamsByProcess(const PulseServerLists& lists) {
  std::vector<StreamProcess> out;
  std::map<int32_t, size_t> byPID;
  std::map<uint32_t, size_t> byClient;  // streams without a usable pid

  auto add = [&](const PulseStream& s, const AudioRead<bool>& input, const AudioRead<bool>& output) {
    if (!s.client) return;  // owned by a server module (loopback, echo canceller, remap)
    std::optional<int32_t> pid;
    if (auto text = streamText(s, lists, "application.process.id")) pid = parseProcessID(*text);
    size_t slot;
    if (pid) {
      // The position offered is that of the next new entry. When the pid is already known, emplace
      // keeps the old position and adds nothing.
      auto [it, fresh] = byPID.emplace(*pid, out.size());
      slot = it->second;
      if (fresh) out.push_back(StreamProcess{AudioRead<int32_t>::value(*pid), s.client});
    } else {
      auto [it, fresh] = byClient.emplace(*s.client, out.size());
      slot = it->second;
      if (fresh) out.push_back(StreamProcess{AudioRead<int32_t>::failed(), s.client});
    }
    // Taken only after the push_back above, which could leave an earlier reference dangling.
    StreamProcess& p = out[slot];
    p.input = either(p.input, input);
    p.output = either(p.output, output);
    // The first stream that gives an identity, name or machine id settles it; later streams only
    // fill what is still empty.
    if (p.identity.id.empty()) p.identity = audioIdentity(streamIdentityProperties(s, lists));
    if (!p.name) p.name = streamAppName(s, lists);
    if (!p.machineID) p.machineID = streamText(s, lists, "application.process.machine_id");
  };

  for (const auto& s : lists.recording) add(s, recordingUsesMicrophone(s, lists), AudioRead<bool>::value(false));
  for (const auto& s : lists.playback) add(s, AudioRead<bool>::value(false), AudioRead<bool>::value(!s.corked));
  return out;
}

}  // namespace parlune
