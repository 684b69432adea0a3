#include "navigation/checkout_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlune {
namespace {

std::optional<Url> url(const std::string& text) { return Url::parse(text); }

const std::string page = "https://parlune.example/app";
const std::string live = "https://buy.paddle.com/checkout";
const std::string sandbox = "https://sandbox-buy.paddle.com/checkout";

TEST(CheckoutFrames, SecureHostAndCheckout) {
  struct Case {
    std::string text;
    std::optional<std::string> secure;
    bool checkout;
  };
  const std::vector<Case> cases = {
      {live, "buy.paddle.com", true},
      {sandbox, "sandbox-buy.paddle.com", true},
      {"https://BUY.Paddle.COM/x", "buy.paddle.com", true},
      {"https://buy.paddle.com:443/x", "buy.paddle.com", true},
      {"https://buy.paddle.com:8443/x", std::nullopt, false},
      {"http://buy.paddle.com/x", std::nullopt, false},
      {"https://user@buy.paddle.com/x", std::nullopt, false},
      {"https://user:secret@buy.paddle.com/x", std::nullopt, false},
      {"https://buy.paddle.com@evil.com/x", std::nullopt, false},
      {"https://buy.paddle.com.evil.com/x", "buy.paddle.com.evil.com", false},
      {"https://evilbuy.paddle.com/x", "evilbuy.paddle.com", false},
      {"https://paddle.com/x", "paddle.com", false},
      {"about:blank", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = url(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(CheckoutFrames::secure(parsed), c.secure);
    EXPECT_EQ(CheckoutFrames::isCheckout(parsed), c.checkout);
  }
  EXPECT_FALSE(CheckoutFrames::secure(std::nullopt));
  EXPECT_FALSE(CheckoutFrames::isCheckout(std::nullopt));
}

TEST(CheckoutFrames, CheckoutFramesComeFromThePageOrCheckout) {
  CheckoutFrames frames;
  EXPECT_TRUE(frames.allows(url(page), true, url(sandbox), false));
  EXPECT_TRUE(frames.opened.empty()) << "a checkout frame is allowed without being remembered";
  EXPECT_TRUE(frames.allows(url(live), false, url(sandbox), false));
  EXPECT_FALSE(frames.allows(url("https://evil.example/"), false, url(live), false));
  EXPECT_FALSE(frames.allows(std::nullopt, false, url(live), false));
  EXPECT_FALSE(frames.allows(url("https://buy.paddle.com:8443/x"), false, url(live), false));
  EXPECT_FALSE(frames.allows(url(page), true, url(live), true)) << "never for the main frame";
  EXPECT_TRUE(frames.opened.empty());
}

TEST(CheckoutFrames, FramesOpenedByCheckoutAreRemembered) {
  CheckoutFrames frames;
  EXPECT_TRUE(frames.allows(url(sandbox), false, url("https://Pay.Example/3ds"), false));
  EXPECT_EQ(frames.opened, std::set<std::string>{"pay.example"});
  // The opened frame may open further frames, and its responses are let through.
  EXPECT_TRUE(frames.allows(url("https://pay.example/3ds"), false, url("https://bank.example/otp"), false));
  EXPECT_EQ(frames.opened, (std::set<std::string>{"pay.example", "bank.example"}));
  EXPECT_TRUE(frames.allowsResponse(url("https://bank.example/otp"), false));
  EXPECT_TRUE(frames.allowsResponse(url(live), false));
  EXPECT_FALSE(frames.allowsResponse(url("https://bank.example/otp"), true));
  EXPECT_FALSE(frames.allowsResponse(url("https://bank.example:8443/otp"), false));
  EXPECT_FALSE(frames.allowsResponse(url("https://other.example/"), false));
  EXPECT_FALSE(frames.allowsResponse(std::nullopt, false));

  // Blank documents are allowed from known frames without being remembered.
  EXPECT_TRUE(frames.allows(url(live), false, url("about:blank"), false));
  EXPECT_TRUE(frames.allows(url("https://pay.example/"), false, url("about:srcdoc"), false));
  EXPECT_EQ(frames.opened.size(), 2u);

  // Unknown sources, insecure targets and the main frame are refused and change nothing.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"https://other.example/", "https://x.example/"},
      {"https://other.example/", "about:blank"},
      {"http://pay.example/", "https://x.example/"},
      {live, "http://x.example/"},
      {live, "https://user@x.example/"},
      {live, "https://x.example:8443/"},
      {live, "javascript:alert(1)"},
      {live, "data:text/html,hi"},
  };
  for (const auto& [source, target] : refused)
    EXPECT_FALSE(frames.allows(url(source), false, url(target), false)) << source << " -> " << target;
  EXPECT_FALSE(frames.allows(url(live), false, std::nullopt, false));
  EXPECT_FALSE(frames.allows(url(live), true, url("https://x.example/"), true));
  EXPECT_EQ(frames.opened.size(), 2u);

  // A page's own frame is not a checkout source for other hosts.
  EXPECT_FALSE(frames.allows(url(page), true, url("https://x.example/"), false));

  frames.reset();
  EXPECT_TRUE(frames.opened.empty());
  EXPECT_FALSE(frames.allowsResponse(url("https://bank.example/otp"), false));
  EXPECT_FALSE(frames.allows(url("https://pay.example/3ds"), false, url("https://bank.example/otp"), false));
}

TEST(CheckoutFrames, RemembersAtMostSixteenHosts) {
  CheckoutFrames frames;
  for (int i = 0; i < 16; ++i) {
    const auto target = "https://h" + std::to_string(i) + ".example/";
    ASSERT_TRUE(frames.allows(url(live), false, url(target), false)) << target;
  }
  EXPECT_EQ(frames.opened.size(), 16u);
  EXPECT_FALSE(frames.allows(url(live), false, url("https://h16.example/"), false));
  EXPECT_EQ(frames.opened.size(), 16u);
  // The remembered ones stay allowed, as sources and as targets.
  EXPECT_TRUE(frames.allows(url(live), false, url("https://h3.example/again"), false));
  EXPECT_TRUE(frames.allows(url("https://h15.example/"), false, url("https://h0.example/"), false));
  EXPECT_TRUE(frames.allowsResponse(url("https://h7.example/"), false));
  EXPECT_FALSE(frames.allowsResponse(url("https://h16.example/"), false));
  // Checkout frames themselves need no room.
  EXPECT_TRUE(frames.allows(url("https://h1.example/"), false, url(sandbox), false));
}

}  // namespace
}  // namespace parlune
