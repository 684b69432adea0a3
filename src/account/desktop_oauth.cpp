/*
 * Runs one browser sign-in from the page's request to its reply. An accepted request parks its
 * reply in pending_; then the settings are fetched and checked against the authorize URL, and the
 * browser session opens with a timeout. Results that arrive later carry the Attempt made at the
 * start and count only while its generation is still current, so those of an ended attempt fall
 * away. Success, failure, timeout and cancel all meet in answer(), which uses the reply up.
 */
#include "account/desktop_oauth.h"

namespace parlune {

DesktopOAuth::DesktopOAuth(const DesktopService& service, HttpClient& http, Timers& timers,
                           AuthenticationSessions& sessions, SignInHost& host)
    : service_(service), http_(http), timers_(timers), sessions_(sessions), host_(host) {}

DesktopOAuth::~DesktopOAuth() {
  if (session_) sessions_.cancel();
}

void DesktopOAuth::receive(const PageMessage& message, ScriptReply reply) {
  if (!reply) return;
  // A message from another web view is passed on as if from a subframe, so the policy refuses it.
  // While one request waits, pending() has the next one refused without disturbing the first.
  const std::optional<SignInRequest> request = acceptSignInRequest(
      service_, SignInSender{message.mainFrame && message.webView == mainWebViewID, message.frameURL}, message.body,
      host_.signInPageState(), pending());
  if (!request) {
    reply(std::nullopt, std::string(signInUnavailableReply));
    return;
  }
  pending_ = std::move(reply);
  generation_ += 1;
  const Attempt attempt{generation_, host_.signInPageState(), request->url};
  timers_.post(liveness_.guard([this, attempt] { fetchSettings(attempt); }));
}

void DesktopOAuth::fetchSettings(const Attempt& attempt) {
  if (!service_.origin) return;
  HttpRequest request;
  request.url = service_.origin->appendingPathComponent(accountConfigPath);
  request.timeoutSeconds = signInSettingsTimeoutSeconds;
  request.ignoreCache = true;
  // A redirect comes back as it is and is refused below: the settings must
  // come from the service itself.
  request.followRedirects = false;
  request.maxBodyBytes = 64 * 1024;
  http_.send(request, liveness_.guard([this, attempt, request](const HttpResponse& response) {
    settingsAnswered(attempt, request, response);
  }));
}

bool DesktopOAuth::samePage(const Attempt& attempt) const {
  const SignInPageState now = host_.signInPageState();
  return now.pageRevision == attempt.state.pageRevision && now.scope == attempt.state.scope;
}

void DesktopOAuth::settingsAnswered(const Attempt& attempt, const HttpRequest& request, const HttpResponse& response) {
  if (!response.status) {
    if (generation_ == attempt.generation) cancel(signInUnreachableReply(response.errorCode));
    return;
  }
  if (generation_ != attempt.generation) return;
  // A page or account change cancels through the page revision.
  if (!samePage(attempt)) return;
  const bool redirected = response.finalURL && !(*response.finalURL == request.url);
  if (const std::optional<std::string> problem =
          signInSettingsProblem(SignInSettingsAnswer{response.status, redirected, response.body}, attempt.url)) {
    cancel(*problem);
    return;
  }
  session_ = false;
  const bool started =
      sessions_.start(attempt.url, oauthCallbackScheme,
                      liveness_.guard([this, attempt](const std::optional<Url>& callback, bool failed) {
                        sessionEnded(attempt, callback, failed);
                      }));
  if (!started) {
    cancel(signInBrowserFailedReply);
    return;
  }
  session_ = true;
  timeout_ = timers_.after(signInTimeoutSeconds, liveness_.guard([this, attempt] {
    if (generation_ == attempt.generation && pending()) cancel(signInTimedOutReply);
  }));
}

void DesktopOAuth::sessionEnded(const Attempt& attempt, const std::optional<Url>& callback, bool failed) {
  if (generation_ != attempt.generation) return;
  session_ = false;
  timeout_.reset();
  std::optional<std::string> code;
  // The code is read only if the page load and account scope are still those of the request;
  // otherwise the page hears that sign-in was not completed.
  if (samePage(attempt) && !failed && callback) code = DesktopOAuthPolicy::code(*callback);
  if (code) {
    answer(Json{{"code", *code}}, std::nullopt);
  } else {
    answer(std::nullopt, std::string(signInNotCompletedReply));
  }
}

void DesktopOAuth::cancel(const std::string& message) {
  // Raised before anything is stopped, so a callback still to come, even one made from inside
  // sessions_.cancel(), finds itself stale. With attempt 4 in flight the counter becomes 5, and
  // results holding 4 are ignored.
  generation_ += 1;
  if (session_) sessions_.cancel();
  session_ = false;
  timeout_.reset();
  answer(std::nullopt, message);
}

void DesktopOAuth::answer(const std::optional<Json>& result, const std::optional<std::string>& error) {
  if (!pending_) return;
  // The reply is moved out and pending_ emptied before the call, so a reply that leads back into
  // receive() or cancel() finds no request waiting and cannot run twice.
  ScriptReply reply = std::move(pending_);
  pending_ = nullptr;
  reply(result, error);
}

}  // namespace parlune
