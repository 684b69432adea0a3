#pragma once

#include <optional>
#include <string>

namespace parlune {

// The widest row of the menu's status line, in characters.
inline constexpr int menuLineCharacters = 34;

inline constexpr const char* pageNotStartedMenuLine = "Parlune didn’t open · trying again by itself";
inline constexpr const char* meetingEndUnclearLine = "Can’t tell when this meeting ends. Finish when you’re done.";

// Everything the menu's status line depends on.
struct MenuStatus {
  bool signedIn = true;                     // always true outside account mode
  bool recording = false;                   // here or in a browser
  bool paused = false;                      // that recording is paused
  int elapsed = 0;                          // its elapsed seconds
  bool recorderOpen = false;                // a recorder is open here or a recording runs in a browser
  std::optional<std::string> takeEnded;     // the line left by a take that ended by itself
  bool resultReady = false;                 // a result became ready while the window was not in front
  bool noPlan = false;                      // the account has no plan
  std::optional<std::string> planEnded;     // "plan" or "free"
  std::optional<std::string> cannotRecord;  // why the page refuses to record
  bool connected = true;                    // the capture status is known (or the page is not loaded)
  bool offline = false;                     // the page is offline and no browser recording is known
  bool nudgesOn = true;                     // meeting nudges are enabled
  bool detecting = true;                    // meeting detection is available on this machine
  bool snoozed = false;                     // nudges are paused for a while
  std::optional<std::string> liveLine;      // the page's live line during a recording
  bool unreachable = false;                 // the page failed to load and is retried
  bool notStarted = false;                  // the page loaded but never started its account client
  bool stopped = false;                     // the page failed to load and retrying has stopped
  bool micOff = false;                      // the microphone may not be used
  bool endUnclear = false;                  // the current recording's meeting end cannot be detected

  MenuStatus() = default;
  MenuStatus(bool signedIn, bool recording, bool paused, int elapsed, bool recorderOpen,
             std::optional<std::string> takeEnded, bool resultReady, bool noPlan, std::optional<std::string> planEnded,
             std::optional<std::string> cannotRecord, bool connected, bool offline, bool nudgesOn, bool detecting,
             bool snoozed, std::optional<std::string> liveLine, bool unreachable, bool notStarted, bool stopped,
             bool micOff, bool endUnclear);

  // The one sentence that says the most important thing right now.
  std::string line() const;

  bool operator==(const MenuStatus&) const = default;
};

// Wraps the line into rows of at most `limit` characters at spaces, keeping a
// " ·" separator with the word before it; only the last row may end with it.
std::string menuLineBreaks(const std::string& text, int limit = menuLineCharacters);

// "Plan ended" for "plan", "Free access ended" for "free", otherwise nothing.
std::optional<std::string> planEndedLine(const std::optional<std::string>& planEnd);

std::string recordingPauseTitle(bool paused);
std::string nudgePauseTitle(bool paused);

}  // namespace parlune
