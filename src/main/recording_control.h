#pragma once

// Pure decisions of recording control: the record command's title and
// whether it is enabled, what the capture activity is, and the names of the
// menu entries recording control and the status lines update.

#include <optional>
#include <string>

#include "core/json.h"
#include "core/types.h"
#include "page/capture_model.h"

namespace parlune {

// The record command's title, first that applies: sign in, finish (with the
// elapsed time), in the browser, back to the open recorder, record now.
std::string recordTitle(bool signedIn, bool recording, bool recorderOpen, bool inBrowser, int elapsed);

// The record command is always enabled when it signs in, finishes, returns
// to or stops a recording; otherwise not without a plan, before the page is
// ready, or while the page cannot record for a reason the user must fix.
bool recordEnabled(bool signedIn, bool recording, bool recorderOpen, bool inBrowser, bool noPlan,
                   const std::optional<std::string>& cannotRecord, bool pageReady);

// What the window, the menu and the icon show of the recording: here, in a
// browser, or held while the page is offline.
struct CaptureActivity {
  bool active = false;
  bool paused = false;
  int elapsed = 0;
  bool operator==(const CaptureActivity&) const = default;
};

CaptureActivity captureActivityOf(const CaptureFields& fields, TimeSeconds now);

// The status window text shown when a browser recording has no owner to stop.
inline constexpr const char* saveInBrowserLine = "Save your recording in the browser tab where you started.";

// The microphone help alert.
inline constexpr const char* microphoneHelpTitle = "Parlune can’t use your microphone";
inline constexpr const char* microphoneHelpDetail =
    "Turn on Parlune in System Settings → Privacy & Security → Microphone, then try again.";
inline constexpr const char* microphoneHelpOpenButton = "Open System Settings";
inline constexpr const char* microphoneHelpLaterButton = "Not now";
// Where the first button leads: the desktop's privacy settings for the microphone.
inline constexpr const char* microphoneSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// The reason given for the system activity held while recording.
inline constexpr const char* recordingActivityReason = "Recording";

// The recorder page is loaded with this timeout.
inline constexpr double recorderLoadTimeoutSeconds = 60;

}  // namespace parlune
