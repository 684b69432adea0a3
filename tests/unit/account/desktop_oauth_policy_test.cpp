/*
 * Pins down the rules that decide whether a web page may start a sign-in, from the page's message
 * and the account settings to the code in the callback address. The helpers build one good URL,
 * settings object, page state, sender and message that agree with each other. The refusal tables
 * then depart from that set by one flaw per row, so a row that is accepted points at the rule that
 * broke. Keep the helpers acceptable when a rule changes, or the refusals will pass for the wrong
 * reason.
 */
#include "account/desktop_oauth_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune {
namespace {

// The parse result is dereferenced unchecked, so pass only text that Url::parse accepts. The bad
// addresses below must therefore parse and be turned down by the policy itself.
Url url(const std::string& text) { return *Url::parse(text); }

// 43 characters long, so dropping the first one below gives a challenge of 42, one too short.
const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::string authorize(const std::string& query) { return "https://auth.parlune.example/auth/v1/authorize?" + query; }
std::string goodQuery(const std::string& provider = "google") {
  return "provider=" + provider +
         "&redirect_to=app.parlune.desktop%3A%2F%2Foauth%2Fcallback&code_challenge=" + challenge +
         "&code_challenge_method=s256";
}

// Agrees with authorize(goodQuery()): same origin, and both providers that the policy knows are
// listed.
Json config(const std::string& base = "https://auth.parlune.example") {
  return Json{{"enabled", true}, {"provider", "supabase"}, {"url", base}, {"providers", {"google", "apple"}}};
}

TEST(DesktopOAuthPolicy, ItemsRefuseWhatCouldSmuggleASecondValue) {
  struct Case {
    const char* url;
    bool present;
  };
  // An empty value (b=) is allowed, but a name without "=" and an empty item between two "&" are
  // not. Names are compared after decoding: %61 is "a", so the last row holds "a" twice although
  // its raw text does not.
  const std::vector<Case> cases = {
      {"https://h/p", true},           {"https://h/p?a=1&b=", true},     {"https://h/p?a=1&a=2", false},
      {"https://h/p?a=1&b", false},    {"https://h/p?a=1#f", false},     {"https://u:p@h/p?a=1", false},
      {"https://h/p?a=1&&b=2", false}, {"https://h/p?%61=1&a=2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopOAuthPolicy::items(url(c.url)).has_value(), c.present) << c.url;
  const auto decodedItems = DesktopOAuthPolicy::items(url("https://h/?redirect_to=a%3A%2F%2Fb&x=%20+"));
  ASSERT_TRUE(decodedItems);
  EXPECT_EQ(decodedItems->at("redirect_to"), "a://b");
  // %20 becomes a space while "+" stays a plus sign; it is not read as a space the way form
  // encoding would.
  EXPECT_EQ(decodedItems->at("x"), " +");
}

TEST(DesktopOAuthPolicy, AcceptsOnlyTheAuthorizeURLTheSettingsDescribe) {
  EXPECT_TRUE(DesktopOAuthPolicy::accepts(url(authorize(goodQuery())), config()));
  EXPECT_TRUE(DesktopOAuthPolicy::accepts(url(authorize(goodQuery("apple"))), config()));
  struct Case {
    std::string request;
    Json settings;
    const char* why;
  };
  Json disabled = config();
  // The string "true", not the Boolean, so a check that merely converts the value would let it
  // through.
  disabled["enabled"] = "true";
  Json otherProvider = config();
  otherProvider["provider"] = "auth0";
  Json appleOnly = config();
  appleOnly["providers"] = {"apple"};
  Json mixedList = config();
  // google is listed and is what the request asks for, yet the non-string beside it spoils the
  // whole list.
  mixedList["providers"] = {"google", 3};
  Json withQuery = config("https://auth.parlune.example/?x=1");
  // Used with a request on the same plain http address, so the two agree and only the scheme can
  // be the ground for refusal.
  Json plainHTTP = config("http://auth.parlune.example");
  Json listsGitHub = config();
  // The settings allow github here, which shows that the list can narrow the policy's own choice
  // of google and apple but not widen it.
  listsGitHub["providers"] = {"github"};
  // The address is compared strictly: an explicit :443, capitals in the host or a slash after
  // "authorize" refuse it, though a browser would reach the same server with the first two.
  const std::vector<Case> refused = {
      {authorize(goodQuery()), disabled, "enabled not the Boolean true"},
      {authorize(goodQuery()), otherProvider, "provider not supabase"},
      {authorize(goodQuery()), appleOnly, "provider not listed"},
      {authorize(goodQuery()), mixedList, "providers not all strings"},
      {authorize(goodQuery()), withQuery, "settings URL with a query"},
      {"http://auth.parlune.example/auth/v1/authorize?" + goodQuery(), plainHTTP, "plain http off loopback"},
      {"https://auth.parlune.example:443/auth/v1/authorize?" + goodQuery(), config(), "explicit default port"},
      {"https://AUTH.parlune.example/auth/v1/authorize?" + goodQuery(), config(), "host in other case"},
      {"https://auth.parlune.example/auth/v1/authorize/?" + goodQuery(), config(), "trailing slash"},
      {authorize(goodQuery() + "&prompt=consent"), config(), "extra parameter"},
      {authorize(goodQuery("github")), listsGitHub, "provider outside google and apple"},
      {authorize("provider=google&redirect_to=app.parlune.desktop%3A%2F%2Foauth%2Fcallback%2F&code_challenge=" +
                 std::string(challenge) + "&code_challenge_method=s256"),
       config(), "other redirect"},
      {authorize("provider=google&redirect_to=app.parlune.desktop%3A%2F%2Foauth%2Fcallback&code_challenge=" +
                 std::string(challenge) + "&code_challenge_method=S256"),
       config(), "method in capitals"},
      {authorize("provider=google&redirect_to=app.parlune.desktop%3A%2F%2Foauth%2Fcallback&code_challenge=" +
                 std::string(challenge).substr(1) + "&code_challenge_method=s256"),
       config(), "challenge of 42 characters"},
      {authorize(goodQuery()) + "#x", config(), "fragment"},
  };
  for (const Case& c : refused) EXPECT_FALSE(DesktopOAuthPolicy::accepts(url(c.request), c.settings)) << c.why;
}

TEST(DesktopOAuthPolicy, ALoopbackAuthServerIsAcceptedOnlyBy127001) {
  const std::string request = "http://127.0.0.1:54321/auth/v1/authorize?" + goodQuery();
  EXPECT_TRUE(DesktopOAuthPolicy::accepts(url(request), config("http://127.0.0.1:54321")));
  EXPECT_FALSE(DesktopOAuthPolicy::accepts(url("http://localhost:54321/auth/v1/authorize?" + goodQuery()),
                                           config("http://localhost:54321")));
}

TEST(DesktopOAuthPolicy, CodeComesOnlyFromTheExactCallbackAddress) {
  EXPECT_EQ(DesktopOAuthPolicy::code(url("app.parlune.desktop://oauth/callback?code=abc")), "abc");
  // The callback must match in scheme, host, port and path and carry a single item, a non-empty
  // code. The code is also checked for its characters: a%2Bb is refused, although it is one
  // well-encoded value.
  for (const char* bad : {
           "app.parlune.desktop://oauth/callback?code=abc&state=1",
           "app.parlune.desktop://oauth/callback?code=abc#x",
           "app.parlune.desktop://oauth/callback/?code=abc",
           "app.parlune.desktop://oauth/callback?code=a&code=b",
           "app.parlune.desktop://oauth:1/callback?code=abc",
           "app.parlune.desktop://evil/callback?code=abc",
           "https://oauth/callback?code=abc",
           "app.parlune.desktop://oauth/callback?code=",
           "app.parlune.desktop://oauth/callback?code=a%2Bb",
           "app.parlune.desktop://oauth/callback",
       }) {
    EXPECT_FALSE(DesktopOAuthPolicy::code(url(bad))) << bad;
  }
  // 2048 characters is the longest code accepted; the next line goes one over.
  EXPECT_TRUE(DesktopOAuthPolicy::code(url("app.parlune.desktop://oauth/callback?code=" + std::string(2048, 'a'))));
  EXPECT_FALSE(DesktopOAuthPolicy::code(url("app.parlune.desktop://oauth/callback?code=" + std::string(2049, 'a'))));
}

// --- The request checks ---------------------------------------------------------

const DesktopService service(std::string("https://parlune.example"));
const char* requestID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Revision 4 and page 9 are the numbers in signedOutPage(). Change them together, or the accepted
// request turns into a stale one.
Json requestBody() {
  return Json{{"url", authorize(goodQuery())}, {"requestID", requestID}, {"revision", 4}, {"page", 9}};
}
SignInPageState signedOutPage() { return SignInPageState{9, DesktopAccountScope{4, std::nullopt, false}}; }
SignInSender pageSender() { return SignInSender{true, Url::parse("https://parlune.example/app")}; }

TEST(SignInRequest, AWellFormedRequestFromTheSignedOutPageIsAccepted) {
  const auto accepted = acceptSignInRequest(service, pageSender(), requestBody(), signedOutPage(), false);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->url.string(), authorize(goodQuery()));
  EXPECT_EQ(accepted->requestID, requestID);
}

TEST(SignInRequest, EveryCheckRefuses) {
  struct Case {
    const char* why;
    DesktopService service;
    SignInSender sender;
    Json body;
    std::optional<SignInPageState> current;
    bool pending;
  };
  // Works on a fresh body each time, so one row's bad value cannot reach another row.
  auto with = [](const char* key, Json value) {
    Json b = requestBody();
    b[key] = std::move(value);
    return b;
  };
  Json fifthKey = requestBody();
  fifthKey["extra"] = 1;
  Json noRequestID = requestBody();
  noRequestID.erase("requestID");
  SignInPageState ready = signedOutPage();
  // The request ID serves here merely as a well-formed account ID. Revision and page still match
  // the body, which leaves the signed-in scope as the ground for refusal.
  ready.scope = DesktopAccountScope{4, std::string(requestID), true};
  SignInPageState noScope{9, std::nullopt};
  // The long URL is 18 characters of base plus 8174 letters, 8192 in all and one over the limit.
  // The revision "4" as a string has the right digits but the wrong type. In the last row
  // everything is good except that another request is pending.
  const std::vector<Case> cases = {
      {"outside account mode", DesktopService(), pageSender(), requestBody(), signedOutPage(), false},
      {"from a subframe", service, SignInSender{false, Url::parse("https://parlune.example/app")}, requestBody(),
       signedOutPage(), false},
      {"from another origin", service, SignInSender{true, Url::parse("https://evil.example/app")}, requestBody(),
       signedOutPage(), false},
      {"a fifth key", service, pageSender(), fifthKey, signedOutPage(), false},
      {"no requestID", service, pageSender(), noRequestID, signedOutPage(), false},
      {"requestID 123", service, pageSender(), with("requestID", "123"), signedOutPage(), false},
      {"url not a string", service, pageSender(), with("url", 5), signedOutPage(), false},
      {"url of 8192 characters", service, pageSender(), with("url", "https://a.example/" + std::string(8174, 'a')),
       signedOutPage(), false},
      {"revision a string", service, pageSender(), with("revision", "4"), signedOutPage(), false},
      {"revision a fraction", service, pageSender(), with("revision", 4.5), signedOutPage(), false},
      {"controller gone", service, pageSender(), requestBody(), std::nullopt, false},
      {"page one behind", service, pageSender(), with("page", 8), signedOutPage(), false},
      {"page a Boolean", service, pageSender(), with("page", true), signedOutPage(), false},
      {"already signed in", service, pageSender(), requestBody(), ready, false},
      {"no scope yet", service, pageSender(), requestBody(), noScope, false},
      {"other account revision", service, pageSender(), with("revision", 5), signedOutPage(), false},
      {"another request pending", service, pageSender(), requestBody(), signedOutPage(), true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(acceptSignInRequest(c.service, c.sender, c.body, c.current, c.pending)) << c.why;
  }
}

TEST(SignInRequest, TheURLLimitIs8191Characters) {
  const std::string base = "https://a.example/";
  Json atLimit = requestBody();
  // The base is 18 characters, so a limit of 8191 leaves 8173 letters. The result is no authorize
  // URL and is still accepted, because this step checks the message and its sender; the URL is
  // held against the settings later, in signInSettingsProblem.
  atLimit["url"] = base + std::string(signInURLLimit - base.size(), 'a');
  EXPECT_TRUE(acceptSignInRequest(service, pageSender(), atLimit, signedOutPage(), false));
}

TEST(SignInSettings, EachProblemHasItsReply) {
  const Url request = url(authorize(goodQuery()));
  const std::string good = config().dump();
  EXPECT_EQ(signInSettingsProblem({200, false, good}, request), std::nullopt);
  // The body is good in these three rows, so the flag, the 404 and the absent status each suffice
  // for the "unconfirmed" reply. Only with a plain 200 does the body decide: no JSON object gives
  // "invalid", and an object that does not fit the request gives "mismatch".
  EXPECT_EQ(signInSettingsProblem({200, true, good}, request), signInSettingsUnconfirmedReply);
  EXPECT_EQ(signInSettingsProblem({404, false, good}, request), signInSettingsUnconfirmedReply);
  EXPECT_EQ(signInSettingsProblem({std::nullopt, false, good}, request), signInSettingsUnconfirmedReply);
  EXPECT_EQ(signInSettingsProblem({200, false, "[1]"}, request), signInSettingsInvalidReply);
  EXPECT_EQ(signInSettingsProblem({200, false, "{"}, request), signInSettingsInvalidReply);
  EXPECT_EQ(signInSettingsProblem({200, false, config("https://other.example").dump()}, request),
            signInSettingsMismatchReply);
  EXPECT_EQ(signInUnreachableReply(-1004), "Parlune could not reach the account service (network -1004). Try again.");
}

}  // namespace
}  // namespace parlune
