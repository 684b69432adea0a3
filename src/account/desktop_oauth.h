#pragma once

// The system-browser sign-in: takes the page's authorize URL, checks it
// against the sign-in settings the account service publishes, opens it in the
// user's browser and hands the page the authorization code of the callback,
// and nothing else. One request at a time; every accepted request gets
// exactly one reply (from the sign-in, its timeout or a cancel).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/desktop_oauth_policy.h"
#include "navigation/desktop_service.h"
#include "platform/authentication_session.h"
#include "platform/http_client.h"
#include "platform/timers.h"
#include "platform/web_view.h"

namespace parlune {

// What the sign-in needs from the rest of the application.
class SignInHost {
 public:
  virtual ~SignInHost() = default;
  // The current page revision and account scope.
  virtual SignInPageState signInPageState() const = 0;
};

class DesktopOAuth {
 public:
  DesktopOAuth(const DesktopService& service, HttpClient& http, Timers& timers, AuthenticationSessions& sessions,
               SignInHost& host);
  ~DesktopOAuth();
  DesktopOAuth(const DesktopOAuth&) = delete;
  DesktopOAuth& operator=(const DesktopOAuth&) = delete;

  // A sign-in request posted on "parluneOAuth".
  void receive(const PageMessage& message, ScriptReply reply);
  // Stops any sign-in in flight and answers its request with `message`.
  void cancel(const std::string& message = signInCanceledReply);
  // A browser session is open (the window stays in front meanwhile).
  bool active() const { return session_; }
  bool pending() const { return static_cast<bool>(pending_); }

 private:
  struct Attempt {
    std::int64_t generation = 0;
    SignInPageState state;
    Url url;
  };
  void fetchSettings(const Attempt& attempt);
  void settingsAnswered(const Attempt& attempt, const HttpRequest& request, const HttpResponse& response);
  void sessionEnded(const Attempt& attempt, const std::optional<Url>& callback, bool failed);
  bool samePage(const Attempt& attempt) const;
  void answer(const std::optional<Json>& result, const std::optional<std::string>& error);

  const DesktopService service_;
  HttpClient& http_;
  Timers& timers_;
  AuthenticationSessions& sessions_;
  SignInHost& host_;
  ScriptReply pending_;
  bool session_ = false;
  std::int64_t generation_ = 0;
  std::unique_ptr<Timer> timeout_;
  Liveness liveness_;
};

}  // namespace parlune
