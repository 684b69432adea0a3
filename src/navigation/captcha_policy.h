#pragma once

#include <optional>
#include <string>

#include "core/url.h"
#include "navigation/desktop_service.h"

namespace parlune {

// The captcha provider's challenge host.
inline constexpr const char* turnstileChallengeHost = "challenges.cloudflare.com";

// Which outside frames of the sign-in captcha may load inside the page.
struct DesktopCaptchaPolicy {
  Url origin;  // scheme https, host only

  static std::optional<DesktopCaptchaPolicy> make(const std::optional<std::string>& origin,
                                                  const DesktopService& service);
  // The service's own captcha page on the captcha origin.
  bool challenge(const std::optional<Url>& url) const;
  // A frame of the captcha provider.
  bool turnstile(const std::optional<Url>& url) const;
};

}  // namespace parlune
