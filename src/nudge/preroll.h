#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"

namespace parlune {

// How long the banner shows a preroll as asked for without an answer.
inline constexpr double prerollAnswerSeconds = 8.0;

// What a start nudge shows about its provisional recording. The nudge panel
// observes it and redraws whenever either value changes.
class PrerollBanner {
 public:
  using Observer = std::function<void()>;

  PrerollBanner() = default;
  PrerollBanner(const PrerollBanner&) = delete;
  PrerollBanner& operator=(const PrerollBanner&) = delete;

  // The page confirmed that it holds a provisional take for this nudge.
  bool held() const { return held_; }
  // A preroll was asked for and the page has not answered yet.
  bool asked() const { return asked_; }

  void setHeld(bool held) { set(held, asked_); }
  void setAsked(bool asked) { set(held_, asked); }
  // Sets both values, telling observers once when anything changed.
  void set(bool held, bool asked);
  void reset() { set(false, false); }

  // Registers an observer; the number removes it again.
  int observe(Observer observer);
  void removeObserver(int id);

 private:
  bool held_ = false;
  bool asked_ = false;
  int nextObserver_ = 0;
  std::vector<std::pair<int, Observer>> observers_;
};

// The application's side of the preroll exchange with the page.
struct PrerollLink {
  std::optional<std::string> token;  // the preroll in progress
  bool held = false;                 // the page said it holds the take

  void begin(const std::string& newToken);
  // The page's answer for `answerToken`. Answers for another token are
  // ignored; a refusal (held false) also unlinks the token. Returns whether
  // `held` changed.
  bool pageSaid(const std::string& answerToken, bool pageHeld);
  // Hands over the token and unlinks it.
  std::optional<std::string> take();

  bool operator==(const PrerollLink&) const = default;
};

struct PrerollEvent {
  enum class Kind { shown, started, closed };
  Kind kind = Kind::closed;
  // For shown: the page announced prerolls, the microphone is granted, the
  // page can take a preroll now.
  bool pageHolds = false;
  bool microphone = false;
  bool pageReady = false;

  static PrerollEvent shown(bool pageHolds, bool microphone, bool pageReady) {
    return {Kind::shown, pageHolds, microphone, pageReady};
  }
  static PrerollEvent started() { return {Kind::started}; }
  static PrerollEvent closed() { return {Kind::closed}; }

  bool operator==(const PrerollEvent&) const = default;
};

enum class PrerollAction { none, start, commit, discard };

// The step for a nudge event; `held` means a preroll token is linked.
PrerollAction prerollStep(const PrerollEvent& event, bool held);

// An accepted nudge keeps its preroll when a recording may start and either
// the user chose it or the meeting still has audio; otherwise it is dropped.
PrerollAction prerollAccepted(bool manual, bool mayStart, const std::optional<AppSet>& audio, const AppSet& processes,
                              bool held);

// The panel shows the recording state while the page holds the take and,
// optimistically, while it is being asked.
bool prerollBannerRecording(bool held, bool asked);

}  // namespace parlune
