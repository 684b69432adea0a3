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
    "Turn on your microphone in Settings → Sound → Input, then try again.";
inline constexpr const char* microphoneHelpOpenButton = "Open Sound Settings";
inline constexpr const char* microphoneHelpLaterButton = "Not now";
// Without sound settings to open, the alert says what to check.
inline constexpr const char* microphoneHelpCheckDetail =
    "Check that your microphone is connected, turned on and not muted in your sound settings, then try again.";
inline constexpr const char* microphoneHelpOKButton = "OK";

// The reason given for the system activity held while recording.
inline constexpr const char* recordingActivityReason = "Recording";

// The recorder page is loaded with this timeout.
inline constexpr double recorderLoadTimeoutSeconds = 60;

}  // namespace parlune
