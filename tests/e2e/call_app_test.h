#pragma once

// The fixture of the tests that run real calls against the application: the
// application in local mode with its bundled workspace, on a private X
// desktop and a private sound server whose fake microphone plays a tone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/real_call_support.h"
#include "support/environment.h"
#include "support/private_sound_server.h"

namespace parlune::testing {

template <class Base>
class CallAppTest : public Base {
 protected:
  // Everything before the launch: the programs it needs (and `tools`), a
  // sound server of `kind`, the desktop, the workspace port, a session with
  // the shortest countdown stored, and a tone of `frequency` Hz at
  // `amplitude` on the fake microphone. The caller returns when this skipped
  // or failed the test.
  void prepareCall(testsupport::SoundServerKind kind, double frequency, double amplitude,
                   const std::vector<std::string>& tools = {}) {
    if (!workspaceReady()) PARLUNE_ENVIRONMENT_MISSING("workspace environment missing (run scripts/setup.sh)");
    std::vector<std::string> needed{"Xvfb", "openbox", "parecord", "paplay"};
    needed.insert(needed.end(), tools.begin(), tools.end());
    for (const std::string& tool : needed) {
      if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        PARLUNE_ENVIRONMENT_MISSING(tool << " is not installed");
      }
    }
    server = std::make_unique<testsupport::PrivateSoundServer>(kind);
    if (const std::string problem = server->start(); !problem.empty()) {
      if (kind == testsupport::SoundServerKind::pipeWire || problem.find("not installed") != std::string::npos) {
        PARLUNE_ENVIRONMENT_MISSING(problem);
      }
      FAIL() << problem;
    }
    if (const std::string problem = desktop.start(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    lock = std::make_unique<WorkspacePortLock>();
    ASSERT_TRUE(waitFor([] { return !workspacePortTaken(); }, 60)) << "another process keeps the workspace port";
    session = std::make_unique<AppSession>();

    // The shortest countdown, stored before launch.
    session->storePreferences(R"({"meetingPromptSeconds": 10})");

    // A tone on the fake microphone for the whole test.
    const std::string tone = session->root + "/tone.raw";
    writeTone(tone, 120, frequency, amplitude);
    tonePlayer = server->spawn({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                                "--property=application.name=Tone", "--device=mic_feed", tone},
                               false);
    ASSERT_GT(tonePlayer, 0);
  }

  // Starts the application on the desktop and the sound server, with `extra`
  // in its environment; returns once its page is loaded and unlocked.
  void launchApp(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = session->environment();
    for (const auto& [name, value] : server->pulseEnvironment()) env[name] = value;
    env["DISPLAY"] = desktop.display();
    env.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : extra) env[name] = value;
    session->app = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, env, session->log);
    ASSERT_TRUE(waitFor([&] { return posted([](const Json& m) { return m.value("ready", false) == true; }); }, 60))
        << session->appLog();
  }

  void TearDown() override {
    if (::testing::Test::HasFailure() && session) {
      std::cerr << "--- application log\n" << session->appLog() << "--- page events\n" << session->pageEvents();
    }
    session.reset();  // the application and its server
    lock.reset();
    if (server) server->forgetInThisProcess();
    server.reset();  // the sound clients and the sound server
  }

  bool posted(const std::function<bool(const Json&)>& match) const { return pagePosted(session->data, match); }

  std::optional<PageRecord> firstEvent(const std::string& name) const {
    auto found = pageEventsNamed(session->data, name);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  std::unique_ptr<testsupport::PrivateSoundServer> server;
  CallDesktop desktop;
  std::unique_ptr<WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
  pid_t tonePlayer = -1;
};

}  // namespace parlune::testing
