#pragma once

// The web view's questions answered with the navigation decisions: may a
// navigation load, may a response be shown or downloaded, may the page have
// the microphone. Pure; the web view side carries out what they return. The
// same rules run in the web process for frame loads, where the frame facts
// are known.

#include <optional>
#include <string>

#include "account/account_scope.h"
#include "core/url.h"
#include "navigation/captcha_policy.h"
#include "navigation/checkout_frames.h"
#include "navigation/desktop_service.h"
#include "navigation/navigation_policy.h"
#include "platform/web_view.h"

namespace parlune {

// A caught tab that has not resolved within this time closes itself.
inline constexpr double caughtTabSeconds = 120.0;

// What the decisions know of the process-wide configuration.
struct NavigationContext {
  const DesktopService& service;
  const std::optional<DesktopCaptchaPolicy>& captcha;
};

// The facts of one navigation of the main web view.
struct NavigationFacts {
  std::optional<Url> target;
  // The source frame: its URL and whether it is the main frame. Unknown
  // facts are absent and false: an unknown source is not the page.
  std::optional<Url> source;
  bool sourceMainFrame = false;
  // Whether the target frame is the main frame; absent when the asker
  // cannot tell (see navigationActionStep).
  std::optional<bool> targetMainFrame;
  bool linkActivated = false;
  bool shouldDownload = false;
  // The web process checks frame loads again with the frame facts (its
  // extension runs); without it nothing is left to it.
  bool framesCheckedLater = false;
};

// The facts of a navigation the web view asks about.
NavigationFacts navigationFactsOf(const NavigationAction& action);

// What to do besides the decision.
struct NavigationEffect {
  enum class Kind { none, openInBrowser, openMail };
  Kind kind = Kind::none;
  std::optional<Url> url;
  bool operator==(const NavigationEffect&) const = default;
};

struct NavigationActionStep {
  NavigationPolicy policy = NavigationPolicy::cancel;
  NavigationEffect effect;
  // Allowed only because a frame may need it: the web process decides it
  // again with the frame facts.
  bool deferredToFrame = false;
  bool operator==(const NavigationActionStep&) const = default;
};

// A navigation in the main web view. With the target frame known this is the
// whole rule. When it is unknown, a navigation that only a captcha or
// checkout frame rule could allow (never a clicked link) is allowed and left
// to the web process, which sees the frame, when it checks frames; everything
// else is decided as for the main frame. `checkoutPresent` says a checkout frame is on the page.
NavigationActionStep navigationActionStep(const NavigationFacts& facts, const NavigationContext& context,
                                          CheckoutFrames& checkout, bool checkoutPresent = false);

// The facts of a response in the main web view.
struct ResponseFacts {
  std::optional<Url> url;
  bool mainFrame = false;
  bool http = false;
  int status = 0;
  std::optional<std::string> contentDisposition;
  bool canShowMIMEType = false;
};

struct ResponseStep {
  NavigationPolicy policy = NavigationPolicy::cancel;
  bool statusFailure = false;  // the page load watchdog treats the page as failed
  bool operator==(const ResponseStep&) const = default;
};

ResponseStep navigationResponseStep(const ResponseFacts& facts, const NavigationContext& context,
                                    const CheckoutFrames& checkout);

// A page's request for the microphone or camera.
struct MediaPermissionFacts {
  std::optional<Url> frameURL;  // the initiating frame's URL
  bool mainFrame = false;
  std::string scheme;  // the requesting security origin
  std::string host;
  int port = 0;  // 0: the scheme's default
  bool audio = false;
  bool video = false;
};

MediaPermissionDecision mediaPermissionStep(const MediaPermissionFacts& facts, const DesktopService& service,
                                            const std::optional<DesktopAccountScope>& accountScope,
                                            bool microphoneAuthorized);

// A navigation inside a caught tab.
struct CaughtTabNavigation {
  NavigationPolicy policy = NavigationPolicy::cancel;
  std::optional<Url> openInBrowser;
  bool close = false;
  bool operator==(const CaughtTabNavigation&) const = default;
};

CaughtTabNavigation caughtTabNavigation(bool mainFrame, const std::optional<Url>& url, bool local);

// The mail link handed to the mail application: "mailto:" with the address
// that mailLinkAddress validated and only the link's subject and body.
std::optional<Url> safeMailURL(const std::optional<Url>& link);

// Whether a response's "Content-Disposition" asks for a download.
bool isAttachment(const std::optional<std::string>& contentDisposition);

}  // namespace parlune
