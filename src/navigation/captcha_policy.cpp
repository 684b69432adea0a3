/*
 * Turns a configured captcha origin into a policy and decides which frame navigations that policy
 * permits. The factory refuses unsuitable settings with nothing, and the frame tests rely on the
 * bare https origin it lets through. A frame decision applies the same two URL tests to the source
 * and the target, and changes no state.
 */
#include "navigation/captcha_policy.h"

#include "detection/audio_model.h"
#include "navigation/navigation_policy.h"

namespace parlune {

namespace {

bool hasHost(const Url& url) { return url.host() && !url.host()->empty(); }

}  // namespace

std::optional<DesktopCaptchaPolicy> DesktopCaptchaPolicy::make(const std::optional<std::string>& origin,
                                                               const DesktopService& service) {
  if (!origin) return std::nullopt;
  auto url = Url::parse(*origin);
  if (!url) return std::nullopt;
  if (!service.origin || !hasHost(*service.origin) || !hasHost(*url)) return std::nullopt;
  if (lowercased(*service.origin->host()) == lowercased(*url->host())) return std::nullopt;
  if (!service.accountMode) return std::nullopt;
  // Only an empty path passes, so even a path of "/" is refused.
  if (url->scheme() != "https" || url->port() || url->user() || url->password() || !url->path().empty() ||
      url->query() || url->fragment())
    return std::nullopt;
  return DesktopCaptchaPolicy{*url};
}

bool DesktopCaptchaPolicy::challenge(const std::optional<Url>& url) const {
  return url && url->scheme() == "https" && url->host() == origin.host() && !url->port() && !url->user() &&
         !url->password() && url->path() == "/auth/captcha" && !url->query();
}

bool DesktopCaptchaPolicy::turnstile(const std::optional<Url>& url) const {
  return url && url->scheme() == "https" && url->host() == std::optional<std::string>(turnstileChallengeHost) &&
         !url->port() && !url->user() && !url->password();
}

bool DesktopCaptchaPolicy::allowsFrame(const std::optional<Url>& source, bool sourceLocal,
                                       const std::optional<Url>& target) const {
  // A local source gains just the captcha page here; for other targets it must satisfy the source
  // test below like any other frame.
  if (sourceLocal && challenge(target)) return true;
  if (!challenge(source) && !turnstile(source)) return false;
  return turnstile(target) || urlIs(target, aboutBlank) || urlIs(target, aboutSrcdoc);
}

}  // namespace parlune
