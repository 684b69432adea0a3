#include "navigation/web_navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_services.h"

namespace parlune {
namespace {

class FakeWeb : public SimWebView {
 public:
  using SimWebView::SimWebView;
  void closeWebView(WebViewID id) override { closed.push_back(id); }
  std::vector<WebViewID> closed;
};

class FakeWindow : public SimWindow {
 public:
  using SimWindow::SimWindow;
  void showSheet(const std::string& message, const std::string& detail) override {
    sheets.push_back(message + " | " + detail);
  }
  void askSheet(const std::string& message, const std::string&, const std::vector<std::string>& buttons,
                std::function<void(int)> done) override {
    asked.push_back(message);
    askedButtons = buttons;
    done(answer);
  }
  void chooseFileSheet(std::function<void(const std::optional<std::string>&)> done) override {
    chooserShown += 1;
    done(std::string("/home/user/take.wav"));
  }
  std::vector<std::string> sheets;
  std::vector<std::string> asked;
  std::vector<std::string> askedButtons;
  int answer = 0;
  int chooserShown = 0;
};

class FakeUrls : public UrlOpener {
 public:
  bool open(const Url& url) override {
    opened.push_back(url.string());
    return !fails;
  }
  bool openSecretInBrowser(const Url& url) override {
    secret.push_back(url.string());
    return true;
  }
  bool fails = false;
  std::vector<std::string> opened;
  std::vector<std::string> secret;
};

class WebNavigationTest : public ::testing::Test, public WebNavigationHost {
 protected:
  std::optional<DesktopAccountScope> navigationAccountScope() const override { return scope; }
  void pageStatusFailed() override { statusFailures += 1; }
  std::optional<Url> localLaunchURL() override { return launch; }

  WebNavigation make(const DesktopService& s) {
    return WebNavigation(s, std::nullopt, web, window, urls, loop, microphone, *this);
  }
  static NavigationAction click(const char* target, WebViewID view = mainWebViewID) {
    NavigationAction a;
    a.url = Url::parse(target);
    a.webView = view;
    a.mainFrameKnown = false;
    a.linkActivated = true;
    a.sourceFrameURL = Url::parse("https://parlune.example/app");
    a.sourceMainFrame = true;
    return a;
  }
  NavigationPolicy decide(WebNavigation& nav, const NavigationAction& a) {
    NavigationPolicy out = NavigationPolicy::allow;
    int calls = 0;
    nav.decideAction(a, [&](NavigationPolicy p) {
      out = p;
      calls += 1;
    });
    EXPECT_EQ(calls, 1);
    return out;
  }

  SimLoop loop{1000};
  Trace trace{loop, 1000};
  FakeWeb web{loop, trace};
  FakeWindow window{trace};
  FakeUrls urls;
  SimMicrophonePermission microphone{loop, trace};
  DesktopService service{std::string("https://parlune.example")};
  std::optional<DesktopAccountScope> scope = DesktopAccountScope{1, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", true};
  std::optional<Url> launch;
  int statusFailures = 0;
};

TEST_F(WebNavigationTest, ABlankPopUpIsCaughtAndItsAddressGoesToTheBrowser) {
  WebNavigation nav = make(service);
  NavigationAction popup = click("about:blank");
  popup.url.reset();
  popup.newWindow = true;
  ASSERT_TRUE(nav.createWebView(popup, 7));
  EXPECT_EQ(nav.caughtTabs(), std::vector<WebViewID>{7});
  NavigationAction blank = click("about:blank", 7);
  blank.linkActivated = false;
  EXPECT_EQ(decide(nav, blank), NavigationPolicy::allow);
  EXPECT_EQ(decide(nav, click("https://pay.example/window", 7)), NavigationPolicy::cancel);
  EXPECT_EQ(urls.opened, std::vector<std::string>{"https://pay.example/window"});
  EXPECT_TRUE(nav.caughtTabs().empty());
  loop.drain();
  EXPECT_EQ(web.closed, std::vector<WebViewID>{7});
  nav.webViewClosed(7);  // closing twice is harmless
  loop.drain();
  EXPECT_EQ(web.closed.size(), 1u);
}

TEST_F(WebNavigationTest, ACaughtTabWithoutAnAddressClosesAfterTwoMinutes) {
  WebNavigation nav = make(service);
  NavigationAction popup = click("about:blank");
  popup.newWindow = true;
  ASSERT_TRUE(nav.createWebView(popup, 3));
  loop.runUntil(loop.now() + 119);
  EXPECT_EQ(nav.caughtTabs().size(), 1u);
  loop.runUntil(loop.now() + 2);
  EXPECT_TRUE(nav.caughtTabs().empty());
  EXPECT_EQ(web.closed, std::vector<WebViewID>{3});
}

TEST_F(WebNavigationTest, PopUpsWithAnAddressOpenInTheBrowserOrNowhere) {
  WebNavigation nav = make(service);
  NavigationAction https = click("https://news.example/");
  https.newWindow = true;
  EXPECT_FALSE(nav.createWebView(https, 1));
  NavigationAction plain = click("http://news.example/");
  plain.newWindow = true;
  EXPECT_FALSE(nav.createWebView(plain, 2));
  NavigationAction foreign = https;
  foreign.sourceFrameURL = Url::parse("https://evil.example/");
  EXPECT_FALSE(nav.createWebView(foreign, 3));
  EXPECT_EQ(urls.opened, std::vector<std::string>{"https://news.example/"});
  EXPECT_TRUE(nav.caughtTabs().empty());
}

TEST_F(WebNavigationTest, MailLinksReachTheMailAppInTheSafeFormOrExplainWhyNot) {
  WebNavigation nav = make(service);
  EXPECT_EQ(decide(nav, click("mailto:help@parlune.example?subject=Hi&attach=/etc/passwd")), NavigationPolicy::cancel);
  EXPECT_EQ(urls.opened, std::vector<std::string>{"mailto:help@parlune.example?subject=Hi"});
  urls.fails = true;
  decide(nav, click("mailto:help@parlune.example"));
  ASSERT_EQ(window.sheets.size(), 1u);
  EXPECT_EQ(window.sheets[0],
            "Couldn’t open your email app | Write to help@parlune.example using your usual email service.");
}

TEST_F(WebNavigationTest, OnlyTheServicesFramesGetConfirmationsAndFiles) {
  WebNavigation nav = make(service);
  std::optional<bool> confirmed;
  nav.confirmPanel(FrameInfo{true, Url::parse("https://parlune.example/app")}, "Delete this take?",
                   [&](bool ok) { confirmed = ok; });
  EXPECT_EQ(confirmed, true);
  ASSERT_EQ(window.asked, std::vector<std::string>{"Delete this take?"});
  EXPECT_EQ(window.askedButtons.size(), 2u);
  window.answer = 1;
  nav.confirmPanel(FrameInfo{true, Url::parse("https://parlune.example/app")}, "Again?",
                   [&](bool ok) { confirmed = ok; });
  EXPECT_EQ(confirmed, false);
  confirmed.reset();
  window.answer = 0;
  nav.confirmPanel(FrameInfo{false, std::nullopt}, "From a checkout frame", [&](bool ok) { confirmed = ok; });
  EXPECT_EQ(confirmed, false);
  EXPECT_EQ(window.asked.size(), 2u);

  std::vector<std::string> files{"x"};
  nav.openPanel(FrameInfo{false, Url::parse("https://buy.paddle.com/")}, [&](const auto& f) { files = f; });
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(window.chooserShown, 0);
  nav.openPanel(FrameInfo{true, Url::parse("https://parlune.example/app")}, [&](const auto& f) { files = f; });
  EXPECT_EQ(files, std::vector<std::string>{"/home/user/take.wav"});
}

TEST_F(WebNavigationTest, TheMicrophoneIsAskedForOnlyWhenTheRulesAllowIt) {
  WebNavigation nav = make(service);
  MediaPermissionRequest mic;
  mic.frameURL = Url::parse("https://parlune.example/app");
  mic.mainFrame = true;
  mic.scheme = "https";
  mic.host = "parlune.example";
  std::optional<MediaPermissionDecision> decision;
  auto ask = [&](const MediaPermissionRequest& r) {
    decision.reset();
    nav.mediaPermission(r, [&](MediaPermissionDecision d) { decision = d; });
    loop.drain();
  };
  ask(mic);
  EXPECT_EQ(decision, MediaPermissionDecision::grant);
  microphone.authorization = MicrophoneAuthorization::notDetermined;
  microphone.grantsWhenAsked = false;
  ask(mic);
  EXPECT_EQ(decision, MediaPermissionDecision::deny);
  microphone.authorization = MicrophoneAuthorization::notDetermined;
  microphone.grantsWhenAsked = true;
  ask(mic);
  EXPECT_EQ(decision, MediaPermissionDecision::grant);
  scope->ready = false;
  ask(mic);
  EXPECT_EQ(decision, MediaPermissionDecision::deny);
}

TEST_F(WebNavigationTest, AFailingServicePageCountsAsAStatusFailure) {
  WebNavigation nav = make(service);
  NavigationResponse response;
  response.url = Url::parse("https://parlune.example/app");
  response.mainFrame = true;
  response.http = true;
  response.status = 503;
  response.canShowMIMEType = true;
  std::optional<NavigationPolicy> policy;
  nav.decideResponse(response, [&](NavigationPolicy p) { policy = p; });
  EXPECT_EQ(policy, NavigationPolicy::cancel);
  EXPECT_EQ(statusFailures, 1);
}

TEST_F(WebNavigationTest, CheckoutFramesAllowedInTheWebProcessAreRememberedUntilReset) {
  WebNavigation nav = make(service);
  nav.frameAllowed(Url::parse("https://buy.paddle.com/checkout"), Url::parse("https://pay.example/3ds"));
  EXPECT_TRUE(nav.checkoutFrames().allowsResponse(Url::parse("https://pay.example/3ds"), false));
  nav.resetCheckoutFrames();
  EXPECT_FALSE(nav.checkoutFrames().allowsResponse(Url::parse("https://pay.example/3ds"), false));
}

TEST_F(WebNavigationTest, OpenInBrowser) {
  WebNavigation account = make(service);
  account.openBrowser();
  EXPECT_EQ(urls.opened, std::vector<std::string>{"https://parlune.example/app"});

  const DesktopService localService;
  WebNavigation local = make(localService);
  local.openBrowser();
  ASSERT_EQ(window.sheets.size(), 1u);
  EXPECT_EQ(window.sheets[0],
            "Could not open Parlune | The local launch secret is unavailable. Restart Parlune from your own macOS "
            "account.");
  launch = Url::parse("http://127.0.0.1:8765/app#parlune-launch=s3cret");
  local.openBrowser();
  EXPECT_EQ(urls.secret, std::vector<std::string>{"http://127.0.0.1:8765/app#parlune-launch=s3cret"});
  EXPECT_EQ(urls.opened.size(), 1u) << "the secret URL never goes the ordinary way";
}

}  // namespace
}  // namespace parlune
