#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/types.h"

namespace parlune {

// The outcome of reading one property of one audio process.
template <typename T>
struct AudioRead {
  enum class Kind { value, gone, failed };
  // A default-constructed read counts as failed, so one that was never filled in is not taken for
  // a real value.
  Kind kind = Kind::failed;
  T read{};

  static AudioRead value(T v) { return AudioRead{Kind::value, std::move(v)}; }
  static AudioRead gone() { return AudioRead{Kind::gone, T{}}; }
  static AudioRead failed() { return AudioRead{Kind::failed, T{}}; }

  bool isGone() const { return kind == Kind::gone; }
  bool isFailed() const { return kind == Kind::failed; }
  // Gone and failed both give nullopt here, so callers that treat them differently must test
  // isGone or isFailed as well.
  std::optional<T> known() const {
    if (kind == Kind::value) return read;
    return std::nullopt;
  }
  bool operator==(const AudioRead&) const = default;
};

// Platform status codes the reading rule knows.
inline constexpr int32_t audioStatusUnknownProperty = 0x77686F3F;  // 'who?'
inline constexpr int32_t audioStatusBadObject = 0x216F626A;        // '!obj'

// Maps a status code to an outcome. An unknown property becomes a known value if the caller gives
// a default: with missing set to false, the result is a known false and the value argument is
// ignored. Without a default it is a failure.
template <typename T>
AudioRead<T> audioRead(int32_t status, T value, std::optional<T> missing = std::nullopt) {
  if (status == 0) return AudioRead<T>::value(std::move(value));
  if (status == audioStatusUnknownProperty) {
    if (missing) return AudioRead<T>::value(*missing);
    return AudioRead<T>::failed();
  }
  if (status == audioStatusBadObject) return AudioRead<T>::gone();
  return AudioRead<T>::failed();
}

// Which app the system holds responsible for a process.
struct AudioResponsible {
  // For itself, the app is worked out from the process's own bundle id; unreadable leaves the
  // reading without an app.
  enum class Kind { app, itself, unreadable };
  Kind kind = Kind::itself;
  std::string bundle;  // for `app`

  static AudioResponsible app(std::string b) { return {Kind::app, std::move(b)}; }
  static AudioResponsible itself() { return {Kind::itself, {}}; }
  static AudioResponsible unreadable() { return {Kind::unreadable, {}}; }
  bool operator==(const AudioResponsible&) const = default;
};

// One audio process, classified.
struct AudioObjectReading {
  // Empty when the process could not be tied to an app; fromReadings then sets the snapshot's
  // unnamed flag.
  std::optional<std::string> app;
  // Empty means the read gave no value, which is not the same as false.
  std::optional<bool> input;
  std::optional<bool> output;
  std::string name;

  // Unknown flags count as off, so false does not prove that the process is silent.
  bool active() const { return input.value_or(false) || output.value_or(false); }
  bool operator==(const AudioObjectReading&) const = default;
};

// One app with live audio in a snapshot.
struct MicProcess {
  // The key by which collapseAudioProcesses merges entries; fromReadings puts the same app id here
  // and in bundle.
  std::string id;
  std::string name;
  std::string bundle;
  bool input = false;
  bool output = false;
  bool operator==(const MicProcess&) const = default;
};

// What a snapshot could not tell.
struct AudioUnreadable {
  // Apps with no process known to be live, but with a reading that leaves this open.
  AppSet audio;
  // Apps not seen using the microphone for which an input read gave no value. An app can be here
  // and still be known to have live audio.
  AppSet mic;
  // True if some process could not be tied to an app, which makes the absence of any app
  // uncertain.
  bool unnamed = false;

  bool isEmpty() const { return audio.empty() && mic.empty() && !unnamed; }
  bool operator==(const AudioUnreadable&) const = default;
};

// One reading of the system's audio process list.
struct AudioSnapshot {
  // Holds one entry per app when built by fromReadings; the two-argument constructor stores the
  // list as given, without merging.
  std::vector<MicProcess> processes;
  AudioUnreadable unreadable;

  AudioSnapshot() = default;
  AudioSnapshot(std::vector<MicProcess> p, AudioUnreadable u) : processes(std::move(p)), unreadable(std::move(u)) {}
  // Builds a snapshot from classified readings.
  static AudioSnapshot fromReadings(const std::vector<AudioObjectReading>& readings);

  // Which apps have live audio, or nothing when that cannot be told for `apps`.
  std::optional<AppSet> audio(const AppSet& apps) const;
  AppSet ids() const;
  AppSet inputIDs() const;
  bool operator==(const AudioSnapshot&) const = default;
};

std::optional<AudioObjectReading> classifyAudioObject(const AudioRead<bool>& input, const AudioRead<bool>& output,
                                                      const AudioRead<int32_t>& pid, int32_t ownPID,
                                                      const std::optional<std::string>& runningBundle,
                                                      const AudioRead<std::string>& audioBundle,
                                                      const AudioResponsible& responsible);

std::string resolveAppBundle(const std::optional<std::string>& responsible, const std::string& process);
std::string applicationBundle(const std::string& bundle);
bool isMeetingAudioSource(const std::string& bundleID);
bool isBrowserBundle(const std::string& bundle);
// A web engine's own helper processes, which record and play for the app
// that embeds the engine: WebKit's services on macOS ("com.apple.WebKit…")
// and WebKitGTK's helper executables on Linux ("WebKit…Process").
bool isWebEngineBundle(const std::string& bundle);
std::string fallbackAppName(const std::string& bundle);
std::vector<MicProcess> collapseAudioProcesses(const std::vector<MicProcess>& list);

// Passed to the wait callback of countdownStartAudio between its first and second reading.
inline constexpr double countdownStartRecheckSeconds = 0.7;

// The read callback runs at most twice and the wait callback at most once; a read that gives
// nothing ends the check with nullopt.
std::optional<AppSet> countdownStartAudio(const AppSet& apps, const std::function<std::optional<AudioSnapshot>()>& read,
                                          const std::function<void(double)>& wait);

AudioUnreadable meetingUnreadable(const AudioUnreadable& u, bool remoteCapture);

std::string lowercased(const std::string& s);

}  // namespace parlune
