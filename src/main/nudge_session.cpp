/*
 * Keeps the nudge in one optional record: open fills it, timeout consults its deadline, and close
 * empties it and hands the rest back.
 */
#include "main/nudge_session.h"

namespace parlune {

ActivePrompt& NudgeSession::open(ActivePrompt prompt) {
  prompt_ = std::move(prompt);
  return *prompt_;
}

void NudgeSession::setBanner(bool held, bool asked) {
  if (prompt_ && prompt_->panel) prompt_->panel->setBanner(held, asked);
}

std::optional<PromptTimeout> NudgeSession::timeout(TimeSeconds now) {
  if (!prompt_ || !prompt_->deadline.take(now)) return std::nullopt;
  const bool fresh = prompt_->deadline.isFresh(now);
  return promptTimeoutStep(fresh, prompt_->kind == PromptKind::example, prompt_->kind == PromptKind::ending,
                           prompt_->autoStart);
}

std::optional<ActivePrompt> NudgeSession::close() {
  if (!prompt_) return std::nullopt;
  ActivePrompt closed = std::move(*prompt_);
  // Emptied before the panel closes, so anything that close() calls back into finds no nudge on
  // screen.
  prompt_.reset();
  closed.timer.reset();
  if (closed.panel) {
    std::shared_ptr<NudgePanel> panel(std::move(closed.panel));
    panel->close();
    // The task does nothing but hold a reference to the panel; the returned record carries none.
    timers_.post([panel] {});
  }
  return closed;
}

void NudgeSession::watchQuietStart(TimeSeconds since, std::unique_ptr<Timer> tick) {
  quietStartSince_ = since;
  quietStartWatch_ = std::move(tick);
}

}  // namespace parlune
