#pragma once

// The system-browser sign-in on Linux: the authorize URL opens in the user's
// default browser (the desktop's handler of https), and the browser's visit
// of "app.parlune.desktop://…" reaches this copy through the scheme's desktop
// entry: the desktop starts the application with the URI, and that second
// process hands it to the running copy over the session bus (GApplication's
// open) and exits.

#include <functional>
#include <optional>
#include <string>

#include "platform/authentication_session.h"
#include "platform/url_opener.h"

namespace parlune {

class BrowserSignInSessions : public AuthenticationSessions {
 public:
  explicit BrowserSignInSessions(UrlOpener& urls) : urls_(urls) {}
  bool start(const Url& url, const std::string& callbackScheme,
             std::function<void(const std::optional<Url>& callback, bool failed)> done) override;
  void cancel() override { done_ = nullptr; }
  // A URI handed to this copy. True when it ended the running session; a
  // callback with no session running is ignored.
  bool deliver(const std::string& uri);
  bool running() const { return static_cast<bool>(done_); }

 private:
  UrlOpener& urls_;
  std::string scheme_;
  std::function<void(const std::optional<Url>&, bool)> done_;
};

// Whether a command-line argument is a URI of the sign-in callback scheme.
bool isSignInCallbackArgument(const std::string& argument);

}  // namespace parlune
