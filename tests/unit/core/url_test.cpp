#include "core/url.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"

namespace parlune {
namespace {

TEST(Url, ExposesComponents) {
  auto u = Url::parse("https://user:pw@Host.example:8443/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  // The host keeps the case it was written in.
  EXPECT_EQ(u->host(), "Host.example");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->user(), "user");
  EXPECT_EQ(u->password(), "pw");
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "frag");
}

TEST(Url, AbsentAndEmptyDiffer) {
  auto bare = Url::parse("https://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "");
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_FALSE(bare->port());
  // The bare ? and # make query and fragment present but empty, unlike the missing ones above.
  auto empty = Url::parse("https://h/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->path(), "/");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  // A written port is reported even when it is the https default.
  EXPECT_EQ(Url::parse("https://h:443")->port(), 443);
  EXPECT_FALSE(Url::parse("relative/path"));
  EXPECT_FALSE(Url::parse(""));
}

TEST(Url, Operations) {
  auto base = *Url::parse("http://127.0.0.1:8765");
  EXPECT_EQ(base.appendingPathComponent("app").string(), "http://127.0.0.1:8765/app");
  // The slash stays a separator, so one call can add several segments; the space is
  // percent-encoded.
  EXPECT_EQ(base.appendingPathComponent("app").appendingPathComponent("a b/c").string(),
            "http://127.0.0.1:8765/app/a%20b/c");
  EXPECT_EQ(base.resolving("/api/health")->string(), "http://127.0.0.1:8765/api/health");
  EXPECT_EQ(base.resolving("https://other.example/x")->string(), "https://other.example/x");
  EXPECT_EQ(base.appendingPathComponent("app").withFragment(std::string("k=v")).string(),
            "http://127.0.0.1:8765/app#k=v");
  EXPECT_EQ(Url::build("https", std::string("h.example"), std::nullopt, "/p", std::string("a=1"))->string(),
            "https://h.example/p?a=1");
}

// A fragment written exactly: escapes stay as they are, bytes a fragment may
// not hold are escaped, and the parts are what a parse of the text gives.
TEST(Url, EncodedFragmentKeepsItsEscapes) {
  const auto page = *Url::parse("https://p.example/app#old");
  struct Case {
    std::string encoded, text;
  };
  const std::vector<Case> cases = {
      {"a=zoom%2Eus&b=%20", "https://p.example/app#a=zoom%2Eus&b=%20"},
      {"Caf\xC3\xA9 #", "https://p.example/app#Caf%C3%A9%20%23"},
      {"100%", "https://p.example/app#100%25"},
      {"", "https://p.example/app#"},
  };
  for (const auto& c : cases) {
    const auto u = page.withEncodedFragment(c.encoded);
    ASSERT_TRUE(u) << c.encoded;
    EXPECT_EQ(u->string(), c.text);
    const auto again = Url::parse(u->string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fragment(), u->fragment()) << c.encoded;
    EXPECT_EQ(u->path(), "/app");
  }
}

// Texts that GLib accepts but cannot write back as they were read: no
// crash, and whatever comes out reads back as the same parts.
TEST(Url, TextAlwaysReadsBackAsItsParts) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: no Url
  };
  const Case cases[] = {
      {"https:/..//x", "https:/.//x"},
      {"x:/.//y", "x:/.//y"},
      {"hhttp://F%25", "hhttp://F%25"},
      {"http://F%2F/", "http://F%2F/"},
      {"http://a%41b/", "http://aAb/"},
      {"http://[::1]:80/a", "http://[::1]:80/a"},
      {"https://h.example/p?q=%25#%23", "https://h.example/p?q=%25#%23"},
      {"file:///x", "file:///x"},
      {"http://h/%zz", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Url::parse(c.text);
    if (!c.written) {
      EXPECT_FALSE(u);
      continue;
    }
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), c.written);
    auto again = Url::parse(u->string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->scheme(), u->scheme());
    EXPECT_EQ(again->host(), u->host());
    EXPECT_EQ(again->port(), u->port());
    EXPECT_EQ(again->user(), u->user());
    EXPECT_EQ(again->password(), u->password());
    EXPECT_EQ(again->path(), u->path());
    EXPECT_EQ(again->query(), u->query());
    EXPECT_EQ(again->fragment(), u->fragment());
  }
}

TEST(Url, HostlessDoubleSlashPathsSurviveEveryOperation) {
  auto u = Url::parse("https:/..//x");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->host());
  EXPECT_EQ(u->path(), "//x");
  EXPECT_EQ(u->withFragment(std::string("f")).string(), "https:/.//x#f");
  EXPECT_EQ(u->withQuery(std::string("a=1")).fragment(), std::nullopt);
  EXPECT_EQ(u->appendingPathComponent("y").path(), "//x/y");
  EXPECT_EQ(Url::parse("https:/p")->withPath("//z").string(), "https:/.//z");
  auto built = Url::build("https", std::nullopt, std::nullopt, "//y");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->string(), "https:/.//y");
  EXPECT_EQ(built->path(), "//y");
  // A path that cannot be written leaves the URL as it was.
  auto h = *Url::parse("https://h/a");
  EXPECT_EQ(h.withPath("/%zz").string(), "https://h/a");
}

TEST(Json, KeepsBooleansAndNumbersApart) {
  auto j = parseJson(R"({"b":true,"i":1,"f":1.5,"s":"x"})");
  ASSERT_TRUE(j);
  EXPECT_EQ(jsonBool(*j, "b"), true);
  // A JSON 1 is not read as true, nor true as 1, and 1.5 is not cut to an integer.
  EXPECT_FALSE(jsonBool(*j, "i"));
  EXPECT_FALSE(jsonNumber(*j, "b"));
  EXPECT_EQ(jsonNumber(*j, "f"), 1.5);
  EXPECT_EQ(jsonInteger(*j, "i"), 1);
  EXPECT_FALSE(jsonInteger(*j, "f"));
  EXPECT_FALSE(jsonString(*j, "i"));
  EXPECT_FALSE(parseJson("{oops"));
}

TEST(Json, IntegersBeyondTheSignedRangeClamp) {
  auto j = parseJson(R"({"top":9223372036854775807,"over":9223372036854775808,"max":18446744073709551615,)"
                     R"("low":-9223372036854775808})");
  ASSERT_TRUE(j);
  EXPECT_EQ(jsonInteger(*j, "top"), std::numeric_limits<long long>::max());
  EXPECT_EQ(jsonInteger(*j, "over"), std::numeric_limits<long long>::max());
  EXPECT_EQ(jsonInteger(*j, "max"), std::numeric_limits<long long>::max());
  EXPECT_EQ(jsonInteger(*j, "low"), std::numeric_limits<long long>::min());
}

}  // namespace
}  // namespace parlune
