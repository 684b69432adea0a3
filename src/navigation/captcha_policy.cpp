#include "navigation/captcha_policy.h"

#include "detection/audio_model.h"

namespace parlune {

std::optional<DesktopCaptchaPolicy> DesktopCaptchaPolicy::make(const std::optional<std::string>& origin,
                                                               const DesktopService& service) {
  if (!origin) return std::nullopt;
  auto url = Url::parse(*origin);
  if (!url) return std::nullopt;
  if (!service.origin || !service.origin->host() || !url->host()) return std::nullopt;
  if (lowercased(*service.origin->host()) == lowercased(*url->host())) return std::nullopt;
  if (!service.accountMode) return std::nullopt;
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

}  // namespace parlune
