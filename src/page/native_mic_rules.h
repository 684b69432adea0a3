#pragma once

// The page's native microphone protocol: the request the page sends, the
// scripts sent back to `window.parluneNativeMic`, and the sample format. The
// engine that captures the microphone builds on these pure rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace parlune {

inline constexpr const char* nativeMicDefaultsKey = "echoCancelledMicrophone";
inline constexpr const char* nativeMicVersionScript = "window.parluneNativeMicVersion = 1;";
inline constexpr double nativeMicAliveSeconds = 15.0;     // longest silence from the page
inline constexpr double nativeMicWatchdogSeconds = 2.0;   // keep-alive test period
inline constexpr std::size_t nativeMicTapFrames = 4096;   // frames asked for per chunk
inline constexpr double nativeMicMinSampleRate = 8000.0;  // announced rates, inclusive
inline constexpr double nativeMicMaxSampleRate = 192000.0;
inline constexpr double nativeMicRebuildGraceSeconds = 1.0;  // config changes ignored this soon after a start
inline constexpr double nativeMicRestartWindowSeconds = 60.0;
inline constexpr std::size_t nativeMicRestartLimit = 5;  // a sixth rebuild within the window ends the stream

// A request from the "nativeMic" entry of a page message.
struct NativeMicRequest {
  enum class Action { start, stop, alive };

  Action action = Action::start;
  std::string id;                     // the page's stream identifier (nativeMicIDValid)
  std::optional<std::string> device;  // display name of the wanted input device

  // Absent unless `value` is an object whose "action" is "start", "stop" or
  // "alive" and whose "id" is a valid stream id. A "device" string is trimmed
  // and kept when 1 to 200 characters long; anything else leaves it absent.
  static std::optional<NativeMicRequest> from(const Json* value);
  static std::optional<NativeMicRequest> from(const Json& value) { return from(&value); }

  bool operator==(const NativeMicRequest&) const = default;
};

// "start", "stop" or "alive".
const char* nativeMicActionName(NativeMicRequest::Action action);

// 1 to 64 characters, each an ASCII letter, an ASCII digit or "-".
bool nativeMicIDValid(const std::string& s);

// The stored "echoCancelledMicrophone" value when it is a Boolean, else true.
bool nativeMicEnabled(const std::optional<Json>& stored);

// An input device as the platform lists it.
struct NativeMicInputDevice {
  std::uint32_t id = 0;
  std::string name;

  bool operator==(const NativeMicInputDevice&) const = default;
};

// The first device named exactly `named`, else the first whose name matches
// ignoring letter case; absent for an absent or empty name.
std::optional<std::uint32_t> nativeMicDevice(const std::optional<std::string>& named,
                                             const std::vector<NativeMicInputDevice>& among);

// Float samples as base64 of signed 16-bit little-endian integers: finite
// samples clamp to [-1, 1] and scale by 32767 (so -32768 never appears),
// others become 0; rounding is half away from zero. Empty in, empty out.
std::string pcm16Base64(std::span<const float> samples);

std::optional<std::string> nativeMicStartedScript(const std::optional<std::string>& id, double sampleRate,
                                                  const std::string& device);
std::optional<std::string> nativeMicDataScript(const std::optional<std::string>& id, const std::string& base64);
std::optional<std::string> nativeMicEndedScript(const std::optional<std::string>& id, const std::string& reason,
                                                bool started);

// --- Supervision rules for the engine ------------------------------------------------

// A configuration change this soon after a start, with the engine running,
// comes from switching voice processing on and is ignored.
bool nativeMicRebuildIgnored(double startedAt, double now, bool engineRunning);

// The rebuild record after one more rebuild at `now`: now, followed by the
// earlier entries less than 60 seconds old.
std::vector<double> nativeMicRestarts(const std::vector<double>& restarts, double now);

// More than 5 rebuilds in the window end the stream with "device".
bool nativeMicRestartsExhausted(const std::vector<double>& restarts);

// The page has been silent for longer than nativeMicAliveSeconds.
bool nativeMicPageGone(double lastAlive, double now);

}  // namespace parlune
