/*
 * Runs one browser sign-in at a time: start opens the address and keeps the caller's function, and
 * deliver calls it once with the first URI whose scheme matches.
 */
#include "platform/linux/browser_sign_in.h"

#include <cctype>

#include "account/desktop_oauth_policy.h"

namespace parlune {

bool BrowserSignInSessions::start(const Url& url, const std::string& callbackScheme,
                                  std::function<void(const std::optional<Url>& callback, bool failed)> done) {
  // A session still running is dropped here without its function being called.
  done_ = nullptr;
  if (!urls_.open(url)) return false;
  scheme_ = callbackScheme;
  done_ = std::move(done);
  return true;
}

bool BrowserSignInSessions::deliver(const std::string& uri) {
  if (!done_) return false;
  const std::optional<Url> callback = Url::parse(uri);
  if (!callback || callback->scheme() != scheme_) return false;
  // Emptied before the call, so `done` can start a new session without losing it afterwards.
  auto done = std::move(done_);
  done_ = nullptr;
  done(callback, false);
  return true;
}

bool isSignInCallbackArgument(const std::string& argument) {
  const std::string prefix = std::string(oauthCallbackScheme) + ":";
  if (argument.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(argument[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace parlune
