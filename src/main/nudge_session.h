#pragma once

// The nudge on screen: at most one panel with its countdown, kept in one
// record that exists exactly while the panel does, and the quiet watch that
// follows an accepted start nudge.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"
#include "nudge/prompt_timing.h"
#include "platform/nudge_panel.h"
#include "platform/timers.h"

namespace parlune {

// Which nudge a panel is: a meeting's start, the menu's example, or the end
// of a recorded meeting.
enum class PromptKind { start, example, ending };

// The nudge on screen and everything that lives exactly as long as it does.
struct ActivePrompt {
  PromptKind kind = PromptKind::start;
  bool autoStart = false;
  PromptDeadline deadline;
  AppSet processes;
  // The meeting app's name for the page (start nudges only).
  std::optional<std::string> app;
  std::unique_ptr<NudgePanel> panel;
  // The countdown's tick (absent for the example).
  std::unique_ptr<Timer> timer;
  // The start nudge follows the preroll banner through this observer.
  std::optional<int> bannerObserver;
};

class NudgeSession {
 public:
  explicit NudgeSession(Timers& timers) : timers_(timers) {}
  NudgeSession(const NudgeSession&) = delete;
  NudgeSession& operator=(const NudgeSession&) = delete;

  bool shown() const { return prompt_.has_value(); }
  bool shows(PromptKind kind) const { return prompt_ && prompt_->kind == kind; }
  // A start or example nudge is on screen (anything but an end nudge).
  bool showsNonEnding() const { return prompt_ && prompt_->kind != PromptKind::ending; }
  const ActivePrompt* active() const { return prompt_ ? &*prompt_ : nullptr; }

  // Puts a new nudge on screen; the caller has checked that none is.
  ActivePrompt& open(ActivePrompt prompt);
  // The countdown's tick, kept with the nudge on screen (dropped when there is none).
  void startCountdown(std::unique_ptr<Timer> tick) {
    if (prompt_) prompt_->timer = std::move(tick);
  }
  // The banner on the panel follows the preroll.
  void setBanner(bool held, bool asked);
  // The countdown's step once it has run out (nothing before, or twice).
  std::optional<PromptTimeout> timeout(TimeSeconds now);
  // Takes the nudge off screen: the panel is closed now and released on the
  // next turn of the loop (it may be closing from inside its own button), the
  // countdown stops. Gives what was on screen.
  std::optional<ActivePrompt> close();

  // The quiet watch after an accepted start nudge.
  void watchQuietStart(TimeSeconds since, std::unique_ptr<Timer> tick);
  void stopQuietStart() {
    quietStartWatch_.reset();
    quietStartSince_.reset();
  }
  bool watchingQuietStart() const { return quietStartWatch_ != nullptr; }
  double quietStartWaited(TimeSeconds now) const { return now - quietStartSince_.value_or(now); }

 private:
  Timers& timers_;
  std::optional<ActivePrompt> prompt_;
  std::unique_ptr<Timer> quietStartWatch_;
  std::optional<TimeSeconds> quietStartSince_;
};

}  // namespace parlune
