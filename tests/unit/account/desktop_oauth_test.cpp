/*
 * Runs whole sign-ins through DesktopOAuth on a simulated loop and HTTP client, with a fake in
 * place of the browser. A test goes through ask(), answerSettings() and sessions.deliver() in that
 * order, because the browser session starts only after a good settings answer. The fixture is also
 * the host that DesktopOAuth asks for the page state, so assigning to state in mid-flow acts as a
 * page change. What the page would be told gathers in replies, and most tests turn on there being
 * exactly one.
 */
#include "account/desktop_oauth.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_services.h"

namespace parlune {
namespace {

const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const std::string authorizeURL =
    std::string("https://auth.parlune.example/auth/v1/authorize?provider=google") +
    "&redirect_to=app.parlune.desktop%3A%2F%2Foauth%2Fcallback&code_challenge=" + challenge +
    "&code_challenge_method=s256";
// Fits authorizeURL, so the default settings answer lets the sign-in go on to the browser.
const std::string settings = Json{
    {"enabled", true},
    {"provider", "supabase"},
    {"url", "https://auth.parlune.example"},
    {"providers", {"google"}}}.dump();

class FakeSessions : public AuthenticationSessions {
 public:
  bool start(const Url& url, const std::string& callbackScheme,
             std::function<void(const std::optional<Url>&, bool)> done) override {
    started.push_back(url.string());
    scheme = callbackScheme;
    // The attempt is recorded before this return, but the callback is not kept: a session that
    // fails to open never reports back.
    if (!opens) return false;
    waiting = std::move(done);
    return true;
  }
  // Drops the callback without calling it, so the reply to the page has to come from DesktopOAuth.
  // Tests that need a late callback copy waiting beforehand.
  void cancel() override {
    cancelled += 1;
    waiting = nullptr;
  }
  void deliver(const std::string& callback) {
    // The callback is moved into a local before it runs, so a start() or cancel() that it leads to
    // cannot destroy the function being executed. Without a waiting session nothing happens.
    if (auto done = std::move(waiting)) done(Url::parse(callback), false);
  }
  bool opens = true;
  std::vector<std::string> started;
  std::string scheme;
  int cancelled = 0;
  std::function<void(const std::optional<Url>&, bool)> waiting;
};

struct Reply {
  std::optional<Json> result;
  std::optional<std::string> error;
};

class DesktopOAuthTest : public ::testing::Test, public SignInHost {
 protected:
  SignInPageState signInPageState() const override { return state; }

  // A null body stands for the good request, whose revision 2 and page 5 match the fixture's
  // state.
  PageMessage request(Json body = Json()) const {
    if (body.is_null()) {
      body = Json{
          {"url", authorizeURL}, {"requestID", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {"revision", 2}, {"page", 5}};
    }
    PageMessage message;
    message.channel = oauthChannelName;
    message.body = body;
    message.mainFrame = true;
    message.frameURL = Url::parse("https://parlune.example/app");
    return message;
  }
  void ask(const PageMessage& message) {
    oauth.receive(message, [this](const std::optional<Json>& result, const std::optional<std::string>& error) {
      replies.push_back({result, error});
    });
    loop.drain();
  }
  HttpResponse settingsAnswer(int status = 200, const std::string& body = settings) const {
    HttpResponse response;
    response.status = status;
    response.body = body;
    // The same address that is requested; a different final address counts as a redirect and is
    // refused even with status 200.
    response.finalURL = Url::parse("https://parlune.example/api/account/config");
    return response;
  }
  void answerSettings(const HttpResponse& response) {
    // A failed ASSERT returns from this helper only, and the test itself carries on.
    ASSERT_TRUE(http.answer("/api/account/config", response));
    loop.drain();
  }
  // Gives "" both when there is no reply and when the reply is a result. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value, hence the guard before front().
  std::string onlyError() const {
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() || !replies.front().error ? "" : *replies.front().error;
  }

  SimLoop loop{1000};
  Trace trace{loop, 1000};
  SimHttpClient http{loop, trace};
  FakeSessions sessions;
  SignInPageState state{5, DesktopAccountScope{2, std::nullopt, false}};
  DesktopService service{std::string("https://parlune.example")};
  // Declared after the objects it is given, since members are built in declaration order and
  // destroyed in reverse.
  DesktopOAuth oauth{service, http, loop, sessions, *this};
  std::vector<Reply> replies;
};

TEST_F(DesktopOAuthTest, ASignInReturnsTheCodeAndNothingElse) {
  ask(request());
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(http.waiting(), 1u);
  answerSettings(settingsAnswer());
  ASSERT_EQ(sessions.started, std::vector<std::string>{authorizeURL});
  EXPECT_EQ(sessions.scheme, "app.parlune.desktop");
  EXPECT_TRUE(oauth.active());
  sessions.deliver("app.parlune.desktop://oauth/callback?code=abc-123");
  // Goes past the five-minute limit to show that a finished sign-in leaves no timeout behind that
  // would add a second reply.
  loop.runUntil(loop.now() + 400);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, (Json{{"code", "abc-123"}}));
  EXPECT_FALSE(replies[0].error);
  EXPECT_FALSE(oauth.active());
}

TEST_F(DesktopOAuthTest, TheSettingsAreFetchedFreshWithoutRedirects) {
  HttpRequest seen;
  // Records the request and supplies no answer, so the test looks at the request alone.
  http.responder = [&](const HttpRequest& r) -> std::optional<HttpResponse> {
    seen = r;
    return std::nullopt;
  };
  ask(request());
  EXPECT_EQ(seen.url.string(), "https://parlune.example/api/account/config");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.timeoutSeconds, 15.0);
  EXPECT_FALSE(seen.followRedirects);
  EXPECT_TRUE(seen.ignoreCache);
}

TEST_F(DesktopOAuthTest, EachFailureOfTheSettingsHasItsReply) {
  struct Case {
    const char* why;
    HttpResponse response;
    std::string error;
  };
  HttpResponse unreachable;
  unreachable.error = "refused";
  unreachable.errorCode = -1004;
  // Status and body are good here; only the final address differs.
  HttpResponse redirected = settingsAnswer();
  redirected.finalURL = Url::parse("https://parlune.example/elsewhere");
  const std::vector<Case> cases = {
      {"no answer", unreachable, "Parlune could not reach the account service (network -1004). Try again."},
      {"a redirect answered as such", settingsAnswer(302, ""), signInSettingsUnconfirmedReply},
      {"a redirected answer", redirected, signInSettingsUnconfirmedReply},
      {"not found", settingsAnswer(404), signInSettingsUnconfirmedReply},
      {"not an object", settingsAnswer(200, "[]"), signInSettingsInvalidReply},
      {"other settings",
       settingsAnswer(
           200,
           Json{
               {"enabled", true}, {"provider", "supabase"}, {"url", "https://other.example"}, {"providers", {"google"}}}
               .dump()),
       signInSettingsMismatchReply},
  };
  for (const Case& c : cases) {
    replies.clear();
    ask(request());
    answerSettings(c.response);
    EXPECT_EQ(onlyError(), c.error) << c.why;
    // The cases share one DesktopOAuth, so each failure must clear the pending request, or the
    // next ask() would be refused as a second one.
    EXPECT_FALSE(oauth.pending()) << c.why;
  }
  EXPECT_TRUE(sessions.started.empty());
}

TEST_F(DesktopOAuthTest, RefusedRequestsAreAnsweredAtOnceAndLeaveTheOneInFlight) {
  Json extra = request().body;
  extra["prompt"] = "x";
  ask(request(extra));
  EXPECT_EQ(onlyError(), signInUnavailableReply);
  EXPECT_EQ(http.waiting(), 0u);
  replies.clear();
  ask(request());
  ask(request());
  // The one reply so far belongs to the second request. The first is still waiting for its
  // settings, which is why its code arrives below as replies[1].
  EXPECT_EQ(onlyError(), signInUnavailableReply);
  answerSettings(settingsAnswer());
  sessions.deliver("app.parlune.desktop://oauth/callback?code=abc");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].result, (Json{{"code", "abc"}}));
}

TEST_F(DesktopOAuthTest, ACallbackWithoutOneCodeIsNoSignIn) {
  ask(request());
  answerSettings(settingsAnswer());
  sessions.deliver("app.parlune.desktop://oauth/callback?code=a&code=b");
  EXPECT_EQ(onlyError(), signInNotCompletedReply);
}

TEST_F(DesktopOAuthTest, ABrowserThatDoesNotOpenEndsTheSignIn) {
  sessions.opens = false;
  ask(request());
  answerSettings(settingsAnswer());
  EXPECT_EQ(onlyError(), signInBrowserFailedReply);
}

TEST_F(DesktopOAuthTest, FiveMinutesWithoutACallbackTimeOutAndALateCallbackIsIgnored) {
  ask(request());
  answerSettings(settingsAnswer());
  // Copied now because cancel() clears waiting when the time runs out.
  auto late = sessions.waiting;
  loop.runUntil(loop.now() + 299);
  EXPECT_TRUE(replies.empty());
  // 299 seconds and then 2 more make 301, so the limit of 300 is crossed between the two checks.
  loop.runUntil(loop.now() + 2);
  EXPECT_EQ(onlyError(), signInTimedOutReply);
  EXPECT_EQ(sessions.cancelled, 1);
  late(Url::parse("app.parlune.desktop://oauth/callback?code=abc"), false);
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(DesktopOAuthTest, APageChangeCancelsAndNothingStaleFollows) {
  ask(request());
  answerSettings(settingsAnswer());
  auto late = sessions.waiting;
  state.pageRevision = 6;
  oauth.cancel();
  EXPECT_EQ(onlyError(), signInCanceledReply);
  EXPECT_EQ(sessions.cancelled, 1);
  late(Url::parse("app.parlune.desktop://oauth/callback?code=abc"), false);
  // Neither the late callback nor the old timeout, which would have fallen due by now, may add to
  // the single reply.
  loop.runUntil(loop.now() + 400);
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(DesktopOAuthTest, ASettingsAnswerForAReplacedPageIsDropped) {
  ask(request());
  state.pageRevision = 6;  // the page changed; its invalidation answers the page
  answerSettings(settingsAnswer());
  // The stale answer neither opens the browser nor replies. The request stays open until cancel()
  // answers it, so the page still hears exactly once.
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(sessions.started.empty());
  oauth.cancel();
  EXPECT_EQ(onlyError(), signInCanceledReply);
}

}  // namespace
}  // namespace parlune
