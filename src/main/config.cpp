/*
 * Resolves the account settings into one `AppConfiguration`, taking each setting from the
 * environment first and the bundle second. The service is built first because the origin, the test
 * build flag and the captcha policy are all derived from it. An unusable origin leads to the
 * placeholder, so `origin` always holds a URL.
 */
#include "main/config.h"

namespace parlune {

const Url& placeholderOrigin() {
  static const Url url = *Url::parse("http://workspace.parlune-desktop.invalid");
  return url;
}

bool isLocalTestBuild(const std::optional<std::string>& bundleID, bool accountMode, const std::optional<Url>& origin) {
  static const std::string suffix = ".localkit";
  if (!bundleID || !accountMode || !origin) return false;
  // The length test comes first because the unsigned subtraction would wrap around for a shorter
  // identifier.
  if (bundleID->size() < suffix.size() ||
      bundleID->compare(bundleID->size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return origin->scheme() == "http" && origin->host() == std::optional<std::string>("127.0.0.1");
}

std::optional<std::string> readSetting(const Environment& env, const BundleInfo& bundle, const char* variable,
                                       const char* key) {
  if (auto v = env.get(variable)) return v;
  return bundle.string(key);
}

AppConfiguration resolveConfiguration(const Environment& env, const BundleInfo& bundle) {
  AppConfiguration c;
  c.bundleID = bundle.identifier();
  c.service = DesktopService(readSetting(env, bundle, accountOriginVariable, accountOriginKey));
  c.origin = c.service.origin ? *c.service.origin : placeholderOrigin();
  // Takes the service's own origin rather than `c.origin`, so a missing one is seen as missing and
  // not as the placeholder.
  c.localTestBuild = isLocalTestBuild(c.bundleID, c.service.accountMode, c.service.origin);
  c.captcha = DesktopCaptchaPolicy::make(readSetting(env, bundle, captchaOriginVariable, captchaOriginKey), c.service);
  return c;
}

}  // namespace parlune
