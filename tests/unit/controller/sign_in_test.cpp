// The system-browser sign-in inside the controller: the channel exists only
// in account mode, a sign-in reaches the page with its code, and every
// invalidation of the page revision answers the page and drops what comes
// late.
#include <gtest/gtest.h>

#include "recording_fixture.h"

namespace parlune::testing {
namespace {

const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

class SignInTest : public RecordingTest {
 protected:
  void signedOutPage(std::int64_t revision = 1) {
    post(Json{{"account", Json{{"revision", revision}, {"ready", false}, {"signedOut", true}}}});
  }
  std::string authorizeURL() const {
    return std::string("https://auth.parlune.example/auth/v1/authorize?provider=apple&redirect_to=") +
           "app.parlune.desktop%3A%2F%2Foauth%2Fcallback&code_challenge=" + challenge + "&code_challenge_method=s256";
  }
  bool ask(std::int64_t revision = 1) {
    PageMessage message;
    message.channel = "parluneOAuth";
    message.body = Json{{"url", authorizeURL()},
                        {"requestID", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                        {"revision", revision},
                        {"page", desktop->page().revision()}};
    message.mainFrame = true;
    message.frameURL = pageURL();
    const bool heard = sim.web.postReplyMessage(message, [this](const auto& result, const auto& error) {
      results.push_back(result);
      errors.push_back(error);
    });
    sim.advance(0.1);
    return heard;
  }
  void settingsAnswer() {
    HttpResponse response{200,
                          Json{{"enabled", true},
                               {"provider", "supabase"},
                               {"url", "https://auth.parlune.example"},
                               {"providers", {"google", "apple"}}}
                              .dump(),
                          {}};
    response.finalURL = Url::parse(std::string(accountOrigin) + "/api/account/config");
    ASSERT_TRUE(sim.http.answer("/api/account/config", response));
    sim.advance(0.1);
  }
  std::vector<std::optional<Json>> results;
  std::vector<std::optional<std::string>> errors;
};

TEST_F(SignInTest, OutsideAccountModeThePageCannotReachTheSignIn) {
  launch(false);
  EXPECT_TRUE(sim.web.replyChannels.empty());
  EXPECT_FALSE(ask());
}

TEST_F(SignInTest, TheSignedOutPageGetsTheCode) {
  launch(true);
  ASSERT_EQ(sim.web.replyChannels, std::vector<std::string>{"parluneOAuth"});
  signedOutPage();
  ASSERT_TRUE(ask());
  settingsAnswer();
  const auto browser = sim.trace.ofKind("signInBrowser");
  ASSERT_EQ(browser.size(), 1u);
  EXPECT_EQ(browser[0].fields["url"], authorizeURL());
  EXPECT_TRUE(desktop->signIn().active());
  ASSERT_TRUE(sim.signInSessions.deliver("app.parlune.desktop://oauth/callback?code=xyz"));
  sim.advance(0.1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (Json{{"code", "xyz"}}));
  EXPECT_FALSE(errors[0]);
}

TEST_F(SignInTest, ANavigationCommitCancelsTheSignInAndALateCallbackIsIgnored) {
  launch(true);
  signedOutPage();
  ASSERT_TRUE(ask());
  settingsAnswer();
  sim.web.finishLoad();  // a new page commits
  sim.advance(0.1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::optional<std::string>("Sign-in was canceled. Try again in the current window."));
  EXPECT_FALSE(sim.signInSessions.deliver("app.parlune.desktop://oauth/callback?code=xyz"));
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(SignInTest, ASignedInPageIsRefused) {
  launch(true);
  signIn();
  ASSERT_TRUE(ask());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::optional<std::string>("Sign-in is unavailable in this window."));
  EXPECT_EQ(sim.http.waiting(), 0u);
}

TEST_F(SignInTest, TheAccountResetForgetsTheCheckoutFrames) {
  launch(true);
  signIn();
  desktop->navigation().frameAllowed(Url::parse("https://buy.paddle.com/checkout"), Url::parse("https://pay.example/"));
  ASSERT_FALSE(desktop->navigation().checkoutFrames().opened.empty());
  sim.web.finishLoad();
  sim.advance(0.1);
  EXPECT_TRUE(desktop->navigation().checkoutFrames().opened.empty());
}

}  // namespace
}  // namespace parlune::testing
