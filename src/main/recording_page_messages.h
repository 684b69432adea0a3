#pragma once

// How a body posted to the "parluneCapture" channel is recognised, and how a
// recorder report is read. Pure: the controller applies what these give.

#include <cstddef>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

// The kinds of page message, in the order they are tested; the first that
// matches handles the message.
enum class PageMessageKind {
  nativeMic,       // "nativeMic" present
  preview,         // "action" is the String "previewMeetingPrompt"
  print,           // "print" present
  weeklyFocus,     // "weeklyFocus" is a dictionary
  recordingReady,  // "ready" is a dictionary
  takeEnded,       // "ended" present
  sending,         // "sending" is a Bool
  prerollAnswer,   // "preroll" is a dictionary
  pageReady,       // "ready" is the Bool true
  recorderReport,  // any other dictionary, or a bare Bool
  ignored,         // anything else
};

PageMessageKind pageMessageKind(const Json& body);

// The page's answer about a provisional recording: both entries must be there
// with exactly these types.
struct PrerollAnswer {
  std::string token;
  bool held = false;
  bool operator==(const PrerollAnswer&) const = default;
};

std::optional<PrerollAnswer> prerollAnswer(const Json& entry);

// Whether a page-ready body announces provisional recordings: its "preroll"
// entry is the whole number 1.
bool pageAnnouncesPrerolls(const Json& body);

// A recorder report as the page posts it. A dictionary sets every field from
// its entries (defaults for missing or mistyped ones); a bare Bool only says
// whether the recorder is open and leaves elapsed time, pause and the live
// take as they were (`full` false).
struct RecorderReport {
  bool full = true;
  bool busy = false;
  bool recording = false;
  bool failed = false;  // already false while recording
  int elapsed = 0;
  bool paused = false;
  bool live = false;                    // already false unless busy
  std::optional<std::string> liveLine;  // cleaned; absent unless recording
  bool meetingCut = false;              // "meetingCut" is the whole number 1
  bool operator==(const RecorderReport&) const = default;
};

std::optional<RecorderReport> recorderReport(const Json& body);

// The largest document the page may hand over for printing, in UTF-8 bytes.
inline constexpr std::size_t desktopPrintLimit = 4000000;

// The document a print message asks to print: its "print" entry's "html", a
// non-empty string of at most `desktopPrintLimit` bytes.
std::optional<std::string> desktopPrintHTML(const Json& body);

}  // namespace parlune
