#include "navigation/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "navigation/desktop_service.h"

namespace parlune {

void PrintTo(const Url& url, std::ostream* os) { *os << url.string(); }

namespace {

std::optional<Url> url(const char* text) {
  if (!text) return std::nullopt;
  return Url::parse(text);
}

std::string describe(const std::optional<Url>& u) { return u ? u->string() : "(none)"; }

const DesktopService accountService(std::string("https://parlune.example"));
const DesktopService localService;  // the local workspace server, http://127.0.0.1:8765

TEST(NavigationPolicy, HostileTextsParseAsExpected) {
  // The decisions below rely on how these texts come out of the parser.
  EXPECT_EQ(url("https://parlune.example@evil.com")->host(), std::optional<std::string>("evil.com"));
  EXPECT_EQ(url("https://parlune.example@evil.com")->user(), std::optional<std::string>("parlune.example"));
  EXPECT_EQ(url("about:blank")->string(), "about:blank");
  EXPECT_EQ(url("MAILTO:a@b.example")->scheme(), "mailto");
  EXPECT_FALSE(accountService.contains(url("https://parlune.example@evil.com")));
  EXPECT_FALSE(accountService.contains(url("https://parlune.example.evil.com/app")));
  EXPECT_FALSE(accountService.contains(url("https://evilparlune.example/app")));
  EXPECT_FALSE(accountService.contains(url("https://parlune.example:443/app")));
  EXPECT_TRUE(accountService.contains(url("https://parlune.example/app")));
}

TEST(NavigationPolicy, PopupStep) {
  using K = PopupStep::Kind;
  struct Case {
    bool page, checkout, newWindow;
    const char* target;
    K expected;
  };
  const std::vector<Case> cases = {
      // A request that names an existing frame is never acted on.
      {true, false, false, "https://elsewhere.example/", K::ignore},
      {false, true, false, "https://elsewhere.example/", K::ignore},
      {true, false, false, nullptr, K::ignore},
      // The page opens a blank window and sets its address later.
      {true, false, true, nullptr, K::catchAddress},
      {true, false, true, "about:blank", K::catchAddress},
      {true, true, true, "about:blank", K::catchAddress},
      {true, false, true, "about:blank#top", K::ignore},
      {true, false, true, "about:srcdoc", K::ignore},
      // Pages of the service and https sites go to the browser.
      {true, false, true, "http://127.0.0.1:8765/app", K::openInBrowser},
      {true, false, true, "https://elsewhere.example/x?y=1", K::openInBrowser},
      {true, false, true, "https://parlune.example@evil.com/", K::openInBrowser},
      {true, false, true, "http://elsewhere.example/", K::ignore},
      {true, false, true, "http://127.0.0.1:8766/app", K::ignore},
      {true, false, true, "http://localhost:8765/app", K::ignore},
      {true, false, true, "javascript:alert(1)", K::ignore},
      {true, false, true, "data:text/html,<b>hi</b>", K::ignore},
      {true, false, true, "mailto:someone@example.com", K::ignore},
      {true, false, true, "file:///etc/passwd", K::ignore},
      // Checkout frames may only open plain https pages.
      {false, true, true, "https://paddle.example/receipt", K::openInBrowser},
      {false, true, true, "https://user:secret@paddle.example/receipt", K::ignore},
      {false, true, true, "https://user@paddle.example/receipt", K::ignore},
      {false, true, true, "https://:secret@paddle.example/receipt", K::ignore},
      {false, true, true, "http://paddle.example/receipt", K::ignore},
      {false, true, true, "about:blank", K::ignore},
      {false, true, true, nullptr, K::ignore},
      {false, true, true, "javascript:alert(1)", K::ignore},
      {false, true, true, "http://127.0.0.1:8765/app", K::ignore},
      // Any other frame gets nothing.
      {false, false, true, "https://elsewhere.example/", K::ignore},
      {false, false, true, "about:blank", K::ignore},
      {false, false, true, nullptr, K::ignore},
  };
  for (const auto& c : cases) {
    const auto target = url(c.target);
    if (c.target) {
      ASSERT_TRUE(target) << c.target;
    }
    const auto step = popupStep(c.page, c.checkout, c.newWindow, target, localService.contains(target));
    SCOPED_TRACE(describe(target) + " page=" + std::to_string(c.page) + " checkout=" + std::to_string(c.checkout) +
                 " new=" + std::to_string(c.newWindow));
    EXPECT_EQ(step.kind, c.expected);
    if (c.expected == K::openInBrowser) {
      EXPECT_EQ(step, PopupStep::openInBrowser(*target));
    } else {
      EXPECT_FALSE(step.url);
    }
  }
}

TEST(NavigationPolicy, PopupStepWithoutHostFromCheckout) {
  // A checkout frame's https request must name a host.
  const auto hostless = url("https:///pay");
  ASSERT_TRUE(hostless);
  ASSERT_EQ(hostless->host(), std::optional<std::string>(""));
  EXPECT_EQ(popupStep(false, true, true, hostless, false), PopupStep::ignore());
}

TEST(NavigationPolicy, CaughtTabStep) {
  using K = CaughtTabStep::Kind;
  struct Case {
    const char* target;
    K expected;
  };
  const std::vector<Case> cases = {
      {nullptr, K::cancel},
      {"about:blank", K::allow},
      {"about:srcdoc", K::cancel},
      {"about:blank?x", K::cancel},
      {"https://parlune.example/privacy", K::openInBrowser},
      {"https://elsewhere.example/page", K::openInBrowser},
      {"https://PARLUNE.EXAMPLE/app", K::openInBrowser},
      {"https://elsewhere.example:8443/page", K::openInBrowser},
      {"https://user@elsewhere.example/", K::cancel},
      {"https://user:secret@elsewhere.example/", K::cancel},
      {"https://parlune.example@evil.com/", K::cancel},
      {"http://elsewhere.example/", K::cancel},
      {"mailto:someone@example.com", K::cancel},
      {"javascript:alert(1)", K::cancel},
      {"data:text/html,hi", K::cancel},
      {"file:///etc/passwd", K::cancel},
  };
  for (const auto& c : cases) {
    const auto target = url(c.target);
    if (c.target) {
      ASSERT_TRUE(target) << c.target;
    }
    const auto step = caughtTabStep(target, accountService.contains(target));
    SCOPED_TRACE(describe(target));
    EXPECT_EQ(step.kind, c.expected);
    if (c.expected == K::openInBrowser) {
      EXPECT_EQ(step, CaughtTabStep::openInBrowser(*target));
    }
  }
  // A service page on plain http (the local test server) still leaves the caught window for the browser.
  EXPECT_EQ(caughtTabStep(url("http://127.0.0.1:8765/app"), true),
            CaughtTabStep::openInBrowser(*url("http://127.0.0.1:8765/app")));
}

TEST(NavigationPolicy, ExternalLinkStep) {
  using K = ExternalLinkStep::Kind;
  struct Case {
    const char* target;
    bool clicked, page;
    K expected;
  };
  const std::vector<Case> cases = {
      {"https://elsewhere.example/", true, true, K::openInBrowser},
      {"https://elsewhere.example/", true, false, K::openInBrowser},
      {"https://elsewhere.example/", false, true, K::cancel},
      {nullptr, true, true, K::cancel},
      {"http://elsewhere.example/", true, true, K::cancel},
      {"mailto:someone@example.com", true, true, K::openMail},
      {"MAILTO:someone@example.com?subject=Hello", true, true, K::openMail},
      {"mailto:someone@example.com", true, false, K::cancel},
      {"mailto:someone@example.com", false, true, K::cancel},
      {"mailto:a@example.com,b@example.com", true, true, K::cancel},
      {"mailto:", true, true, K::cancel},
      {"javascript:alert(1)", true, true, K::cancel},
      {"data:text/html,hi", true, true, K::cancel},
      {"about:blank", true, true, K::cancel},
      {"tel:+441234", true, true, K::cancel},
  };
  for (const auto& c : cases) {
    const auto target = url(c.target);
    if (c.target) {
      ASSERT_TRUE(target) << c.target;
    }
    const auto step = externalLinkStep(target, c.clicked, c.page);
    SCOPED_TRACE(describe(target) + " clicked=" + std::to_string(c.clicked) + " page=" + std::to_string(c.page));
    EXPECT_EQ(step.kind, c.expected);
    if (c.expected != K::cancel) {
      EXPECT_EQ(step.url, target);
    }
  }
}

TEST(NavigationPolicy, MailLinkAddress) {
  const std::string longLocal(254 - 12, 'a');
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "%C3%BC";
    return s;
  }();
  std::string umlautAddress;
  for (int i = 0; i < 120; ++i) umlautAddress += "\xC3\xBC";
  umlautAddress += "@example.com";

  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.com", "someone@example.com"},
      {"MAILTO:someone@example.com", "someone@example.com"},
      {"mailto:someone@example.com?subject=Hi%20there&body=x", "someone@example.com"},
      {"mailto:some%2Bone@example.com", "some+one@example.com"},
      {"mailto:j%C3%BCrgen@example.de", "j\xC3\xBCrgen@example.de"},
      {"mailto:" + longLocal + "@example.com", longLocal + "@example.com"},
      {"mailto:a" + longLocal + "@example.com", std::nullopt},
      // Length counts characters, not bytes.
      {"mailto:" + umlauts + "@example.com", umlautAddress},
      {"mailto:a@b@example.com", std::nullopt},
      {"mailto:@example.com", std::nullopt},
      {"mailto:someone@", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"mailto:", std::nullopt},
      {"mailto:a@example.com,b@example.com", std::nullopt},
      {"mailto:a%2C@example.com", std::nullopt},
      {"mailto:a;b@example.com", std::nullopt},
      {"mailto:Some%20One%20%3Csomeone@example.com%3E", std::nullopt},
      {"mailto:%3Csomeone@example.com%3E", std::nullopt},
      {"mailto:some%20one@example.com", std::nullopt},
      {"mailto:some%09one@example.com", std::nullopt},
      {"mailto:some%0Aone@example.com", std::nullopt},
      {"mailto:some%7Fone@example.com", std::nullopt},
      {"mailto:some%00one@example.com", std::nullopt},
      {"mailto:some%FFone@example.com", std::nullopt},
      {"mailto:some%ZZone@example.com", std::nullopt},
      {"https://someone@example.com/", std::nullopt},
      {"javascript:someone@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = Url::parse(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mailLinkAddress(parsed), c.expected);
  }
  EXPECT_EQ(mailLinkAddress(std::nullopt), std::nullopt);
}

TEST(NavigationPolicy, MailFailedNotice) {
  EXPECT_EQ(mailFailedNotice("someone@example.com"),
            (MailFailedNotice{"Couldn\xE2\x80\x99t open your email app",
                              "Write to someone@example.com using your usual email service."}));
}

TEST(NavigationPolicy, PublicPages) {
  const std::vector<std::string> pages = {"/privacy",       "/terms",      "/refunds",      "/for-teachers",
                                          "/demo",          "/setup",      "/welcome",      "/guardian-notice",
                                          "/preview-terms", "/developers", "/learn-with-ai"};
  EXPECT_EQ(publicPagePaths(), std::set<std::string>(pages.begin(), pages.end()));
  for (const auto& p : pages) EXPECT_TRUE(isPublicPagePath(p)) << p;
  for (const char* p : {"/privacy/", "/Privacy", "privacy", "/privacy?x", "/privacy/x", "/app", "/", ""})
    EXPECT_FALSE(isPublicPagePath(std::string(p))) << p;
  EXPECT_FALSE(isPublicPagePath(std::nullopt));
}

TEST(NavigationPolicy, PublicPageOpensOutside) {
  struct Case {
    std::optional<std::string> path;
    bool local, clicked, mainFrame, page, expected;
  };
  const std::vector<Case> cases = {
      {"/privacy", true, true, true, true, true},    {"/learn-with-ai", true, true, true, true, true},
      {"/privacy/", true, true, true, true, false},  {"/app", true, true, true, true, false},
      {std::nullopt, true, true, true, true, false}, {"/privacy", false, true, true, true, false},
      {"/privacy", true, false, true, true, false},  {"/privacy", true, true, false, true, false},
      {"/privacy", true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(none)") + " local=" + std::to_string(c.local) +
                 " clicked=" + std::to_string(c.clicked) + " main=" + std::to_string(c.mainFrame) +
                 " page=" + std::to_string(c.page));
    EXPECT_EQ(publicPageOpensOutside(c.path, c.local, c.clicked, c.mainFrame, c.page), c.expected);
  }
}

TEST(NavigationPolicy, AppPagePathsAndWindowNeedsApp) {
  for (const char* p : {"/app", "/app/", "/app/sessions/12"}) EXPECT_TRUE(isAppPagePath(std::string(p))) << p;
  for (const char* p : {"/apple", "/", "", "/App", "/x/app", "app", "/app?x"})
    EXPECT_FALSE(isAppPagePath(std::string(p))) << p;
  EXPECT_FALSE(isAppPagePath(std::nullopt));

  struct Case {
    bool loaded;
    std::optional<std::string> path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, "/terms", true}, {true, "/app", false},       {true, std::nullopt, false}, {true, "/terms/", false},
      {false, "/app", true},  {false, std::nullopt, true}, {false, "/terms", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowNeedsApp(c.loaded, c.path), c.expected)
        << "loaded=" << c.loaded << " path=" << c.path.value_or("(none)");
}

}  // namespace
}  // namespace parlune
