/*
 * Checks how Url takes addresses apart, tells a missing part from an empty one and builds new
 * addresses, and how the JSON readers refuse a value of the wrong type instead of converting it.
 */
#include "core/url.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace parlune
