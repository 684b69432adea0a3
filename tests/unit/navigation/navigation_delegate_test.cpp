#include "navigation/navigation_delegate.h"

#include <gtest/gtest.h>

#include <vector>

namespace parlune {
namespace {

std::optional<Url> url(const char* text) {
  if (!text) return std::nullopt;
  return Url::parse(text);
}

const DesktopService account(std::string("https://parlune.example"));
const DesktopService local;
const std::optional<DesktopCaptchaPolicy> captcha =
    DesktopCaptchaPolicy::make(std::string("https://captcha.parlune-auth.example"), account);
const std::optional<DesktopCaptchaPolicy> noCaptcha;

const char* page = "https://parlune.example/app";

NavigationFacts facts(const char* target, const char* source, bool sourceMain, std::optional<bool> targetMain,
                      bool link = false) {
  NavigationFacts f;
  f.target = url(target);
  f.source = url(source);
  f.sourceMainFrame = sourceMain;
  f.targetMainFrame = targetMain;
  f.linkActivated = link;
  return f;
}

using Kind = NavigationEffect::Kind;

TEST(NavigationDelegate, ActionsOfTheMainWebView) {
  struct Case {
    const char* why;
    NavigationFacts facts;
    NavigationPolicy policy;
    Kind effect;
  };
  NavigationFacts download = facts("https://parlune.example/export.pdf", page, true, true, true);
  download.shouldDownload = true;
  const std::vector<Case> cases = {
      {"a page of the service", facts("https://parlune.example/app/x", page, true, true), NavigationPolicy::allow,
       Kind::none},
      {"a download link of the service", download, NavigationPolicy::download, Kind::none},
      {"a script moving the window away", facts("https://evil.example/", page, true, true), NavigationPolicy::cancel,
       Kind::none},
      {"a clicked https link", facts("https://news.example/", page, true, true, true), NavigationPolicy::cancel,
       Kind::openInBrowser},
      {"a clicked http link", facts("http://news.example/", page, true, true, true), NavigationPolicy::cancel,
       Kind::none},
      {"a clicked mail link", facts("mailto:help@parlune.example", page, true, true, true), NavigationPolicy::cancel,
       Kind::openMail},
      {"a mail link from a subframe", facts("mailto:help@parlune.example", page, false, true, true),
       NavigationPolicy::cancel, Kind::none},
      {"a mail link from an unknown source", facts("mailto:help@parlune.example", nullptr, false, true, true),
       NavigationPolicy::cancel, Kind::none},
      {"a clicked public page", facts("https://parlune.example/privacy", page, true, true, true),
       NavigationPolicy::cancel, Kind::openInBrowser},
      {"a public page by script", facts("https://parlune.example/privacy", page, true, true), NavigationPolicy::allow,
       Kind::none},
      {"a public page clicked in a frame", facts("https://parlune.example/privacy", page, true, false, true),
       NavigationPolicy::allow, Kind::none},
      {"a blob of the page", facts("blob:https://parlune.example/1-2", page, true, true), NavigationPolicy::allow,
       Kind::none},
      {"a blob from elsewhere", facts("blob:https://evil.example/1-2", "https://evil.example/", false, false),
       NavigationPolicy::cancel, Kind::none},
      {"a foreign frame of the page", facts("https://evil.example/frame", page, true, false), NavigationPolicy::cancel,
       Kind::none},
      {"the captcha page in a frame", facts("https://captcha.parlune-auth.example/auth/captcha", page, true, false),
       NavigationPolicy::allow, Kind::none},
      {"the captcha page in the main frame",
       facts("https://captcha.parlune-auth.example/auth/captcha", page, true, true), NavigationPolicy::cancel,
       Kind::none},
      {"a provider frame from the captcha page",
       facts("https://challenges.cloudflare.com/x", "https://captcha.parlune-auth.example/auth/captcha", false, false),
       NavigationPolicy::allow, Kind::none},
      {"a provider frame from the page", facts("https://challenges.cloudflare.com/x", page, true, false),
       NavigationPolicy::cancel, Kind::none},
      {"a checkout frame of the page", facts("https://buy.paddle.com/checkout", page, true, false),
       NavigationPolicy::allow, Kind::none},
      {"a checkout frame from a foreign frame",
       facts("https://buy.paddle.com/checkout", "https://evil.example/", false, false), NavigationPolicy::cancel,
       Kind::none},
  };
  for (const Case& c : cases) {
    CheckoutFrames checkout;
    const NavigationActionStep step = navigationActionStep(c.facts, {account, captcha}, checkout);
    EXPECT_EQ(step.policy, c.policy) << c.why;
    EXPECT_EQ(step.effect.kind, c.effect) << c.why;
    EXPECT_FALSE(step.deferredToFrame) << c.why;
  }
}

TEST(NavigationDelegate, CheckoutFramesRememberWhatTheyOpen) {
  CheckoutFrames checkout;
  const NavigationContext context{account, noCaptcha};
  const auto step = navigationActionStep(facts("https://pay.example/3ds", "https://buy.paddle.com/c", false, false),
                                         context, checkout);
  EXPECT_EQ(step.policy, NavigationPolicy::allow);
  EXPECT_EQ(checkout.opened, std::set<std::string>{"pay.example"});
  // The same host in the main frame is not a frame.
  EXPECT_EQ(navigationActionStep(facts("https://pay.example/3ds", page, true, true), context, checkout).policy,
            NavigationPolicy::cancel);
}

TEST(NavigationDelegate, AnUnknownTargetFrameIsLeftToTheWebProcessOnlyForFrameRules) {
  struct Case {
    const char* why;
    NavigationFacts facts;
    bool checkoutPresent;
    NavigationPolicy policy;
    bool deferred;
    Kind effect;
  };
  const std::vector<Case> cases = {
      {"a checkout frame", facts("https://buy.paddle.com/c", nullptr, false, std::nullopt), false,
       NavigationPolicy::allow, true, Kind::none},
      {"the captcha page", facts("https://captcha.parlune-auth.example/auth/captcha", nullptr, false, std::nullopt),
       false, NavigationPolicy::allow, true, Kind::none},
      {"any https page while no checkout is open", facts("https://evil.example/", nullptr, false, std::nullopt), false,
       NavigationPolicy::cancel, false, Kind::none},
      {"any https page while a checkout is open", facts("https://pay.example/", nullptr, false, std::nullopt), true,
       NavigationPolicy::allow, true, Kind::none},
      {"a clicked https link while a checkout is open", facts("https://pay.example/", page, true, std::nullopt, true),
       true, NavigationPolicy::cancel, false, Kind::openInBrowser},
      {"a page of the service", facts("https://parlune.example/app", nullptr, false, std::nullopt), true,
       NavigationPolicy::allow, false, Kind::none},
      {"plain http while a checkout is open", facts("http://evil.example/", nullptr, false, std::nullopt), true,
       NavigationPolicy::cancel, false, Kind::none},
  };
  for (Case c : cases) {
    CheckoutFrames checkout;
    c.facts.framesCheckedLater = true;
    const NavigationActionStep step = navigationActionStep(c.facts, {account, captcha}, checkout, c.checkoutPresent);
    EXPECT_EQ(step.policy, c.policy) << c.why;
    EXPECT_EQ(step.deferredToFrame, c.deferred) << c.why;
    EXPECT_EQ(step.effect.kind, c.effect) << c.why;
    // Without the web process checking frames nothing is left to it.
    c.facts.framesCheckedLater = false;
    const NavigationActionStep alone = navigationActionStep(c.facts, {account, captcha}, checkout, c.checkoutPresent);
    EXPECT_FALSE(alone.deferredToFrame) << c.why;
    if (c.deferred) {
      EXPECT_EQ(alone.policy, NavigationPolicy::cancel) << c.why;
    }
  }
}

TEST(NavigationDelegate, Responses) {
  struct Case {
    const char* why;
    ResponseFacts facts;
    NavigationPolicy policy;
    bool statusFailure;
  };
  auto response = [](const char* u, bool main, int status, const char* disposition, bool showable) {
    ResponseFacts f;
    f.url = url(u);
    f.mainFrame = main;
    f.http = true;
    f.status = status;
    if (disposition) f.contentDisposition = disposition;
    f.canShowMIMEType = showable;
    return f;
  };
  const std::vector<Case> cases = {
      {"a page of the service", response("https://parlune.example/app", true, 200, nullptr, true),
       NavigationPolicy::allow, false},
      {"an attached PDF", response("https://parlune.example/a.pdf", true, 200, "Attachment; filename=a.pdf", true),
       NavigationPolicy::download, false},
      {"an unshowable type", response("https://parlune.example/a.bin", true, 200, nullptr, false),
       NavigationPolicy::download, false},
      {"the service failing", response("https://parlune.example/app", true, 503, nullptr, true),
       NavigationPolicy::cancel, true},
      {"too many requests", response("https://parlune.example/app", true, 429, nullptr, true), NavigationPolicy::cancel,
       true},
      {"a failing frame", response("https://parlune.example/app", false, 503, nullptr, true), NavigationPolicy::allow,
       false},
      {"a captcha attachment", response("https://challenges.cloudflare.com/x", false, 200, "attachment", true),
       NavigationPolicy::cancel, false},
      {"a captcha frame", response("https://challenges.cloudflare.com/x", false, 200, nullptr, true),
       NavigationPolicy::allow, false},
      {"a checkout attachment", response("https://buy.paddle.com/r.pdf", false, 200, "attachment", true),
       NavigationPolicy::cancel, false},
      {"a foreign page", response("https://evil.example/", true, 200, nullptr, true), NavigationPolicy::cancel, false},
  };
  const CheckoutFrames checkout;
  for (const Case& c : cases) {
    const ResponseStep step = navigationResponseStep(c.facts, {account, captcha}, checkout);
    EXPECT_EQ(step.policy, c.policy) << c.why;
    EXPECT_EQ(step.statusFailure, c.statusFailure) << c.why;
  }
  ResponseFacts blob;
  blob.url = url("blob:https://parlune.example/1");
  blob.canShowMIMEType = false;
  EXPECT_EQ(navigationResponseStep(blob, {account, captcha}, checkout).policy, NavigationPolicy::download);
  EXPECT_EQ(navigationResponseStep(ResponseFacts{}, {account, captcha}, checkout).policy, NavigationPolicy::cancel);
  // Outside account mode a failing status is the local server's to report.
  ResponseFacts failing = response("http://127.0.0.1:8765/app", true, 500, nullptr, true);
  EXPECT_EQ(navigationResponseStep(failing, {local, noCaptcha}, checkout),
            (ResponseStep{NavigationPolicy::allow, false}));
}

TEST(NavigationDelegate, OnlyTheSignedInPageGetsTheMicrophoneAlone) {
  MediaPermissionFacts mic;
  mic.frameURL = url(page);
  mic.mainFrame = true;
  mic.scheme = "https";
  mic.host = "parlune.example";
  mic.audio = true;
  const DesktopAccountScope ready{1, std::string("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), true};
  const DesktopAccountScope signedOut{1, std::nullopt, false};
  EXPECT_EQ(mediaPermissionStep(mic, account, ready, true), MediaPermissionDecision::grant);
  EXPECT_EQ(mediaPermissionStep(mic, account, ready, false), MediaPermissionDecision::prompt);
  EXPECT_EQ(mediaPermissionStep(mic, account, signedOut, true), MediaPermissionDecision::deny);
  EXPECT_EQ(mediaPermissionStep(mic, account, std::nullopt, true), MediaPermissionDecision::deny);
  MediaPermissionFacts camera = mic;
  camera.audio = false;
  camera.video = true;
  MediaPermissionFacts both = mic;
  both.video = true;
  MediaPermissionFacts frame = mic;
  frame.mainFrame = false;
  MediaPermissionFacts port = mic;
  port.port = 443;
  MediaPermissionFacts otherPort = mic;
  otherPort.port = 8443;
  MediaPermissionFacts foreignOrigin = mic;
  foreignOrigin.host = "evil.example";
  for (const auto& [why, f] : std::vector<std::pair<const char*, MediaPermissionFacts>>{
           {"camera", camera}, {"both", both}, {"frame", frame}, {"port", otherPort}, {"origin", foreignOrigin}}) {
    EXPECT_EQ(mediaPermissionStep(f, account, ready, true), MediaPermissionDecision::deny) << why;
  }
  EXPECT_EQ(mediaPermissionStep(port, account, ready, true), MediaPermissionDecision::grant);
  MediaPermissionFacts localMic = mic;
  localMic.frameURL = url("http://127.0.0.1:8765/app");
  localMic.scheme = "http";
  localMic.host = "127.0.0.1";
  localMic.port = 8765;
  EXPECT_EQ(mediaPermissionStep(localMic, local, std::nullopt, true), MediaPermissionDecision::grant);
}

TEST(NavigationDelegate, CaughtTabs) {
  EXPECT_EQ(caughtTabNavigation(true, url("about:blank"), false),
            (CaughtTabNavigation{NavigationPolicy::allow, {}, false}));
  EXPECT_EQ(caughtTabNavigation(true, url("https://x.example/"), false),
            (CaughtTabNavigation{NavigationPolicy::cancel, url("https://x.example/"), true}));
  EXPECT_EQ(caughtTabNavigation(true, url("https://u@x.example/"), false),
            (CaughtTabNavigation{NavigationPolicy::cancel, {}, true}));
  EXPECT_EQ(caughtTabNavigation(false, url("https://x.example/"), false),
            (CaughtTabNavigation{NavigationPolicy::cancel, {}, false}));
}

TEST(NavigationDelegate, MailLinksKeepOnlyAddressSubjectAndBody) {
  struct Case {
    const char* link;
    const char* safe;
  };
  const std::vector<Case> cases = {
      {"mailto:help@parlune.example", "mailto:help@parlune.example"},
      {"MAILTO:help@parlune.example?subject=Hi%20there&body=Line%0Atwo",
       "mailto:help@parlune.example?subject=Hi%20there&body=Line%0Atwo"},
      {"mailto:help@parlune.example?attach=/etc/passwd&Subject=x&cc=a@b.example&subject=y",
       "mailto:help@parlune.example?subject=x"},
      {"mailto:help@parlune.example?body=a%26attach%3D%2Fetc%2Fpasswd",
       "mailto:help@parlune.example?body=a%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:a%3Fattach%3Dx@parlune.example", "mailto:a%3Fattach%3Dx@parlune.example"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> safe = safeMailURL(url(c.link));
    ASSERT_TRUE(safe) << c.link;
    EXPECT_EQ(safe->string(), c.safe) << c.link;
  }
  EXPECT_FALSE(safeMailURL(url("mailto:a@b.example,c@d.example")));
  EXPECT_FALSE(safeMailURL(url("https://parlune.example/")));
}

}  // namespace
}  // namespace parlune
