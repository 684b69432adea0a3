/*
 * Moves one preroll from asked to answered to discarded, matching tokens so that a late answer or
 * discard for an earlier preroll changes nothing.
 */
#include "main/preroll_session.h"

namespace parlune {

void PrerollSession::begin(const std::string& token, std::string discardScript, TimeSeconds now) {
  discard_ = std::make_pair(token, std::move(discardScript));
  link_.begin(token);
  banner_.setAsked(true);
  heldAt_ = now;
}

bool PrerollSession::pageSaid(const std::string& token, bool held) {
  if (!link_.token || *link_.token != token) return false;
  link_.pageSaid(token, held);
  banner_.setHeld(link_.held);
  banner_.setAsked(false);
  return true;
}

std::optional<std::string> PrerollSession::takeDiscard(const std::optional<std::string>& token, TimeSeconds now) {
  if (!token || !discard_ || discard_->first != *token) return std::nullopt;
  std::string script = std::move(discard_->second);
  // Clearing the pair makes a second call with the same token return nothing.
  discard_.reset();
  heldAt_ = now;
  return script;
}

}  // namespace parlune
