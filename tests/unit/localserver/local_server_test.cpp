/*
 * Checks how the desktop app prepares to start its local server and open it with a launch secret.
 * The workspace folder from the bundle yields the command and the log path, while the secret goes
 * from path to file text to trimmed value and ends in the fragment of the app URL. A separate
 * check decides whether the address may be trusted, using the owner of the listening port for a
 * loopback address. File and port questions go to a fake that also records what it was asked.
 */
#include "localserver/local_server.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Refuses by default: contents is empty and ours is false, so a test must opt in to success. The
// last path and port asked for are kept for checking.
class FakeFiles : public PrivateFiles {
 public:
  std::optional<std::string> readOwnerOnlyFile(const std::string& path) override {
    asked = path;
    return contents;
  }
  bool loopbackListenerIsOurs(int port) override {
    askedPort = port;
    return ours;
  }
  std::map<std::string, std::string> environment() override { return {}; }
  std::optional<std::string> contents;
  std::string asked;
  int askedPort = 0;
  bool ours = false;
};

TEST(LocalServer, LaunchFollowsTheWorkspaceFolder) {
  JsonBundleInfo bundle(Json{{"ParluneWorkspace", "/home/u/workspace"}});
  // The caller's PATH is replaced by the fixed one, while BRASK_DATA_DIR passes through.
  auto launch = localServerLaunch(false, bundle, {{"PATH", "/somewhere"}, {"BRASK_DATA_DIR", "/d"}});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->executable, "/home/u/workspace/.venv/bin/python");
  EXPECT_EQ(launch->arguments, (std::vector<std::string>{"-m", "scripts.serve"}));
  EXPECT_EQ(launch->workingFolder, "/home/u/workspace");
  EXPECT_EQ(launch->environment.at("PATH"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(launch->environment.at("BRASK_DATA_DIR"), "/d");
  EXPECT_EQ(launch->logFile, "/home/u/workspace/.data/desktop-server.log");

  EXPECT_EQ(localServerLaunch(false, bundle, {})->environment.at("PATH"), serverPath);
  EXPECT_FALSE(localServerLaunch(true, bundle, {}));
  // A workspace value that is not a string counts as no workspace, so there is nothing to launch.
  EXPECT_FALSE(localServerLaunch(false, JsonBundleInfo(Json{{"ParluneWorkspace", 3}}), {}));
}

TEST(LocalServer, SecretPath) {
  JsonBundleInfo bundle(Json{{"ParluneWorkspace", "/w"}});
  MapEnvironment none;
  EXPECT_EQ(launchSecretPath(none, bundle), "/w/.data/launch-secret");
  MapEnvironment data;
  // The variable names the data folder itself, so no .data part is added: /data/dir gives
  // /data/dir/launch-secret, while workspace /w gives /w/.data/launch-secret.
  data.set("BRASK_DATA_DIR", "/data/dir");
  EXPECT_EQ(launchSecretPath(data, bundle), "/data/dir/launch-secret");
  EXPECT_EQ(launchSecretPath(data, JsonBundleInfo()), "/data/dir/launch-secret");
  EXPECT_FALSE(launchSecretPath(none, JsonBundleInfo(Json{{"ParluneWorkspace", false}})));
}

TEST(LocalServer, SecretText) {
  // Only the ends are trimmed, including Unicode spaces such as U+00A0, so "abc def" keeps its
  // inner space. Blank text and bytes that are not UTF-8 give no secret.
  struct {
    std::string text;
    std::optional<std::string> secret;
  } cases[] = {
      {"abc\n", "abc"},   {"  abc def \r\n", "abc def"}, {" \n\t ", std::nullopt},
      {"", std::nullopt}, {"\xff\xfe", std::nullopt},    {"\u00a0s\u00e9cret\u2003", "s\u00e9cret"},
  };
  for (const auto& c : cases) EXPECT_EQ(launchSecretFromText(c.text), c.secret) << c.text;
}

TEST(LocalServer, SecretIsReadAfreshThroughTheCheckedReader) {
  FakeFiles files;
  MapEnvironment env;
  env.set("BRASK_DATA_DIR", "/d");
  files.contents = "s1\n";
  EXPECT_EQ(parluneLaunchSecret(env, JsonBundleInfo(), files), "s1");
  EXPECT_EQ(files.asked, "/d/launch-secret");
  files.contents = std::nullopt;  // wrong mode, missing, a link: the reader refuses
  EXPECT_FALSE(parluneLaunchSecret(env, JsonBundleInfo(), files));
}

TEST(LocalServer, LaunchURL) {
  auto origin = *Url::parse("http://127.0.0.1:8765");
  EXPECT_EQ(parluneLaunchURL(origin, "AbC-_9")->string(), "http://127.0.0.1:8765/app#parlune-launch=AbC-_9");
  // A space, #, % and the quote are escaped, but / ? and = may stand in a fragment as they are.
  EXPECT_EQ(parluneLaunchURL(origin, "a b#%\"")->string(), "http://127.0.0.1:8765/app#parlune-launch=a%20b%23%25%22");
  EXPECT_EQ(parluneLaunchURL(origin, "x/y?z=1")->fragment(), "parlune-launch=x/y?z=1");
}

TEST(LocalServer, ListeningSocketOwner) {
  // Laid out like Linux's /proc/net/tcp: ports are hexadecimal, so 2231 is 8753 and 223D is 8765,
  // and state 0A means listening. The malformed last row must not spoil the others.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2231 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:223D 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
      "   3: garbage line\n";
  EXPECT_EQ(listeningSocketOwner(table, 8753), 1000u);
  EXPECT_FALSE(listeningSocketOwner(table, 8765));   // only an established connection there
  // Owner 0 is a real answer, distinct from an empty optional.
  EXPECT_EQ(listeningSocketOwner(table, 8080), 0u);  // listening on every address counts
  EXPECT_FALSE(listeningSocketOwner("", 8765));
}

TEST(LocalServer, SecretGoesOnlyToOurOwnListener) {
  FakeFiles files;
  EXPECT_FALSE(mayTrustLocalServer(*Url::parse("http://127.0.0.1:8765"), files));
  EXPECT_EQ(files.askedPort, 8765);
  files.ours = true;
  EXPECT_TRUE(mayTrustLocalServer(*Url::parse("http://127.0.0.1:8765"), files));
  files.ours = false;
  // The listener answer is false again, yet the https address passes: that answer matters for the
  // loopback address only.
  EXPECT_TRUE(mayTrustLocalServer(*Url::parse("https://parlune.example"), files));
}

}  // namespace
}  // namespace parlune
