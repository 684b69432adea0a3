#pragma once

// The native microphone engine: opens an echo-cancelled input for the page
// on request, streams its samples into the page as base64 chunks, and
// supervises the stream (keep-alive watchdog, rebuilds after configuration
// changes with a bound on them, wake from sleep). Runs on the main thread;
// only the conversion of each buffer happens on the capture thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page/native_mic_rules.h"
#include "platform/clock.h"
#include "platform/microphone_capture.h"
#include "platform/microphone_permission.h"
#include "platform/timers.h"

namespace parlune {

inline constexpr const char* nativeMicDefaultDeviceName = "Microphone";

// The reason sent to the page when a stream could not be opened.
const char* nativeMicOpenReason(MicrophoneOpenError error);

class NativeMic {
 public:
  NativeMic(const Clock& clock, Timers& timers, MicrophonePermission& permission, MicrophoneCapture& capture);
  ~NativeMic();
  NativeMic(const NativeMic&) = delete;
  NativeMic& operator=(const NativeMic&) = delete;

  // How scripts reach the page; without it nothing is sent.
  std::function<void(const std::string& script)> send;

  // A request from the page.
  void handle(const NativeMicRequest& request);
  // Closes the stream (if any) without telling the page.
  void stop();
  // Time asleep does not count as the page falling silent.
  void systemDidWake();
  // The input devices, delivered on the main thread.
  void inputDevices(std::function<void(std::vector<NativeMicInputDevice>)> done);

  // --- State (read by tests and the controller) ---------------------------------
  std::unique_ptr<MicrophoneStream> engine;  // the open (or opening) capture
  std::unique_ptr<Timer> watchdog;
  std::optional<std::string> id;      // present exactly while a stream is open
  std::optional<std::string> device;  // the device name the stream asked for
  // Times below are monotonic seconds (see monotonicSeconds).
  TimeSeconds lastAlive = 0;
  TimeSeconds startedAt = 0;          // when the capture last started running
  std::vector<TimeSeconds> restarts;  // rebuilds within the last minute
  std::int64_t generation = 0;        // raised at every stop
  double reportedRate = 0;            // the rate last announced to the page
  std::string deviceName = nativeMicDefaultDeviceName;

 private:
  void start(const std::string& newID, const std::optional<std::string>& newDevice);
  void permissionDecided(std::int64_t startGeneration, const std::string& startID, bool granted);
  // Starts opening the capture for the open stream; `rebuilding` says
  // whether a failure ends a stream the page already had.
  void launch(bool rebuilding);
  void launched(const MicrophoneFormat& format, const std::string& name, bool rebuilding);
  void rebuild();
  void teardown();
  void watchdogTick();
  void chunk(std::int64_t tapGeneration, const std::string& base64, double rate);
  // Closes the stream and tells the page why, for the stream's own id.
  void end(const std::string& reason, bool started);
  void sendScript(const std::optional<std::string>& script);
  // True when `launchNumber` is the capture being opened or running now.
  bool current(std::int64_t launchGeneration, std::uint64_t launchNumber) const;

  // The page's liveness, the start and the restarts are intervals: measured
  // on the monotonic clock, so that setting the wall clock ends nothing.
  double monotonicSeconds() const { return secondsOf(clock_.monotonic().time_since_epoch()); }
  const Clock& clock_;
  Timers& timers_;
  MicrophonePermission& permission_;
  MicrophoneCapture& capture_;
  std::uint64_t launches_ = 0;  // one number per opened capture
  Liveness liveness_;
};

}  // namespace parlune
