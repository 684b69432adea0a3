#pragma once

// A controller on the simulated platform, launched with its page loaded, and
// small helpers to post page messages and read the trace.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "localserver/local_server.h"
#include "main/config.h"
#include "main/parlune_desktop.h"
#include "menubar/menu_model.h"
#include "platform/sim/sim_platform.h"

namespace parlune::testing {

inline constexpr const char* accountOrigin = "https://parlune.example";
inline constexpr const char* accountID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline constexpr const char* otherAccountID = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

class RecordingTest : public ::testing::Test {
 public:
  // Launches the controller and lets the first page load finish. In local
  // mode the local server answers its health check, hands out a session
  // token for the launch secret and answers status reads with `localStatus`.
  void launch(bool accountMode) {
    MapEnvironment configEnv;
    if (accountMode) configEnv.set(accountOriginVariable, accountOrigin);
    JsonBundleInfo bundle(Json{{"CFBundleIdentifier", "app.parlune.desktop"}});
    // The local server's secret file, owned by this user, and its listener.
    sim.environment.set("BRASK_DATA_DIR", "/data");
    setLaunchSecret("launch-secret-1");
    setListenerOurs(true);
    desktop = std::make_unique<ParluneDesktop>(sim.platform(), resolveConfiguration(configEnv, bundle));
    if (!accountMode) sim.http.responder = [this](const HttpRequest& request) { return localServer(request); };
    desktop->applicationDidFinishLaunching();
    sim.advance(0.5);
  }

  std::optional<HttpResponse> localServer(const HttpRequest& request) {
    requests.push_back(request);
    const std::string& path = request.url.path();
    if (path == "/api/health") return HttpResponse{200, R"({"status":"ok"})", {}};
    if (path == "/api/bootstrap") return HttpResponse{200, R"({"token":"T"})", {}};
    if (path == "/api/capture") return HttpResponse{200, localStatus.dump(), {}};
    return HttpResponse{200, "{}", {}};
  }

  // The local server's launch secret file: present with `secret`, or gone.
  void setLaunchSecret(const std::optional<std::string>& secret) {
    if (secret) {
      sim.privateFiles.files["/data/launch-secret"] = *secret;
    } else {
      sim.privateFiles.files.erase("/data/launch-secret");
    }
  }
  // Whether the listener on the local server's port belongs to this user.
  void setListenerOurs(bool ours) {
    if (ours) {
      sim.privateFiles.ourPorts.insert(localServerPort);
    } else {
      sim.privateFiles.ourPorts.erase(localServerPort);
    }
  }

  // Changes the recorder picture as a whole (what a run of reports and reads would leave).
  void changeCapture(const std::function<void(CaptureFields&)>& change) {
    CaptureFields picture = desktop->capture();
    change(picture);
    desktop->recorder().restore(std::move(picture));
  }

  std::string origin() const { return desktop->config.origin.string(); }
  Url pageURL(const std::string& path = "app") const { return desktop->config.origin.appendingPathComponent(path); }

  void post(const Json& body, bool mainFrame = true, std::optional<Url> frame = std::nullopt,
            WebViewID webView = mainWebViewID) {
    PageMessage message;
    message.channel = "parluneCapture";
    message.body = body;
    message.mainFrame = mainFrame;
    message.frameURL = frame ? frame : std::optional<Url>(pageURL());
    message.webView = webView;
    sim.web.postMessage(message);
  }

  // In account mode every message carries the account it was sent under.
  Json withAccount(Json body, std::int64_t revision = 1, const std::string& account = accountID) const {
    body["account"] = Json{{"revision", revision}, {"accountID", account}};
    return body;
  }

  // The page reports a ready account scope.
  void signIn(std::int64_t revision = 1, const std::string& account = accountID) {
    post(Json{{"account", Json{{"revision", revision}, {"ready", true}, {"accountID", account}}}});
  }

  // Every script the page was given since `from`.
  std::vector<std::string> scriptsSince(std::size_t from) const {
    return {sim.web.scripts.begin() + static_cast<std::ptrdiff_t>(from), sim.web.scripts.end()};
  }

  bool anyScriptContains(const std::string& text, std::size_t from = 0) const {
    for (const std::string& s : scriptsSince(from)) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // A command's row of the status menu as it stands now.
  std::optional<Json> lastMenuEntry(MenuBarCommand command) const {
    const std::string id(menuBarCommandName(command));
    for (const MenuEntry& e : sim.statusItem.entries) {
      if (e.id == id) return Json{{"title", e.title}, {"enabled", e.enabled}, {"visible", e.visible}};
    }
    return std::nullopt;
  }

  SimPlatform sim;
  Json localStatus = Json{{"state", "idle"}};
  std::vector<HttpRequest> requests;
  std::unique_ptr<ParluneDesktop> desktop;
};

}  // namespace parlune::testing
