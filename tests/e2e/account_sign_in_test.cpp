// The system-browser sign-in end to end: the application in account mode
// against the local account service, a stand-in default browser registered
// in the test's own XDG folders, and the application's callback scheme entry
// registered as the install step does. The page asks on "parluneOAuth"; the
// application fetches the settings and opens the authorize URL in the
// browser; the browser follows the redirect and hands the callback URI to the
// desktop, which starts a second copy that forwards it to the running one;
// the page gets {code} and nothing else. Each refusal answers with its text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_process_support.h"
#include "core/json.h"
#include "support/environment.h"
#include "support/stand_in_browser.h"

namespace parlune {
namespace {

using testing::AppSession;
using testsupport::StandInBrowser;
using testsupport::waitFor;

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class AccountSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) PARLUNE_ENVIRONMENT_MISSING("no display (run under scripts/headless.sh)");
    if (!std::filesystem::exists("/usr/bin/gio")) PARLUNE_ENVIRONMENT_MISSING("gio is not installed");
    // One copy of the application per session bus: the tests that start it
    // take turns, as the other application tests do.
    lock = std::make_unique<testing::WorkspacePortLock>();
    session = std::make_unique<AppSession>();
    browser = std::make_unique<StandInBrowser>(session->root + "/share", session->root + "/config",
                                               std::string(PARLUNE_SOURCE_DIR) + "/tests/support/stand_in_browser.py");
    browser->registerCallbackEntry(std::string(PARLUNE_SOURCE_DIR) + "/data/app.parlune.desktop.callback.desktop",
                                   PARLUNE_DESKTOP_BINARY);
    port = freePort();
  }
  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      int status = 0;
      waitpid(server, &status, 0);
    }
    session.reset();
    lock.reset();
  }

  void run(const std::string& plan, const std::map<std::string, std::string>& switches = {}) {
    std::map<std::string, std::string> env = session->environment();
    env["PARLUNE_ACCOUNT_PORT"] = std::to_string(port);
    env["PARLUNE_ACCOUNT_PLAN"] = plan;
    for (const auto& [name, value] : switches) env[name] = value;
    const std::string workspace = std::string(PARLUNE_SOURCE_DIR) + "/workspace";
    server = AppSession::spawn({"/usr/bin/python3", "-m", "scripts.account_serve"}, env,
                               session->root + "/account-server.log", workspace);
    ASSERT_TRUE(waitFor(
        [&] { return testing::fileText(session->root + "/account-server.log").find("serving") != std::string::npos; },
        20))
        << testing::fileText(session->root + "/account-server.log");
    std::map<std::string, std::string> appEnv = session->environment();
    appEnv["BRASK_ACCOUNT_ORIGIN"] = "http://127.0.0.1:" + std::to_string(port);
    session->app = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, appEnv, session->log);
    ASSERT_TRUE(waitFor([&] { return pageSaid("done") != nullptr; }, 60)) << "the page did not finish its attempts\n"
                                                                          << events().dump(1) << "\n"
                                                                          << session->appLog() << "\n"
                                                                          << browser->log();
  }

  Json events() const {
    Json all = Json::array();
    std::istringstream lines(testing::fileText(session->data + "/account-events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      if (auto value = parseJson(line)) all.push_back(*value);
    }
    return all;
  }
  // The page's record of one attempt (the last one under that name).
  std::unique_ptr<Json> pageSaid(const std::string& attempt) const {
    std::unique_ptr<Json> found;
    for (const Json& e : events()) {
      if (e.contains("page") && e["page"].value("attempt", "") == attempt && !e["page"].contains("exchanged"))
        found = std::make_unique<Json>(e["page"]);
    }
    return found;
  }
  bool serverSaw(const std::string& what, const std::string& asker = "") const {
    for (const Json& e : events()) {
      if (e.value("server", "") == what && (asker.empty() || e.value("asker", "") == asker)) return true;
    }
    return false;
  }
  std::string errorOf(const std::string& attempt) const {
    const auto said = pageSaid(attempt);
    return said && said->contains("error") ? (*said)["error"].get<std::string>() : "";
  }

  std::unique_ptr<testing::WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
  std::unique_ptr<StandInBrowser> browser;
  int port = 0;
  int server = -1;
};

TEST_F(AccountSignInTest, ASignInGoesThroughTheBrowserAndTheSchemeHandlerAndBringsTheCodeAlone) {
  run("sign-in");
  const auto said = pageSaid("sign-in");
  ASSERT_TRUE(said) << events().dump(1);
  EXPECT_EQ((*said)["ok"], true) << said->dump();
  EXPECT_EQ((*said)["keys"], Json::array({"code"}));
  // The browser opened the authorize URL, and its callback came back through the desktop.
  const std::string opened = browser->log();
  EXPECT_NE(opened.find("/auth/v1/authorize?provider=google"), std::string::npos) << opened;
  EXPECT_NE(opened.find("\"handOver\": \"app.parlune.desktop://oauth/callback?code="), std::string::npos) << opened;
  // The code is good for the session: the page signs in.
  EXPECT_TRUE(waitFor(
      [&] {
        for (const Json& e : events()) {
          if (e.contains("page") && e["page"].value("signedIn", false)) return true;
        }
        return false;
      },
      10))
      << events().dump(1);
  EXPECT_TRUE(serverSaw("session"));
}

TEST_F(AccountSignInTest, RequestsThePageMayNotMakeAreRefused) {
  run("extra-key,wrong-page,subframe,second-while-pending");
  EXPECT_EQ(errorOf("extra-key"), "Sign-in is unavailable in this window.");
  EXPECT_EQ(errorOf("wrong-page"), "Sign-in is unavailable in this window.");
  const auto frame = pageSaid("subframe");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["reached"], false) << "a frame got the sign-in channel";
  EXPECT_EQ(errorOf("second-while-pending"), "Sign-in is unavailable in this window.");
  // The first of the two goes on to the end.
  const auto first = pageSaid("first-of-two");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["keys"], Json::array({"code"})) << first->dump();
}

struct Refusal {
  const char* name;
  const char* variable;
  const char* value;
  const char* error;
};

class AccountSignInRefusal : public AccountSignInTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AccountSignInRefusal, EndsTheSignInWithItsText) {
  const Refusal& c = GetParam();
  run("sign-in", {{c.variable, c.value}});
  EXPECT_EQ(errorOf("sign-in"), c.error) << events().dump(1);
  if (std::string(c.value) == "redirect") {
    EXPECT_TRUE(serverSaw("config", "app"));
    EXPECT_FALSE(serverSaw("config-moved", "app")) << "the application followed the settings redirect";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SettingsAndCallbacks, AccountSignInRefusal,
    ::testing::Values(Refusal{"RedirectedSettings", "PARLUNE_ACCOUNT_SETTINGS", "redirect",
                              "The account service could not confirm sign-in settings. Try again."},
                      Refusal{"SettingsThatDoNotMatch", "PARLUNE_ACCOUNT_SETTINGS", "mismatch",
                              "Sign-in settings do not match this Parlune build. Update Parlune and try again."},
                      Refusal{"ACallbackWithTwoCodes", "PARLUNE_ACCOUNT_CALLBACK", "two-codes",
                              "Sign-in was canceled or could not be completed. Try again."}),
    [](const ::testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.name); });

}  // namespace
}  // namespace parlune
