/*
 * Tracks a provisional recording and decides whether to start, keep or drop it. The link follows
 * one token from begin through the page's answers to its handover, while the banner holds what
 * observers display. Neither updates the other, so the caller must keep them in step and carry out
 * the returned actions.
 */
#include "nudge/preroll.h"

namespace parlune {

void PrerollBanner::set(bool held, bool asked) {
  if (held == held_ && asked == asked_) return;
  // Both values are stored before anyone is told, so an observer reads the new pair.
  held_ = held;
  asked_ = asked;
  // A copy, so that an observer may add or remove observers.
  const auto current = observers_;
  // An observer removed during this round is still called from the copy, and one added waits for
  // the next change.
  for (const auto& [id, observer] : current) {
    if (observer) observer();
  }
}

int PrerollBanner::observe(Observer observer) {
  const int id = nextObserver_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void PrerollBanner::removeObserver(int id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void PrerollLink::begin(const std::string& newToken) {
  token = newToken;
  held = false;
}

bool PrerollLink::pageSaid(const std::string& answerToken, bool pageHeld) {
  if (!token || *token != answerToken) return false;
  const bool was = held;
  held = pageHeld;
  // After a refusal the token is gone, so a later acceptance of it is ignored.
  if (!pageHeld) token.reset();
  return held != was;
}

std::optional<std::string> PrerollLink::take() {
  auto taken = std::move(token);
  // Moving from an optional leaves it engaged, so the reset is what unlinks the token.
  token.reset();
  held = false;
  return taken;
}

PrerollAction prerollStep(const PrerollEvent& event, bool held) {
  switch (event.kind) {
    case PrerollEvent::Kind::shown:
      return !held && event.pageHolds && event.microphone && event.pageReady ? PrerollAction::start
                                                                             : PrerollAction::none;
    case PrerollEvent::Kind::started:
      return held ? PrerollAction::commit : PrerollAction::none;
    case PrerollEvent::Kind::closed:
      return held ? PrerollAction::discard : PrerollAction::none;
  }
  return PrerollAction::none;
}

PrerollAction prerollAccepted(bool manual, bool mayStart, const std::optional<AppSet>& audio, const AppSet& processes,
                              bool held) {
  if (!held) return PrerollAction::none;
  // Unknown audio counts as silent, so without a manual choice the recording is discarded.
  const bool stillAudible = audio && intersects(*audio, processes);
  return mayStart && (manual || stillAudible) ? PrerollAction::commit : PrerollAction::discard;
}

bool prerollBannerRecording(bool held, bool asked) { return held || asked; }

}  // namespace parlune
