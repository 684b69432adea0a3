/*
 * Checks the decisions behind an app update as plain functions from values to values, with no
 * network, disk or window. They follow the course of an update: a manifest address is accepted,
 * its body is parsed, the build is compared with the running one, and a plan chooses between
 * installing and the browser. The unpacked app is then checked, and progress or a problem is
 * turned into text. Most tests are tables in which neighbouring rows differ in one detail, so the
 * row that fails points to the rule that broke.
 */
#include "update/app_update.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// The archive's host is compared with the host of this address, so the accepted archive URLs below
// share it.
const Url manifestUrl = *Url::parse("https://updates.parlune.app/desktop/manifest.json");

std::optional<AppUpdateManifest> parse(const std::string& body) { return parseAppUpdateManifest(body, manifestUrl); }

// The download address is the same whatever the build, so use this only where the test does not
// look at the address.
AppUpdateManifest release(std::int64_t build, std::string version = "1.4") {
  return {build, std::move(version), *Url::parse("https://updates.parlune.app/Parlune-1.4-7.zip")};
}

// The address must be https with a host and a path ending in lower-case ".json", and carry no
// user, port, query or fragment. Even ":443", the https default, is refused because it is written
// out.
TEST(AppUpdateManifestURL, AcceptsOnlyAPlainHttpsJsonAddress) {
  struct Case {
    // Held as JSON, not as a string, so that numbers, booleans and arrays can be tried; they are
    // refused, not converted.
    Json value;
    bool usable;
  };
  const Case cases[] = {
      {"https://updates.parlune.app/m.json", true},
      {"https://updates.parlune.app/dir/m.json", true},
      {"http://updates.parlune.app/m.json", false},
      {"https:///m.json", false},
      {"https://me@updates.parlune.app/m.json", false},
      {"https://me:pw@updates.parlune.app/m.json", false},
      {"https://updates.parlune.app:443/m.json", false},
      {"https://updates.parlune.app/m.json?x=1", false},
      {"https://updates.parlune.app/m.json#top", false},
      {"https://updates.parlune.app/m.JSON", false},
      {"https://updates.parlune.app/m.json/", false},
      {"not a url", false},
      {42, false},
      {true, false},
      {Json::array({"https://updates.parlune.app/m.json"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appUpdateManifestURL(c.value).has_value(), c.usable) << c.value.dump();
  }
  EXPECT_FALSE(appUpdateManifestURL(std::nullopt));
  EXPECT_EQ(appUpdateManifestURL(Json("https://updates.parlune.app/m.json"))->string(),
            "https://updates.parlune.app/m.json");
}

TEST(ParseAppUpdateManifest, ReadsBuildUrlAndVersion) {
  // The extra member "x" is ignored, so a manifest may gain fields without becoming unreadable
  // here.
  auto m = parse(R"({"build": 42, "url": "https://updates.parlune.app/r/Parlune.zip", "version": "1.4", "x": 1})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->build, 42);
  EXPECT_EQ(m->version, "1.4");
  EXPECT_EQ(m->download.string(), "https://updates.parlune.app/r/Parlune.zip");
}

// What counts is the value, not the spelling: "4.2e1" is 42 and accepted, "42.5" is not whole and
// refused. The largest accepted build is 9223372036854775807, the top of a signed 64-bit integer;
// a detour through double would round it up by one, out of range.
TEST(ParseAppUpdateManifest, BuildMustBeAnExactPositiveInteger) {
  struct Case {
    // Raw JSON text, pasted into the body below. Building the document from C++ values would lose
    // spellings such as "42.0" against "4.2e1".
    std::string build;
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {
      {"42", 42},
      {"42.0", 42},
      {"4.2e1", 42},
      {"9223372036854775807", 9223372036854775807},
      {"1", 1},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"42.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"\"42\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse(R"({"url": "https://updates.parlune.app/a.zip", "build": )" + c.build + "}");
    // A refused manifest becomes nullopt, so one comparison covers both refusal and a wrongly read
    // number.
    EXPECT_EQ(m ? std::optional<std::int64_t>(m->build) : std::nullopt, c.read) << c.build;
  }
}

// The host is compared without regard to case, but the path must end in lower-case ".zip". Unlike
// the manifest's own address, the archive may carry a query. A relative address is refused, not
// resolved against the manifest.
TEST(ParseAppUpdateManifest, ArchiveMustBeHttpsOnTheManifestHostWithoutCredentialsOrPort) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://updates.parlune.app/a.zip", true},
      {"https://UPDATES.Parlune.App/a.zip", true},
      {"https://updates.parlune.app/a.zip?sig=1", true},
      {"http://updates.parlune.app/a.zip", false},
      {"https://other.parlune.app/a.zip", false},
      {"https://updates.parlune.app:443/a.zip", false},
      {"https://me@updates.parlune.app/a.zip", false},
      {"https://me:pw@updates.parlune.app/a.zip", false},
      {"https://updates.parlune.app/a.ZIP", false},
      {"https://updates.parlune.app/a.zip/", false},
      {"/relative/a.zip", false},
  };
  for (const auto& c : cases) {
    Json doc = {{"build", 7}, {"url", c.url}};
    EXPECT_EQ(parse(doc.dump()).has_value(), c.accepted) << c.url;
  }
  Json notString = {{"build", 7}, {"url", 5}};
  EXPECT_FALSE(parse(notString.dump()));
  Json missing = {{"build", 7}};
  EXPECT_FALSE(parse(missing.dump()));
}

TEST(ParseAppUpdateManifest, RefusesAnythingOver4096BytesAndNonObjects) {
  std::string body = R"({"build": 7, "url": "https://updates.parlune.app/a.zip", "pad": ")";
  // The 2 leaves room for the closing quote and brace, which brings the body to exactly 4096
  // bytes. Below, subtracting 1 adds one more "x" and gives 4097. Both are valid JSON, so only the
  // size can decide.
  std::string exact = body + std::string(4096 - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_TRUE(parse(exact));
  std::string over = body + std::string(4096 - body.size() - 1, 'x') + "\"}";
  ASSERT_EQ(over.size(), 4097u);
  EXPECT_FALSE(parse(over));
  // An array around a good manifest, then a missing closing brace, then an empty body: each is
  // refused as a whole.
  EXPECT_FALSE(parse(R"([{"build": 7, "url": "https://updates.parlune.app/a.zip"}])"));
  EXPECT_FALSE(parse(R"({"build": 7, "url": "https://updates.parlune.app/a.zip")"));
  EXPECT_FALSE(parse(""));
  // The byte 0xff cannot occur in UTF-8. It sits in an unrelated member, yet the whole manifest is
  // refused.
  EXPECT_FALSE(parse("{\"build\": 7, \"url\": \"https://updates.parlune.app/a.zip\", \"v\": \"\xff\"}"));
}

TEST(ParseAppUpdateManifest, VersionIsCutTo32CharactersAndDefaultsToEmpty) {
  // The result is dereferenced unchecked, so the rest of the document has to stay valid for any
  // version passed in.
  auto with = [](const Json& version) {
    Json doc = {{"build", 7}, {"url", "https://updates.parlune.app/a.zip"}, {"version", version}};
    return parse(doc.dump())->version;
  };
  EXPECT_EQ(with(std::string(40, 'v')), std::string(32, 'v'));
  // Blanks are kept: the version is cut but not trimmed, unlike the build of the running app.
  EXPECT_EQ(with(" 1.4 "), " 1.4 ");
  // A version that is not a string counts as absent and does not make the manifest unusable.
  EXPECT_EQ(with(3), "");
  // Cut by characters, never inside one.
  EXPECT_EQ(with(std::string(31, 'v') + "\u00e9\u00e9"), std::string(31, 'v') + "\u00e9");
  EXPECT_EQ(parse(R"({"build": 7, "url": "https://updates.parlune.app/a.zip"})")->version, "");
}

// White space around the running build is trimmed, so " 42 " equals 42 and is not older. A missing
// build or one that cannot be read, such as "1.2" or "4 2", makes the release count as newer. So
// does a value too large for 64 bits, although as a number it would be greater than 42.
TEST(AppUpdateNewer, ComparesTheTrimmedDecimalBuild) {
  struct Case {
    std::optional<std::string> current;
    std::int64_t manifest;
    bool newer;
  };
  const Case cases[] = {
      {"41", 42, true},        {" 42 ", 42, false},
      {"43", 42, false},       {"1.2", 42, true},
      {std::nullopt, 1, true}, {"", 1, true},
      {"+41", 42, true},       {"-5", 1, true},
      {"4 2", 42, true},       {"99999999999999999999", 42, true},
      {"\t42\n", 42, false},   {"9223372036854775807", 9223372036854775807, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appUpdateNewer(c.current, release(c.manifest)), c.newer) << c.current.value_or("<none>");
  }
}

// The arguments are the offered build, the build put off with Later, and whether the user asked
// for the check. Build 42 stays quiet after Later on 42, but 43 asks again, and so does 42 when
// checked by hand.
TEST(AppUpdateAsks, LaterSilencesOnlyThatBuildForAutomaticChecks) {
  EXPECT_FALSE(appUpdateAsks(42, 42, false));
  EXPECT_TRUE(appUpdateAsks(43, 42, false));
  EXPECT_TRUE(appUpdateAsks(42, 42, true));
  // Zero can stand for nothing put off, since a parsed manifest has a build of at least 1.
  EXPECT_TRUE(appUpdateAsks(42, 0, false));
}

// The build is left out when the version's last component already says it: "2.0.17" with "17"
// stays as it is, while "0.1.0" with "1" becomes "0.1.0 (1)". In "1." the last component is empty,
// so build "1" is still added. Both parts are trimmed before they are compared.
TEST(AppVersionLine, JoinsShortVersionAndBuild) {
  struct Case {
    std::optional<std::string> shortVersion, build;
    std::string line;
  };
  const Case cases[] = {
      {"1.4", "7", "1.4 (7)"},     {"1.4", " 7 ", "1.4 (7)"},
      {"2.0.17", "17", "2.0.17"},  {"0.1.0", "1", "0.1.0 (1)"},
      {"1.4", "", "1.4"},          {"1.4", std::nullopt, "1.4"},
      {"", "17", "build 17"},      {std::nullopt, "17", "build 17"},
      {"", "", "unknown version"}, {std::nullopt, std::nullopt, "unknown version"},
      {"17", "17", "17"},          {"1.", "", "1."},
      {"1.", "1", "1. (1)"},       {" 1.4 ", "4", "1.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appVersionLine(c.shortVersion, c.build), c.line)
        << c.shortVersion.value_or("<none>") << " / " << c.build.value_or("<none>");
  }
}

TEST(AppUpdateMenuTitle, NamesTheReleaseVersionLine) {
  EXPECT_EQ(appUpdateMenuTitle(release(7, "1.4")), "Update available: 1.4 (7)\u2026");
  EXPECT_EQ(appUpdateMenuTitle(release(17, "2.0.17")), "Update available: 2.0.17\u2026");
  // Without a version the title falls back to the build alone, in the same words as the version
  // line.
  EXPECT_EQ(appUpdateMenuTitle(release(17, "")), "Update available: build 17\u2026");
}

// The team must be exactly ten capital letters or digits. Nine, eleven, lower case, a blank or a
// hyphen give no requirement.
TEST(AppUpdateRequirement, NeedsATenCharacterTeam) {
  EXPECT_EQ(appUpdateRequirement(std::string("ABCDE12345")), "key id \"ABCDE12345\"");
  for (const char* bad : {"ABCDE1234", "ABCDE123456", "abcde12345", "ABCDE 1234", "ABCDE-1234", ""}) {
    EXPECT_FALSE(appUpdateRequirement(std::string(bad))) << bad;
  }
  EXPECT_FALSE(appUpdateRequirement(std::nullopt));
  // The two functions undo each other, so a team can be read back from the requirement made from
  // it.
  EXPECT_EQ(appUpdateRequirementTeam(*appUpdateRequirement(std::string("Z9Z9Z9Z9Z9"))), "Z9Z9Z9Z9Z9");
  // Reading back applies the same rule to the team, so a text of the right shape with a lower-case
  // team is refused.
  EXPECT_FALSE(appUpdateRequirementTeam("key id \"abcde12345\""));
  EXPECT_FALSE(appUpdateRequirementTeam("anything"));
}

// The team is judged before the location: without a team, even a read-only copy is reported as
// unsigned. Next the bundle must have a name before ".app", which "/opt/.app" lacks, and lie in a
// writable place. A trailing slash is accepted and kept in the plan.
TEST(AppUpdatePlan, FirstMatchingRuleWins) {
  const std::optional<std::string> team = "ABCDE12345";
  struct Case {
    std::string bundle;
    std::optional<std::string> team;
    // Nullopt means that it could not be found out; the last row treats this like a read-only
    // place.
    std::optional<bool> readOnly;
    AppUpdatePlan plan;
  };
  const std::string home = "/home/u/Applications/Parlune.app";
  const Case cases[] = {
      {home, team, false, AppUpdatePlan::install(home)},
      {home + "/", team, false, AppUpdatePlan::install(home + "/")},
      {home, std::nullopt, false, AppUpdatePlan::browser(AppUpdateProblem::unsigned_)},
      {home, "short", false, AppUpdatePlan::browser(AppUpdateProblem::unsigned_)},
      {home, std::nullopt, true, AppUpdatePlan::browser(AppUpdateProblem::unsigned_)},
      {"/usr/bin", team, false, AppUpdatePlan::browser(AppUpdateProblem::moveFirst)},
      {"/opt/Parlune.apps", team, false, AppUpdatePlan::browser(AppUpdateProblem::moveFirst)},
      {"/opt/.app", team, false, AppUpdatePlan::browser(AppUpdateProblem::moveFirst)},
      {home, team, true, AppUpdatePlan::browser(AppUpdateProblem::moveFirst)},
      {home, team, std::nullopt, AppUpdatePlan::browser(AppUpdateProblem::moveFirst)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appUpdatePlan(c.bundle, c.team, c.readOnly), c.plan) << c.bundle;
  }
}

TEST(AppUpdateAlert, TextsFollowThePlan) {
  const auto m = release(7, "1.4");
  auto install = appUpdateAlert("1.3 (6)", m, AppUpdatePlan::install("/a/Parlune.app"));
  // The extra parentheses are needed: the preprocessor would otherwise take the commas between the
  // braces as separators of macro arguments.
  EXPECT_EQ(install, (AppMoveAlert{"A new version of Parlune is ready",
                                   "You have 1.3 (6). Parlune 1.4 (7) will download and install, then reopen. "
                                   "You stay signed in.",
                                   "Update", "Later"}));
  // Both browser plans share the steps to follow by hand and differ only in the sentence giving
  // the reason.
  auto move = appUpdateAlert("1.3 (6)", m, AppUpdatePlan::browser(AppUpdateProblem::moveFirst));
  EXPECT_EQ(move.message,
            "You have 1.3 (6). Parlune 1.4 (7) is available. Parlune can update itself only from Applications. "
            "Download it, quit Parlune, then drag the new Parlune into Applications and choose Replace. "
            "You stay signed in.");
  EXPECT_EQ(move.confirm, "Download");
  auto unsignedCopy = appUpdateAlert("1.3 (6)", m, AppUpdatePlan::browser(AppUpdateProblem::unsigned_));
  EXPECT_EQ(unsignedCopy.message,
            "You have 1.3 (6). Parlune 1.4 (7) is available. This copy of Parlune can\u2019t update itself. "
            "Download it, quit Parlune, then drag the new Parlune into Applications and choose Replace. "
            "You stay signed in.");
  EXPECT_EQ(unsignedCopy.title, "A new version of Parlune is ready");
  EXPECT_EQ(unsignedCopy.cancel, "Later");
}

// The order is: exactly one app with the right name, then the bundle id, then the build, then the
// signature. The last row has a foreign id and a bad signature and reports the id.
TEST(AppUpdateCheck, FirstFailureWins) {
  // Passes all the checks, so a row that changes one fact shows the effect of that fact alone.
  const AppUpdateFacts good{{"Parlune.app"}, "app.parlune.desktop", "42", true};
  struct Case {
    AppUpdateFacts facts;
    std::optional<std::string> runningID;
    std::optional<AppUpdateProblem> problem;
  };
  // Works on a copy, so the changes of one row do not leak into the next.
  auto with = [&](auto change) {
    AppUpdateFacts f = good;
    change(f);
    return f;
  };
  const std::string id = "app.parlune.desktop";
  const Case cases[] = {
      {good, id, std::nullopt},
      {with([](auto& f) { f.build = " 42\n"; }), id, std::nullopt},
      {with([](auto& f) {
         // The right app is among the two, but its presence is not enough; the name is also
         // compared with case, as the next row shows.
         f.apps = {"Other.app", "Parlune.app"};
       }),
       id, AppUpdateProblem::notOneApp},
      {with([](auto& f) { f.apps = {"parlune.app"}; }), id, AppUpdateProblem::notOneApp},
      {with([](auto& f) { f.apps = {}; }), id, AppUpdateProblem::notOneApp},
      {with([](auto& f) { f.bundleID = "app.other"; }), id, AppUpdateProblem::otherApp},
      {with([](auto& f) { f.bundleID.reset(); }), id, AppUpdateProblem::otherApp},
      {good, std::nullopt, AppUpdateProblem::otherApp},
      {with([](auto& f) { f.build = "43"; }), id, AppUpdateProblem::otherBuild},
      {with([](auto& f) { f.build.reset(); }), id, AppUpdateProblem::otherBuild},
      {with([](auto& f) { f.build = "042"; }), id, AppUpdateProblem::otherBuild},
      {with([](auto& f) { f.signed_ = false; }), id, AppUpdateProblem::signature},
      {with([](auto& f) { f.signed_.reset(); }), id, AppUpdateProblem::signature},
      {with([](auto& f) {
         f.bundleID = "app.other";
         f.signed_ = false;
       }),
       id, AppUpdateProblem::otherApp},
  };
  for (const auto& c : cases) {
    // The build is compared as trimmed text with 42: " 42\n" passes and "042" does not, though
    // both read as the same number. An id or signature result that is missing counts as a failed
    // check.
    EXPECT_EQ(appUpdateCheck(c.facts, c.runningID, 42), c.problem);
  }
}

// The arguments of downloading are the bytes received and the total. A total of 0 or less is
// unknown and gives neither a percentage nor a fraction. Percentages are rounded down, so 999 of
// 1000 shows 99% and 100% appears only at the end. Values outside the range are held to 0 and 1.
// In the row with 9000000000000000000 bytes, multiplying by 100 first would overflow 64 bits; the
// right answer is 98%.
TEST(AppUpdatePhase, LinesAndFractions) {
  struct Case {
    AppUpdatePhase phase;
    std::string line;
    std::optional<double> fraction;
  };
  const Case cases[] = {
      {AppUpdatePhase::downloading(0, -1), "Downloading Parlune 1.4 (7)\u2026", std::nullopt},
      {AppUpdatePhase::downloading(500, 0), "Downloading Parlune 1.4 (7)\u2026", std::nullopt},
      {AppUpdatePhase::downloading(0, 1000), "Downloading Parlune 1.4 (7)\u2026 0%", 0.0},
      {AppUpdatePhase::downloading(999, 1000), "Downloading Parlune 1.4 (7)\u2026 99%", 0.999},
      {AppUpdatePhase::downloading(1000, 1000), "Downloading Parlune 1.4 (7)\u2026 100%", 1.0},
      {AppUpdatePhase::downloading(1500, 1000), "Downloading Parlune 1.4 (7)\u2026 100%", 1.0},
      {AppUpdatePhase::downloading(-5, 1000), "Downloading Parlune 1.4 (7)\u2026 0%", 0.0},
      {AppUpdatePhase::downloading(9000000000000000000, 9100000000000000000), "Downloading Parlune 1.4 (7)\u2026 98%",
       9000000000000000000.0 / 9100000000000000000.0},
      {AppUpdatePhase::waiting(), "Parlune will update when your recording ends.", 1.0},
      {AppUpdatePhase::installing(), "Installing\u2026", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appUpdatePhaseLine("1.4 (7)", c.phase), c.line);
    // Must stop the test on a mismatch, because the fraction is dereferenced below.
    ASSERT_EQ(appUpdateFraction(c.phase).has_value(), c.fraction.has_value()) << c.line;
    if (c.fraction) {
      EXPECT_DOUBLE_EQ(*appUpdateFraction(c.phase), *c.fraction) << c.line;
    }
  }
}

// The title groups the problems: the three ways of holding the wrong app share one title, which
// names the expected version. A failed download is the one row that does not open the browser and
// asks the user to try again.
TEST(AppUpdateNotice, EachProblemSaysWhatHappened) {
  const std::string inBrowser = "Nothing changed. The download opens in your browser instead.";
  struct Case {
    AppUpdateProblem problem;
    std::string title;
    std::string message;
    bool opensBrowser;
  };
  const Case cases[] = {
      {AppUpdateProblem::unsigned_, "Parlune can\u2019t update itself here", inBrowser, true},
      {AppUpdateProblem::moveFirst, "Parlune can\u2019t update itself here", inBrowser, true},
      {AppUpdateProblem::download, "Couldn\u2019t download the update",
       "Nothing changed. Try again later from the Parlune menu.", false},
      {AppUpdateProblem::notOneApp, "The download wasn\u2019t Parlune 1.4 (7)", inBrowser, true},
      {AppUpdateProblem::otherApp, "The download wasn\u2019t Parlune 1.4 (7)", inBrowser, true},
      {AppUpdateProblem::otherBuild, "The download wasn\u2019t Parlune 1.4 (7)", inBrowser, true},
      {AppUpdateProblem::install, "Couldn\u2019t install the update", inBrowser, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appUpdateNotice(c.problem, "1.4 (7)"), (AppUpdateNotice{c.title, c.message, c.opensBrowser}))
        << appUpdateProblemName(c.problem);
  }
  // A download that failed its signature is never offered for installing by
  // hand, and the notice does not promise the browser.
  auto signature = appUpdateNotice(AppUpdateProblem::signature, "1.4 (7)");
  EXPECT_EQ(signature.title, "The download\u2019s signature didn\u2019t check out");
  EXPECT_FALSE(signature.opensBrowser);
  // The text must agree with opensBrowser being false, so the word itself may not appear in it.
  EXPECT_EQ(signature.message.find("browser"), std::string::npos);
  // A copy that could not be restored is never reported as "Nothing changed".
  EXPECT_EQ(appUpdateRestoreFailedNotice("1.4 (7)").message.find("Nothing changed"), std::string::npos);
}

}  // namespace
}  // namespace parlune
