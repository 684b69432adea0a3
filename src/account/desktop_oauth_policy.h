#pragma once

// The rules of the system-browser sign-in: which sign-in requests the page
// may make, which authorize URLs agree with the account service's published
// sign-in settings, and which callback URLs carry an authorization code.
// Everything here is pure; DesktopOAuth carries the rules out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "account/account_scope.h"
#include "core/json.h"
#include "core/url.h"
#include "navigation/desktop_service.h"

namespace parlune {

inline constexpr const char* oauthChannelName = "parluneOAuth";
inline constexpr const char* oauthCallbackScheme = "app.parlune.desktop";
inline constexpr const char* oauthRedirectTarget = "app.parlune.desktop://oauth/callback";
inline constexpr const char* accountConfigPath = "api/account/config";
inline constexpr std::size_t signInURLLimit = 8191;
// The settings fetch and the whole wait for the user.
inline constexpr double signInSettingsTimeoutSeconds = 15.0;
inline constexpr double signInTimeoutSeconds = 300.0;

// The reply texts of a sign-in request.
inline constexpr const char* signInUnavailableReply = "Sign-in is unavailable in this window.";
inline constexpr const char* signInSettingsUnconfirmedReply =
    "The account service could not confirm sign-in settings. Try again.";
inline constexpr const char* signInSettingsInvalidReply =
    "The account service returned invalid sign-in settings. Try again.";
inline constexpr const char* signInSettingsMismatchReply =
    "Sign-in settings do not match this Parlune build. Update Parlune and try again.";
inline constexpr const char* signInBrowserFailedReply =
    "The system sign-in browser could not open. Check your default browser and try again.";
inline constexpr const char* signInTimedOutReply = "Sign-in timed out. Start again in Parlune.";
inline constexpr const char* signInNotCompletedReply = "Sign-in was canceled or could not be completed. Try again.";
inline constexpr const char* signInCanceledReply = "Sign-in was canceled. Try again in the current window.";
// "Parlune could not reach the account service (network <code>). Try again."
std::string signInUnreachableReply(long long networkCode);

namespace DesktopOAuthPolicy {

// The query of a URL as names and decoded values; absent for a URL with a
// fragment, a user or a password, a repeated name or a name without a value.
std::optional<std::map<std::string, std::string>> items(const Url& url);

// Whether an authorize URL agrees with the account service's sign-in settings.
bool accepts(const Url& request, const Json& config);

// The authorization code of a callback URL, or nothing.
std::optional<std::string> code(const Url& callback);

}  // namespace DesktopOAuthPolicy

// A sign-in request the page posted on "parluneOAuth".
struct SignInRequest {
  Url url;
  std::string requestID;
  std::int64_t revision = 0;
  std::int64_t page = 0;
};

// What the controller answers when asked for its page state.
struct SignInPageState {
  std::int64_t pageRevision = -1;
  std::optional<DesktopAccountScope> scope;
};

// Where the request came from, as the web view reports it.
struct SignInSender {
  bool mainFrame = false;
  std::optional<Url> frameURL;
};

// Runs every acceptance check in order; nothing when any fails (the page is
// then answered with signInUnavailableReply).
std::optional<SignInRequest> acceptSignInRequest(const DesktopService& service, const SignInSender& sender,
                                                 const Json& body, const std::optional<SignInPageState>& current,
                                                 bool pending);

// The settings answer, as the HTTP client reports it.
struct SignInSettingsAnswer {
  std::optional<int> status;  // absent when no HTTP response came
  bool redirected = false;    // the final URL differs from the one asked for
  std::string body;
};

// What the settings answer means for the sign-in: nothing when the system
// browser may open, otherwise the reply text that ends it.
std::optional<std::string> signInSettingsProblem(const SignInSettingsAnswer& answer, const Url& authorizeURL);

}  // namespace parlune
