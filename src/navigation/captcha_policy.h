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

  // The policy for a captcha origin setting; nothing unless the setting is a
  // bare https origin on another host than the account service, in account mode.
  static std::optional<DesktopCaptchaPolicy> make(const std::optional<std::string>& origin,
                                                  const DesktopService& service);
  // The service's own captcha page on the captcha origin.
  bool challenge(const std::optional<Url>& url) const;
  // A frame of the captcha provider.
  bool turnstile(const std::optional<Url>& url) const;

  // Whether a frame other than the main frame may navigate from `source` to
  // `target`: a service frame may open the captcha page, and the captcha page
  // or a provider frame may open provider frames or blank documents.
  bool allowsFrame(const std::optional<Url>& source, bool sourceLocal, const std::optional<Url>& target) const;
};

}  // namespace parlune
