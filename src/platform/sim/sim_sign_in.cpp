/*
 * Holds one pending completion from start until deliver, giveUp or cancel takes it; the first two
 * answer through the loop, never inside the call.
 */
#include "platform/sim/sim_sign_in.h"

namespace parlune {

bool SimAuthenticationSessions::start(const Url& url, const std::string& callbackScheme,
                                      std::function<void(const std::optional<Url>& callback, bool failed)> done) {
  trace_.add("signInBrowser", Json{{"url", url.string()}, {"opened", opens}});
  if (!opens) return false;
  scheme_ = callbackScheme;
  done_ = std::move(done);
  return true;
}

void SimAuthenticationSessions::cancel() {
  if (done_) trace_.add("signInBrowserCancelled");
  done_ = nullptr;
}

bool SimAuthenticationSessions::deliver(const std::string& uri) {
  const std::optional<Url> callback = Url::parse(uri);
  if (!done_ || !callback || callback->scheme() != scheme_) return false;
  // Taken out and cleared before posting, so running turns false at once and a second deliver or
  // giveUp finds nothing left to answer.
  auto done = std::move(done_);
  done_ = nullptr;
  loop_.post([done = std::move(done), callback] { done(callback, false); });
  return true;
}

bool SimAuthenticationSessions::giveUp() {
  if (!done_) return false;
  auto done = std::move(done_);
  done_ = nullptr;
  loop_.post([done = std::move(done)] { done(std::nullopt, true); });
  return true;
}

}  // namespace parlune
