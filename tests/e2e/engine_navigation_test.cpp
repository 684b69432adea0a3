// The web view's navigation rules on the real engine: the UI process's
// decisions together with the web-process extension's frame checks. A page
// of the service on one loopback port tries frames, pop-ups and a move to
// another port (another origin); only what the rules allow is ever asked of
// the other server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app_web_test_support.h"
#include "navigation/navigation_delegate.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/webkit_web_view.h"

namespace parlune {
namespace {

using testing::gtkReady;
using testing::PageServer;
using testing::pumpFor;
using testing::pumpUntil;

// Wires a real web view to the navigation rules and records what they decide instead of acting on
// it: addresses meant for the browser go to `opened`, pop-up views to `caught`. The two page
// servers differ only in their port, which is enough to make the second one foreign.
class EngineNavigationTest : public ::testing::Test {
 protected:
  // A skip leaves before the view and window exist; TearDown still runs then, and resetting the
  // empty pointers does nothing.
  void SetUp() override {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    if (!webExtensionDirectory()) GTEST_SKIP() << "the web-process extension is not built";
    // The other server's origin is handed over before any page is loaded, so that the pages can
    // address it.
    service.values["FOREIGN"] = foreign.origin;
    WebKitViewOptions options;
    options.frameExtension = true;
    options.accountMode = true;
    options.accountOrigin = service.origin;
    options.ephemeral = true;
    web = std::make_unique<WebKitPageView>(options);
    rules = DesktopService(service.origin);
    WebViewEvents events;
    // Each path calls `done` exactly once, after its result has been recorded.
    events.decidePolicy = [this](const NavigationAction& action, std::function<void(NavigationPolicy)> done) {
      const NavigationFacts facts = navigationFactsOf(action);
      // Any view but the main one is a caught pop-up, which has its own, separate decision. A wish
      // to close it is only noted here.
      if (action.webView != mainWebViewID) {
        const CaughtTabNavigation step = caughtTabNavigation(true, facts.target, rules.contains(facts.target));
        if (step.close) closed.push_back(action.webView);
        done(step.policy);
        return;
      }
      const NavigationActionStep step =
          navigationActionStep(facts, {rules, captcha}, checkout, action.checkoutFramePresent);
      // An effect of any kind other than none is expected to carry an address, as it is
      // dereferenced unchecked.
      if (step.effect.kind != NavigationEffect::Kind::none) opened.push_back(step.effect.url->string());
      done(step.policy);
    };
    // Returning true lets the pop-up's view come into being under `id`; false refuses it, also
    // when its address is meant for the browser.
    events.createWebView = [this](const NavigationAction& action, WebViewID id) {
      const bool sourceIsPage = rules.contains(action.sourceFrameURL);
      const PopupStep step = popupStep(sourceIsPage, CheckoutFrames::isCheckout(action.sourceFrameURL), true,
                                       action.url, rules.contains(action.url));
      if (step.kind == PopupStep::Kind::openInBrowser) opened.push_back(step.url->string());
      if (step.kind != PopupStep::Kind::catchAddress) return false;
      caught.push_back(id);
      return true;
    };
    events.didFinish = [this] { finished += 1; };
    // The handlers must be in place before the first load, or its decisions and its finish would
    // be missed.
    web->setEvents(events);
    window = std::make_unique<GtkMainWindow>(web->widget(), GtkMainWindowOptions{});
    window->setStatusVisible(false);
    window->makeKeyAndOrderFront();
  }
  // The window holds the view's widget, so it goes first. Both go here, while the lists the
  // handlers write to still exist: those are declared after the view and would otherwise be
  // destroyed before it.
  void TearDown() override {
    window.reset();
    web.reset();
  }

  PageServer service;
  PageServer foreign;  // another port: another origin
  DesktopService rules;
  // Stays empty in these tests, so the decisions are made without a captcha policy.
  std::optional<DesktopCaptchaPolicy> captcha;
  CheckoutFrames checkout;
  std::unique_ptr<WebKitPageView> web;
  std::unique_ptr<GtkMainWindow> window;
  std::vector<std::string> opened;
  std::vector<WebViewID> caught;
  std::vector<WebViewID> closed;
  int finished = 0;
};

TEST_F(EngineNavigationTest, ForeignFramesPopupsWithAddressesAndMovesNeverReachTheOtherServer) {
  web->load(*Url::parse(service.origin + "/nav_probe.html"), 20);
  // Waiting for the page's own frame shows that frames do load, so the missing foreign one cannot
  // be put down to a page that never ran.
  ASSERT_TRUE(pumpUntil([&] { return service.wasAsked("/own-frame.html") && finished > 0; }, 30))
      << "the page's own frame never came";
  auto title = [&] {
    const char* t = webkit_web_view_get_title(web->view());
    return std::string(t ? t : "");
  };
  // Pop-ups need a user's click; one click per pop-up, apart.
  for (const char* expected : {"one", "caught"}) {
    // The page tells its progress through its title. A click may come too early to count, so it is
    // repeated, each time with up to a second for the title to change, for 20 seconds at most.
    ASSERT_TRUE(pumpUntil(
        [&] {
          testing::clickWidget(web->widget());
          pumpUntil([&] { return title() == expected; }, 1.0);
          return title() == expected;
        },
        20))
        << expected;
  }
  ASSERT_TRUE(pumpUntil([&] { return !caught.empty(); }, 10)) << "the blank pop-up was not caught";
  EXPECT_TRUE(web->frameFactsKnown());
  // A request that must not happen cannot be waited for, so a stray one gets a second to show up
  // before the checks.
  pumpFor(1.0);
  EXPECT_FALSE(foreign.wasAsked("/foreign-frame.html"));
  EXPECT_FALSE(foreign.wasAsked("/popup-with-address.html"));
  // Stricter than the two checks above: no request of any path may have arrived.
  EXPECT_TRUE(foreign.requested.empty());
  EXPECT_TRUE(opened.empty()) << "plain http pop-ups are not sent to the browser";
  // Only the blank pop-up got a view; the one with an address was refused.
  EXPECT_EQ(caught.size(), 1u);
  EXPECT_NE(web->caughtView(caught.front()), nullptr);

  web->load(*Url::parse(service.origin + "/nav_location.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return service.wasAsked("/nav_location.html"); }, 30));
  // Leaves the page time to try its move after it was served.
  pumpFor(1.5);
  EXPECT_FALSE(foreign.wasAsked("/moved-away.html"));
  ASSERT_TRUE(web->url());
  // A refused move must also leave the view's address as it was.
  EXPECT_EQ(web->url()->string(), service.origin + "/nav_location.html");
}

}  // namespace
}  // namespace parlune
