#include "navigation/captcha_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlune {
namespace {

std::optional<Url> url(const char* text) {
  if (!text) return std::nullopt;
  return Url::parse(text);
}

const DesktopService accountService(std::string("https://parlune.example"));

DesktopCaptchaPolicy policy() {
  return *DesktopCaptchaPolicy::make(std::string("https://captcha.example"), accountService);
}

TEST(CaptchaPolicy, MadeOnlyFromABareHttpsOriginOnAnotherHost) {
  struct Case {
    std::optional<std::string> setting;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://captcha.example", true},
      {"https://CAPTCHA.example", true},
      {"https://parlune.example", false},
      {"https://PARLUNE.Example", false},
      {"https://captcha.example/", false},
      {"https://captcha.example/x", false},
      {"https://captcha.example:443", false},
      {"https://captcha.example:8443", false},
      {"http://captcha.example", false},
      {"https://user@captcha.example", false},
      {"https://user:secret@captcha.example", false},
      {"https://captcha.example?x=1", false},
      {"https://captcha.example#x", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"captcha.example", false},
      {"https://", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto made = DesktopCaptchaPolicy::make(c.setting, accountService);
    EXPECT_EQ(made.has_value(), c.expected) << c.setting.value_or("(none)");
    if (made) {
      EXPECT_EQ(made->origin.string(), *c.setting);
    }
  }
}

TEST(CaptchaPolicy, NeedsAccountModeWithAServiceHost) {
  const std::optional<std::string> setting("https://captcha.example");
  EXPECT_FALSE(DesktopCaptchaPolicy::make(setting, DesktopService()));
  // An account origin that was refused leaves the service without an origin.
  EXPECT_FALSE(DesktopCaptchaPolicy::make(setting, DesktopService(std::string("ftp://parlune.example"))));
}

TEST(CaptchaPolicy, ChallengeIsOnlyTheCaptchaPage) {
  struct Case {
    const char* target;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://captcha.example/auth/captcha", true},
      {"https://captcha.example/auth/captcha#widget", true},
      {"https://captcha.example/auth/captcha?next=/app", false},
      {"https://captcha.example/auth/captcha/", false},
      {"https://captcha.example/auth/Captcha", false},
      {"https://captcha.example/", false},
      {"https://captcha.example:443/auth/captcha", false},
      {"https://captcha.example:8443/auth/captcha", false},
      {"http://captcha.example/auth/captcha", false},
      {"https://CAPTCHA.example/auth/captcha", false},
      {"https://captcha.example.evil.com/auth/captcha", false},
      {"https://evilcaptcha.example/auth/captcha", false},
      {"https://captcha.example@evil.com/auth/captcha", false},
      {"https://user@captcha.example/auth/captcha", false},
      {"https://user:secret@captcha.example/auth/captcha", false},
      {"https://parlune.example/auth/captcha", false},
      {"javascript:alert(1)", false},
      {nullptr, false},
  };
  const auto p = policy();
  for (const auto& c : cases) {
    const auto target = url(c.target);
    if (c.target) {
      ASSERT_TRUE(target) << c.target;
    }
    EXPECT_EQ(p.challenge(target), c.expected) << (c.target ? c.target : "(none)");
  }
}

TEST(CaptchaPolicy, TurnstileIsAnyPageOfTheProviderHost) {
  struct Case {
    const char* target;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b/turnstile/if/ov2/av0", true},
      {"https://challenges.cloudflare.com/?a=1#b", true},
      {"https://challenges.cloudflare.com", true},
      {"https://challenges.cloudflare.com:443/x", false},
      {"http://challenges.cloudflare.com/x", false},
      {"https://challenges.cloudflare.com.evil.com/x", false},
      {"https://evilchallenges.cloudflare.com/x", false},
      {"https://cloudflare.com/x", false},
      {"https://challenges.cloudflare.com@evil.com/x", false},
      {"https://user@challenges.cloudflare.com/x", false},
      {"https://:secret@challenges.cloudflare.com/x", false},
      {nullptr, false},
  };
  const auto p = policy();
  for (const auto& c : cases) {
    const auto target = url(c.target);
    if (c.target) {
      ASSERT_TRUE(target) << c.target;
    }
    EXPECT_EQ(p.turnstile(target), c.expected) << (c.target ? c.target : "(none)");
  }
}

TEST(CaptchaPolicy, AllowsFrame) {
  const char* page = "https://parlune.example/auth/sign-in";
  const char* challenge = "https://captcha.example/auth/captcha";
  const char* provider = "https://challenges.cloudflare.com/cdn-cgi/x";
  struct Case {
    const char* source;
    bool sourceLocal;
    const char* target;
    bool expected;
  };
  const std::vector<Case> cases = {
      {page, true, challenge, true},
      {page, true, provider, false},
      {page, true, "about:blank", false},
      {page, false, challenge, false},
      {challenge, false, provider, true},
      {challenge, false, "about:blank", true},
      {challenge, false, "about:srcdoc", true},
      {challenge, false, challenge, false},
      {challenge, false, "https://evil.example/", false},
      {provider, false, provider, true},
      {provider, false, "about:srcdoc", true},
      {provider, false, "about:blank#x", false},
      {provider, false, "https://parlune.example/app", false},
      {"https://evil.example/", false, provider, false},
      {"https://evil.example/", false, "about:blank", false},
      {nullptr, false, provider, false},
      {challenge, false, nullptr, false},
  };
  const auto p = policy();
  for (const auto& c : cases) {
    EXPECT_EQ(p.allowsFrame(url(c.source), c.sourceLocal, url(c.target)), c.expected)
        << (c.source ? c.source : "(none)") << " -> " << (c.target ? c.target : "(none)");
  }
}

}  // namespace
}  // namespace parlune
