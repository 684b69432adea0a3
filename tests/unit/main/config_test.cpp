/*
 * Checks how the app settles which service it talks to, and what the microphone probe prints. A
 * setting, taken from the environment before the bundle, becomes a DesktopService: its presence
 * turns on account mode, and its text decides whether there is a usable origin. That origin then
 * governs which URLs belong to the service, whether this is a local test build and whether a
 * captcha origin is accepted. The probe tests feed a simulated process list and compare exit code
 * and exact output.
 */
#include "main/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "main/probe.h"
#include "platform/sim/sim_audio_processes.h"

namespace parlune {
namespace {

struct OriginCase {
  const char* setting;
  bool accepted;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class AccountOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AccountOrigin, IsJudgedAlone) {
  DesktopService s(std::string(GetParam().setting));
  // Account mode holds for refused settings too, so a bad value leaves the service without an
  // origin and does not fall back to the local workspace.
  EXPECT_TRUE(s.accountMode);
  EXPECT_EQ(s.origin.has_value(), GetParam().accepted) << GetParam().setting;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AccountOrigin,
    ::testing::Values(
        OriginCase{"https://parlune.example/", true}, OriginCase{"https://parlune.example", true},
        OriginCase{"https://parlune.example:8443", true}, OriginCase{"https://parlune.example/app", false},
        OriginCase{"https://parlune.example/?x=1", false}, OriginCase{"https://parlune.example/#f", false},
        OriginCase{"https://user@parlune.example/", false}, OriginCase{"https://user:pw@parlune.example/", false},
        OriginCase{"http://parlune.example/", false}, OriginCase{"http://localhost:9000", false},
        OriginCase{"http://127.0.0.1:8765", false}, OriginCase{"http://127.0.0.1:8765/", false},
        OriginCase{"http://127.0.0.1:9000", true}, OriginCase{"http://127.0.0.1", true},
        OriginCase{"ftp://parlune.example", false}, OriginCase{"", false}, OriginCase{"not a url", false},
        OriginCase{"https://", false}, OriginCase{"https:///path", false}));

TEST(DesktopService, KeepsTheAcceptedOriginUnchanged) {
  DesktopService s(std::string("https://parlune.example/"));
  ASSERT_TRUE(s.origin);
  EXPECT_EQ(s.origin->string(), "https://parlune.example/");
}

TEST(DesktopService, NoSettingMeansTheLocalWorkspace) {
  DesktopService s(std::nullopt);
  EXPECT_FALSE(s.accountMode);
  ASSERT_TRUE(s.origin);
  EXPECT_EQ(s.origin->string(), "http://127.0.0.1:8765");
}

TEST(DesktopService, ContainsComparesSchemeHostAndPortExactly) {
  DesktopService s(std::string("https://parlune.example"));
  // The comparison does not normalise: an explicit :443 or a host in capitals falls outside,
  // although both would reach the same server. User info also puts a URL outside.
  struct Case {
    const char* url;
    bool contained;
  } cases[] = {
      {"https://parlune.example/app?x=1#y", true}, {"https://parlune.example", true},
      {"https://parlune.example:443/app", false},  {"http://parlune.example/app", false},
      {"https://PARLUNE.example/app", false},      {"https://parlune.example.evil/app", false},
      {"https://u@parlune.example/app", false},    {"https://u:p@parlune.example/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s.contains(Url::parse(c.url)), c.contained) << c.url;
  EXPECT_FALSE(s.contains(std::nullopt));
}

TEST(DesktopService, UnusableOriginContainsNothing) {
  // The path makes this setting unusable, so even the identical URL is not contained.
  DesktopService s(std::string("https://parlune.example/app"));
  EXPECT_FALSE(s.contains(Url::parse("https://parlune.example/app")));
  EXPECT_FALSE(s.isOrigin("https", "parlune.example", 0));
}

TEST(DesktopService, IsOriginUsesEffectivePorts) {
  DesktopService s(std::string("https://parlune.example"));
  // Port 0 means that no port was given and stands for the scheme's default, so 0 and 443 match
  // here while 8443 does not.
  EXPECT_TRUE(s.isOrigin("https", "parlune.example", 0));
  EXPECT_TRUE(s.isOrigin("https", "parlune.example", 443));
  EXPECT_FALSE(s.isOrigin("https", "parlune.example", 8443));
  EXPECT_FALSE(s.isOrigin("http", "parlune.example", 0));
  EXPECT_FALSE(s.isOrigin("https", "Parlune.example", 0));
  DesktopService local(std::string("http://127.0.0.1:9000"));
  EXPECT_TRUE(local.isOrigin("http", "127.0.0.1", 9000));
  // For http, 0 stands for 80, which is not 9000.
  EXPECT_FALSE(local.isOrigin("http", "127.0.0.1", 0));
}

TEST(Configuration, EnvironmentWinsEvenWhenEmpty) {
  MapEnvironment env;
  // Set but empty still counts as set, so it hides the good bundle value. The result is account
  // mode with no origin.
  env.set("BRASK_ACCOUNT_ORIGIN", "");
  JsonBundleInfo bundle(Json{{"ParluneAccountOrigin", "https://parlune.example"}});
  auto c = resolveConfiguration(env, bundle);
  EXPECT_TRUE(c.service.accountMode);
  EXPECT_FALSE(c.service.origin);
  EXPECT_EQ(c.origin, placeholderOrigin());
  ASSERT_TRUE(c.origin.host());
  // The .invalid top-level domain is reserved and never resolves, so a request to the placeholder
  // reaches no server.
  EXPECT_TRUE(c.origin.host()->ends_with(".invalid"));
}

TEST(Configuration, BundleValueOfWrongTypeCountsAsAbsent) {
  MapEnvironment env;
  // The number 42 is read as no setting, which leads to the local workspace and not to a refused
  // account origin.
  JsonBundleInfo bundle(Json{{"CFBundleIdentifier", "app.parlune.desktop"}, {"ParluneAccountOrigin", 42}});
  auto c = resolveConfiguration(env, bundle);
  EXPECT_FALSE(c.service.accountMode);
  EXPECT_EQ(c.origin.string(), "http://127.0.0.1:8765");
}

TEST(Configuration, LocalTestBuild) {
  // The flag needs an identifier with the .localkit suffix, an account setting and a plain http
  // loopback origin. The cases below take away one of these at a time.
  JsonBundleInfo local(
      Json{{"CFBundleIdentifier", "app.parlune.desktop.localkit"}, {"ParluneAccountOrigin", "http://127.0.0.1:9000"}});
  EXPECT_TRUE(resolveConfiguration(MapEnvironment(), local).localTestBuild);
  JsonBundleInfo noOrigin(Json{{"CFBundleIdentifier", "app.parlune.desktop.localkit"}});
  EXPECT_FALSE(resolveConfiguration(MapEnvironment(), noOrigin).localTestBuild);
  EXPECT_FALSE(isLocalTestBuild(std::nullopt, true, Url::parse("http://127.0.0.1:9000")));
  EXPECT_FALSE(isLocalTestBuild(std::string("app.parlune.desktop"), true, Url::parse("http://127.0.0.1:9000")));
  EXPECT_FALSE(isLocalTestBuild(std::string("x.localkit"), true, Url::parse("https://127.0.0.1:9000")));
}

TEST(Configuration, CaptchaPolicy) {
  // A captcha origin must be written bare: a trailing slash or an explicit :443 refuses it. It
  // also needs a service in account mode, and the service's own host is refused even when spelled
  // in capitals.
  auto service = DesktopService(std::string("https://parlune.example"));
  EXPECT_TRUE(DesktopCaptchaPolicy::make(std::string("https://captcha.example"), service));
  EXPECT_FALSE(DesktopCaptchaPolicy::make(std::string("https://PARLUNE.example"), service));
  EXPECT_FALSE(DesktopCaptchaPolicy::make(std::string("https://captcha.example/"), service));
  EXPECT_FALSE(DesktopCaptchaPolicy::make(std::string("https://captcha.example:443"), service));
  EXPECT_FALSE(DesktopCaptchaPolicy::make(std::string("https://captcha.example"), DesktopService(std::nullopt)));
  EXPECT_FALSE(DesktopCaptchaPolicy::make(std::nullopt, service));
}

TEST(Probe, PrintsCountsAndUnreadableLine) {
  SimAudioProcessList list;
  list.facts = {SimAudioProcessList::process("us.zoom.xos", true, false),
                SimAudioProcessList::process("com.microsoft.teams2", true, true),
                SimAudioProcessList::process("com.spotify.client", false, true)};
  std::ostringstream out;
  EXPECT_EQ(runProbe(list, out), 0);
  EXPECT_EQ(out.str(), "Microphone activity API available; 2 active input process(es).\n");

  AudioProcessFacts unknown = SimAudioProcessList::process("us.zoom.xos", false, true);
  // With input unread and output off, nothing settles whether this app is active, so it is
  // expected in both the activity and the microphone figures.
  unknown.input = AudioRead<bool>::failed();
  unknown.output = AudioRead<bool>::value(false);
  AudioProcessFacts unnamed = SimAudioProcessList::process("", true, false);
  // With neither bundle name available the process cannot be counted as an app, so the output
  // mentions it only as unnamed.
  unnamed.runningBundle.reset();
  unnamed.audioBundle = AudioRead<std::string>::failed();
  list.facts = {unknown, unnamed};
  // Empties the stream, so the next comparison sees the second run alone.
  out.str("");
  EXPECT_EQ(runProbe(list, out), 0);
  EXPECT_EQ(out.str(),
            "Microphone activity API available; 0 active input process(es).\n"
            "Unreadable audio processes: 1 app(s) of unknown activity, 1 of unknown microphone use, and at least "
            "one unnamed process.\n");
}

TEST(Probe, UnreadableListExitsOne) {
  SimAudioProcessList list;
  // A failure to read the whole list gives exit code 1, unlike unreadable single processes, which
  // still end in 0. The error's number is not printed.
  list.error = MicrophoneActivityError{2};
  std::ostringstream out;
  EXPECT_EQ(runProbe(list, out), 1);
  EXPECT_EQ(out.str(), "Microphone activity API unavailable.\n");
}

}  // namespace
}  // namespace parlune
