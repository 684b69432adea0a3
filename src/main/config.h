#pragma once

#include <optional>
#include <string>

#include "core/url.h"
#include "navigation/captcha_policy.h"
#include "navigation/desktop_service.h"
#include "platform/bundle_info.h"

namespace parlune {

inline constexpr const char* accountOriginVariable = "BRASK_ACCOUNT_ORIGIN";
inline constexpr const char* accountOriginKey = "ParluneAccountOrigin";
inline constexpr const char* captchaOriginVariable = "PARLUNE_AUTH_TURNSTILE_ORIGIN";
inline constexpr const char* captchaOriginKey = "ParluneCaptchaOrigin";

// The origin used when the account origin setting is unusable: it lies under
// the reserved ".invalid" domain, so nothing that uses it reaches a server.
const Url& placeholderOrigin();

bool isLocalTestBuild(const std::optional<std::string>& bundleID, bool accountMode, const std::optional<Url>& origin);

// The account service configuration, resolved once at start-up and
// read-only afterwards.
struct AppConfiguration {
  std::optional<std::string> bundleID;
  DesktopService service;
  Url origin = placeholderOrigin();
  bool localTestBuild = false;
  std::optional<DesktopCaptchaPolicy> captcha;
};

// The environment variable wins over the bundle key; a key whose value is not
// a string counts as absent.
std::optional<std::string> readSetting(const Environment& env, const BundleInfo& bundle, const char* variable,
                                       const char* key);

AppConfiguration resolveConfiguration(const Environment& env, const BundleInfo& bundle);

}  // namespace parlune
