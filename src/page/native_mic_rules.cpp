/*
 * Checks the page's microphone requests, builds the scripts that answer them and holds the timing
 * rules that keep a stream in check. It keeps no state: times and rebuild records are passed in
 * and results handed back. One id check serves both directions, so a request with a bad id is
 * refused and no script is built for one. That check is also what lets the builders put an id
 * between single quotes without escaping it.
 */
#include "page/native_mic_rules.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "page/scripts.h"
#include "page/scripts_text.h"

namespace parlune {
namespace {

// GLib allocates these strings, so they must go back through g_free rather than delete.
struct CharDeleter {
  void operator()(char* s) const { g_free(s); }
};

std::string caseFolded(const std::string& s) {
  std::string valid = validUtf8(s);
  // Case folding reads up to a NUL; a name holding one is compared exactly.
  if (valid.find('\0') != std::string::npos) return valid;
  // g_utf8_casefold expects valid UTF-8, hence the cleaned copy. The result is copied into the
  // returned string before the guard frees it.
  std::unique_ptr<char, CharDeleter> folded(g_utf8_casefold(valid.data(), static_cast<gssize>(valid.size())));
  return folded.get();
}

}  // namespace

std::optional<NativeMicRequest> NativeMicRequest::from(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto action = jsonString(*value, "action");
  if (!action) return std::nullopt;
  NativeMicRequest request;
  if (*action == "start") {
    request.action = Action::start;
  } else if (*action == "stop") {
    request.action = Action::stop;
  } else if (*action == "alive") {
    request.action = Action::alive;
  } else {
    return std::nullopt;
  }
  auto id = jsonString(*value, "id");
  // A bad id refuses the whole request, while a bad device below only leaves the device absent.
  if (!id || !nativeMicIDValid(*id)) return std::nullopt;
  request.id = *id;
  if (auto device = jsonString(*value, "device")) {
    // "  USB Mic  " is kept as "USB Mic". A name of blanks alone trims to nothing and stays
    // absent, so nativeMicDevice then names no device.
    std::string trimmed = trimmingBlanks(*device);
    if (!trimmed.empty() && characterCount(trimmed) <= 200) request.device = trimmed;
  }
  return request;
}

const char* nativeMicActionName(NativeMicRequest::Action action) {
  switch (action) {
    case NativeMicRequest::Action::start:
      return "start";
    case NativeMicRequest::Action::stop:
      return "stop";
    case NativeMicRequest::Action::alive:
      return "alive";
  }
  return "start";
}

bool nativeMicIDValid(const std::string& s) {
  // Counting bytes is enough here, because the test below lets only one-byte characters through.
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

bool nativeMicEnabled(const std::optional<Json>& stored) {
  // A stored value of another type, such as 0 or the string "false", does not switch the feature
  // off.
  if (stored && stored->is_boolean()) return stored->get<bool>();
  return true;
}

std::optional<std::uint32_t> nativeMicDevice(const std::optional<std::string>& named,
                                             const std::vector<NativeMicInputDevice>& among) {
  if (!named || named->empty()) return std::nullopt;
  // The exact pass covers the whole list before case is ignored. With "usb mic" listed ahead of
  // "USB Mic", asking for "USB Mic" still picks the second.
  for (const auto& d : among) {
    if (d.name == *named) return d.id;
  }
  const std::string wanted = caseFolded(*named);
  for (const auto& d : among) {
    if (caseFolded(d.name) == wanted) return d.id;
  }
  return std::nullopt;
}

std::string pcm16Base64(std::span<const float> samples) {
  if (samples.empty()) return "";
  std::vector<unsigned char> bytes(samples.size() * 2);
  unsigned char* out = bytes.data();
  for (float s : samples) {
    // Clamping keeps the cast below within 16 bits. A sample of 0.5 scales to 16383.5 and rounds
    // to 16384, stored as bytes 00 40; -1 gives -32767, stored as 01 80.
    float scaled = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) * 32767.0f : 0.0f;
    auto v = static_cast<std::int16_t>(std::round(scaled));
    // The unsigned copy keeps the two's complement bits, so the bytes are split low first whatever
    // the machine's own byte order.
    auto u = static_cast<std::uint16_t>(v);
    *out++ = static_cast<unsigned char>(u & 0xFF);
    *out++ = static_cast<unsigned char>(u >> 8);
  }
  std::unique_ptr<char, CharDeleter> encoded(g_base64_encode(bytes.data(), bytes.size()));
  return encoded.get();
}

std::optional<std::string> nativeMicStartedScript(const std::optional<std::string>& id, double sampleRate,
                                                  const std::string& device) {
  if (!id || !nativeMicIDValid(*id)) return std::nullopt;
  // The finite test is needed for NaN, which compares false with both limits and would pass them.
  if (!std::isfinite(sampleRate) || sampleRate < nativeMicMinSampleRate || sampleRate > nativeMicMaxSampleRate) {
    return std::nullopt;
  }
  auto rate = static_cast<long long>(std::round(sampleRate));
  // The optional chaining makes the script do nothing when the page has no such object.
  return "window.parluneNativeMic?.started('" + *id + "'," + std::to_string(rate) + "," + scriptString(device) + ")";
}

std::optional<std::string> nativeMicDataScript(const std::optional<std::string>& id, const std::string& base64) {
  if (!id || !nativeMicIDValid(*id)) return std::nullopt;
  // The base64 alphabet has no quote or backslash, so text from pcm16Base64 needs no escaping
  // here.
  return "window.parluneNativeMic?.data('" + *id + "','" + base64 + "')";
}

std::optional<std::string> nativeMicEndedScript(const std::optional<std::string>& id, const std::string& reason,
                                                bool started) {
  if (!id || !nativeMicIDValid(*id)) return std::nullopt;
  return std::string("window.parluneNativeMic?.") + (started ? "ended" : "failed") + "('" + *id + "','" +
         scriptReason(reason) + "')";
}

bool nativeMicRebuildIgnored(double startedAt, double now, bool engineRunning) {
  // With a start at 10.0, a change at 10.9 is ignored and one at 11.0 is not. An engine that has
  // stopped is rebuilt even within the grace period.
  return engineRunning && now - startedAt < nativeMicRebuildGraceSeconds;
}

std::vector<double> nativeMicRestarts(const std::vector<double>& restarts, double now) {
  std::vector<double> out{now};
  for (double t : restarts) {
    // An entry exactly 60 seconds old is dropped: at 100, a record of 70 and 40 becomes 100 and
    // 70. This also keeps the list from growing without end.
    if (now - t < nativeMicRestartWindowSeconds) out.push_back(t);
  }
  return out;
}

// The record already includes the current rebuild, so five entries pass and six do not.
bool nativeMicRestartsExhausted(const std::vector<double>& restarts) { return restarts.size() > nativeMicRestartLimit; }

// Exactly 15 seconds of silence is still accepted. The watchdog tests this every 2 seconds, so the
// end can come slightly after the limit.
bool nativeMicPageGone(double lastAlive, double now) { return now - lastAlive > nativeMicAliveSeconds; }

}  // namespace parlune
