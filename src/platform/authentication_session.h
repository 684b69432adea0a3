#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/url.h"

namespace parlune {

// The system's browser sign-in: opens an authorize URL in the user's own
// browser (its cookies shared) and waits for the first visit of the
// application's callback scheme. On Linux the callback comes back through the
// scheme's desktop entry to the running copy.
class AuthenticationSessions {
 public:
  virtual ~AuthenticationSessions() = default;
  // False when the browser could not be opened. Otherwise `done` runs once on
  // the main thread with the callback URL, or with nothing and `failed` when
  // the session ended without one, unless the session is cancelled first.
  virtual bool start(const Url& url, const std::string& callbackScheme,
                     std::function<void(const std::optional<Url>& callback, bool failed)> done) = 0;
  // Ends the running session; its `done` never runs.
  virtual void cancel() = 0;
};

}  // namespace parlune
