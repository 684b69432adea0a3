#pragma once

// The preroll: the provisional page recording asked for while a start nudge
// is up, the guarded script that discards it, the banner the nudge shows,
// and when it last may have held the microphone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"
#include "nudge/preroll.h"
#include "platform/timers.h"

namespace parlune {

class PrerollSession {
 public:
  PrerollSession() = default;
  PrerollSession(const PrerollSession&) = delete;
  PrerollSession& operator=(const PrerollSession&) = delete;

  // The preroll in progress and whether the page said it holds it.
  const PrerollLink& link() const { return link_; }
  const std::optional<std::string>& token() const { return link_.token; }
  bool running() const { return link_.token.has_value(); }
  const PrerollBanner& banner() const { return banner_; }
  // The token and guarded discard script stored for the preroll last started.
  const std::optional<std::pair<std::string, std::string>>& discard() const { return discard_; }
  // The last moment the preroll may have held the microphone.
  std::optional<TimeSeconds> heldAt() const { return heldAt_; }

  // A preroll `token` was asked for at `now`; `discardScript` is already
  // guarded against this page load; `answerTimer` takes the banner out of its
  // asking state when the page never answers (see answerOverdue).
  void begin(const std::string& token, std::string discardScript, TimeSeconds now);
  void setAnswerTimer(std::unique_ptr<Timer> timer) { answerTimer_ = std::move(timer); }
  // The answer timer ran out for `token`.
  void answerOverdue(const std::string& token) {
    if (link_.token == token && !link_.held) banner_.setAsked(false);
  }
  // The page's answer about `token`; false when the preroll is not this one.
  bool pageSaid(const std::string& token, bool held);
  // Hands over the token and unlinks it.
  std::optional<std::string> take() { return link_.take(); }
  // The stored discard of `token`, once: the script to run, noting that the
  // web engine may still hold the microphone.
  std::optional<std::string> takeDiscard(const std::optional<std::string>& token, TimeSeconds now);
  // An inspection at `now` saw the preroll still linked.
  void noteLinked(TimeSeconds now) {
    if (link_.token) heldAt_ = now;
  }

  // The start nudge on screen follows the banner.
  int observeBanner(PrerollBanner::Observer observer) { return banner_.observe(std::move(observer)); }
  void stopObserving(int id) { banner_.removeObserver(id); }
  void resetBanner() { banner_.reset(); }

  // The page changed: the preroll, its discard and banner are gone with it.
  void forgetPage() {
    link_.take();
    discard_.reset();
    banner_.reset();
  }

 private:
  PrerollLink link_;
  std::optional<std::pair<std::string, std::string>> discard_;  // token, guarded discard script
  PrerollBanner banner_;
  std::optional<TimeSeconds> heldAt_;
  std::unique_ptr<Timer> answerTimer_;
};

}  // namespace parlune
