// What the window lets in, end to end: the whole application in account mode
// on a private X display, against a stand-in account service whose page
// (tests/e2e/pages/navigation_probe.html) tries everything that could bring
// another site into the window: a frame of another origin, a move to another
// origin by script, clicked links (https in a new window, plain http, a mail
// link), pop-ups with an address (https and plain http) and without one (a
// caught tab that is given an address afterwards). A second server on another
// port (another origin) notes every connection and request. Only the page's
// image from that server may reach it; the page's own frame and a blob
// document it made load beside it; the https addresses go to a stand-in
// default browser, the mail link to a stand-in mail application (both
// registered in the test's own XDG folders), the caught tabs end, and the
// window stays on the service. A second page asks for the microphone and the
// camera on a private PipeWire server with a camera of its own: only the
// microphone, for the signed-in page's main frame, is granted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_process_support.h"
#include "core/json.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/private_sound_server.h"
#include "support/stand_in_browser.h"
#include "support/x_session.h"

namespace parlune {
namespace {

using testing::AppSession;
using testing::fileText;
using testsupport::Child;
using testsupport::PrivateSoundServer;
using testsupport::SoundServerKind;
using testsupport::StandInBrowser;
using testsupport::waitFor;
using testsupport::XSession;

bool onPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

class NavigationProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "gio", "python3"}) {
      if (!onPath(tool)) PARLUNE_ENVIRONMENT_MISSING(tool << " is not installed");
    }
    if (const std::string problem = x.start(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
    // One copy of the application per session bus: the tests that start it take turns.
    lock = std::make_unique<testing::WorkspacePortLock>();
    session = std::make_unique<AppSession>();
    session->display = x.display();
    browser = std::make_unique<StandInBrowser>(session->root + "/share", session->root + "/config",
                                               std::string(PARLUNE_SOURCE_DIR) + "/tests/support/stand_in_browser.py");
    records = session->root + "/probe.jsonl";
    stageFile = session->root + "/stage";
  }

  void TearDown() override {
    if (HasFailure() && session) {
      std::cerr << "--- servers\n"
                << fileText(records) << "--- stand-in browser\n"
                << browser->log() << "--- application\n"
                << session->appLog();
    }
    if (session) session->stopApp();
    servers.stop();
    session.reset();
    lock.reset();
    if (sound) sound->stop();
  }

  // The two servers with `page` as the service's page, then the application
  // against them, with `extra` in its environment.
  void start(const std::string& page, const std::map<std::string, std::string>& extra = {}) {
    const std::string script = std::string(PARLUNE_SOURCE_DIR) + "/tests/e2e/navigation_probe_server.py";
    const std::string pages = std::string(PARLUNE_SOURCE_DIR) + "/tests/e2e/pages";
    ASSERT_TRUE(servers.start({"python3", script, pages, records, stageFile, page},
                              {.pipeOutput = true, .outputFile = session->root + "/servers.log"}));
    const std::optional<std::string> line = testsupport::firstLine(servers.out(), 30);
    ASSERT_TRUE(line && line->rfind("serving ", 0) == 0) << fileText(session->root + "/servers.log");
    std::istringstream ports(line->substr(8));
    ports >> servicePort >> foreignPort;
    ASSERT_GT(servicePort, 0);
    ASSERT_GT(foreignPort, 0);
    std::map<std::string, std::string> env = session->environment();
    env["BRASK_ACCOUNT_ORIGIN"] = service();
    env.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : extra) env[name] = value;
    session->app = AppSession::spawn({PARLUNE_DESKTOP_BINARY}, env, session->log);
    ASSERT_GT(session->app, 0);
  }

  // Every record the servers wrote, in order.
  std::vector<Json> all() const {
    std::vector<Json> found;
    std::istringstream lines(fileText(records));
    for (std::string line; std::getline(lines, line);) {
      if (std::optional<Json> value = parseJson(line)) found.push_back(*value);
    }
    return found;
  }
  std::vector<Json> from(const std::string& server) const {
    std::vector<Json> found;
    for (const Json& r : all()) {
      if (r.value("server", "") == server) found.push_back(r);
    }
    return found;
  }
  // The page's reports that hold every entry of `like`.
  std::vector<Json> reports(const Json& like) const {
    std::vector<Json> found;
    for (const Json& r : all()) {
      if (!r.contains("page") || !r["page"].is_object()) continue;
      bool match = true;
      for (const auto& [key, value] : like.items()) match = match && r["page"].contains(key) && r["page"][key] == value;
      if (match) found.push_back(r["page"]);
    }
    return found;
  }
  bool reported(const Json& like) const { return !reports(like).empty(); }
  // The page's first report that has `key`.
  std::optional<Json> withKey(const std::string& key) const {
    for (const Json& r : reports(Json::object())) {
      if (r.contains(key)) return r;
    }
    return std::nullopt;
  }
  std::string service() const { return "http://127.0.0.1:" + std::to_string(servicePort); }

  // What the stand-in browser and mail application were asked to open.
  std::vector<std::string> opened(const std::string& mode) const {
    std::vector<std::string> found;
    for (const std::string& line : browser->records()) {
      const std::optional<Json> record = parseJson(line);
      if (record && record->value("mode", "") == mode && record->contains("open"))
        found.push_back((*record)["open"].get<std::string>());
    }
    return found;
  }
  std::string foreignTLS(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(foreignPort) + path;
  }

  // Clicks in the middle of the application's main window (its largest
  // visible window), within the screen (the private display's 1280x800).
  void clickWindow() const {
    std::istringstream ids(x.run({"xdotool", "search", "--onlyvisible", "--class", "parlune-desktop"}).value_or(""));
    long bestArea = 0;
    int clickX = 0;
    int clickY = 0;
    for (std::string id; ids >> id;) {
      std::map<std::string, int> g;
      std::istringstream shell(x.run({"xdotool", "getwindowgeometry", "--shell", id}).value_or(""));
      for (std::string line; std::getline(shell, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
      const int left = std::max(g["X"], 0), top = std::max(g["Y"], 0);
      const int right = std::min(g["X"] + g["WIDTH"], 1280), bottom = std::min(g["Y"] + g["HEIGHT"], 800);
      const long area = static_cast<long>(std::max(right - left, 0)) * std::max(bottom - top, 0);
      if (area > bestArea) {
        bestArea = area;
        clickX = (left + right) / 2;
        clickY = (top + bottom) / 2;
      }
    }
    if (bestArea == 0) return;
    // The pointer moves onto the spot from beside it: a move that changes
    // nothing keeps xdotool's --sync waiting.
    x.run({"xdotool", "mousemove", "--sync", std::to_string(clickX + 5), std::to_string(clickY + 5)});
    x.run({"xdotool", "mousemove", "--sync", std::to_string(clickX), std::to_string(clickY), "click", "1"});
  }

  // Arms one stage of the page and clicks until the page took the click
  // (later clicks do nothing until the next stage is armed).
  ::testing::AssertionResult clickStage(const std::string& stage) {
    {
      std::ofstream out(stageFile + ".new", std::ios::trunc);
      out << stage;
    }
    std::filesystem::rename(stageFile + ".new", stageFile);
    if (!waitFor([&] { return reported({{"stage", stage}, {"armed", true}}); }, 30)) {
      return ::testing::AssertionFailure() << "the page did not arm " << stage;
    }
    const bool clicked = waitFor(
        [&] {
          clickWindow();
          return waitFor([&] { return reported({{"stage", stage}, {"clicked", true}}); }, 3);
        },
        60);
    if (!clicked) return ::testing::AssertionFailure() << "the page never took the click of " << stage;
    return ::testing::AssertionSuccess();
  }

  XSession x;
  std::unique_ptr<testing::WorkspacePortLock> lock;
  std::unique_ptr<AppSession> session;
  std::unique_ptr<StandInBrowser> browser;
  std::unique_ptr<PrivateSoundServer> sound;
  Child servers;
  std::string records;
  std::string stageFile;
  int servicePort = 0;
  int foreignPort = 0;
};

TEST_F(NavigationProbeTest, NothingButTheServiceLoadsInTheWindowAndLinksLeaveForTheirApplications) {
  start("navigation_probe.html");
  // The page came up, tried the foreign frame and the move away, and stayed.
  ASSERT_TRUE(waitFor([&] { return withKey("stillHere").has_value(); }, 90)) << "the page did not come up";
  EXPECT_EQ((*withKey("stillHere"))["stillHere"], service() + "/app") << "a move to another origin left the service";
  ASSERT_TRUE(withKey("loaded"));
  EXPECT_EQ((*withKey("loaded"))["pixel"], 1) << "the page's image from the other server did not load";
  EXPECT_EQ((*withKey("loaded"))["blob"], "made by the page") << "the page's own blob document did not load";

  // Each stage that must lead nowhere comes before one that waits for an
  // application to be asked, so a wrong opening would have arrived by the end.
  ASSERT_TRUE(clickStage("link-http"));  // a clicked http link: stopped
  ASSERT_TRUE(clickStage("link"));       // a clicked https link, target=_blank: the browser
  EXPECT_TRUE(waitFor([&] { return opened("browser").size() >= 1; }, 30)) << "the https link did not reach the browser";
  ASSERT_TRUE(clickStage("mail"));
  EXPECT_TRUE(waitFor([&] { return !opened("mail").empty(); }, 30))
      << "the mail link did not reach the mail application";
  ASSERT_TRUE(clickStage("popup-http"));  // window.open of a plain http address: nothing
  ASSERT_TRUE(waitFor([&] { return reported({{"stage", "popup-http"}, {"popup", false}}); }, 10));
  ASSERT_TRUE(clickStage("popup-https"));  // window.open of an https address: the browser, no window
  EXPECT_TRUE(waitFor([&] { return opened("browser").size() >= 2; }, 30))
      << "the https pop-up did not reach the browser";
  EXPECT_TRUE(reported({{"stage", "popup-https"}, {"popup", false}})) << "the https pop-up got a window";
  // window.open() without an address gives a caught tab; the address the page
  // then gives it is decided, and the tab ends either way.
  for (const char* stage : {"caught-http", "caught-https"}) {
    ASSERT_TRUE(clickStage(stage));
    ASSERT_TRUE(waitFor(
        [&] {
          return reported({{"stage", stage}, {"popup", true}});
        },
        10))
        << stage << ": window.open() without an address got no window";
    EXPECT_TRUE(waitFor(
        [&] {
          return reported({{"stage", stage}, {"closed", true}});
        },
        40))
        << stage << ": the caught tab was not closed";
  }
  EXPECT_TRUE(waitFor([&] { return opened("browser").size() >= 3; }, 30))
      << "the caught tab's https address did not reach the browser";

  // The browser was asked for exactly the three https addresses.
  std::vector<std::string> inBrowser = opened("browser");
  std::sort(inBrowser.begin(), inBrowser.end());
  EXPECT_EQ(inBrowser, (std::vector<std::string>{foreignTLS("/caught-address"), foreignTLS("/clicked-link"),
                                                 foreignTLS("/popup-address")}));
  // The mail application got the checked address and the subject, nothing else of the link.
  EXPECT_EQ(opened("mail"), std::vector<std::string>{"mailto:probe@example.com?subject=Probe"});

  // The other origin was asked for the page's image and for nothing else:
  // no frame, no document, no connection ahead of a decision, no TLS.
  std::set<int> connections;
  std::set<int> asked;
  for (const Json& r : from("foreign")) {
    EXPECT_FALSE(r.contains("tls")) << "a connection for an https address reached the other server: " << r.dump();
    if (r.contains("path")) {
      EXPECT_EQ(r["path"], "/pixel.png") << r.dump();
      EXPECT_EQ(r["dest"], "image") << r.dump();
      asked.insert(r["connection"].get<int>());
    } else {
      connections.insert(r["connection"].get<int>());
    }
  }
  EXPECT_FALSE(asked.empty()) << "the other server never saw the page's image";
  EXPECT_EQ(connections, asked) << "a connection to the other server carried no request (opened ahead)";

  // The window stayed on its one page of the service, whose own frame loaded.
  int documents = 0;
  bool ownFrame = false;
  for (const Json& r : from("service")) {
    if (r.value("path", "") == "/app") documents += 1;
    if (r.value("path", "") == "/own-frame") ownFrame = r.value("dest", "") == "iframe";
  }
  EXPECT_EQ(documents, 1) << "the service page was loaded again";
  EXPECT_TRUE(ownFrame) << "the page's own frame did not load";
  EXPECT_TRUE(testing::processAlive(session->app));
}

TEST_F(NavigationProbeTest, OnlyTheSignedInPagesOwnMicrophoneRequestIsGranted) {
  // A private PipeWire server with a microphone and a camera of its own.
  sound = std::make_unique<PrivateSoundServer>(SoundServerKind::pipeWire);
  if (const std::string problem = sound->start(); !problem.empty()) PARLUNE_ENVIRONMENT_MISSING(problem);
  for (const char* tool : {"gst-launch-1.0", "gst-inspect-1.0", "pw-cli"}) {
    if (!onPath(tool)) PARLUNE_ENVIRONMENT_MISSING(tool << " is not installed");
  }
  if (sound->run({"gst-inspect-1.0", "pipewiresink"}).status != 0) {
    PARLUNE_ENVIRONMENT_MISSING("GStreamer's PipeWire elements are not installed");
  }
  ASSERT_GT(sound->spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
                          "video/x-raw,width=320,height=240,framerate=15/1", "!", "pipewiresink", "mode=provide",
                          "stream-properties=p,media.class=Video/Source,node.name=parlune-camera,"
                          "node.description=Camera"},
                         false),
            0);
  ASSERT_TRUE(waitFor(
      [&] {
        return sound->run({"pw-cli", "ls", "Node"}).out.find("parlune-camera") != std::string::npos;
      },
      30))
      << "the camera did not appear";
  // The application (and its web engine) on that server: its PulseAudio
  // clients and its native PipeWire ones.
  std::map<std::string, std::string> env = sound->pulseEnvironment();
  env["PIPEWIRE_REMOTE"] = sound->pipewireRemote();
  start("navigation_media.html", env);
  ASSERT_TRUE(waitFor([&] { return reported({{"media", "done"}}); }, 120)) << "the page did not finish its requests";

  const auto result = [&](const std::string& name) {
    const std::vector<Json> found = reports({{"media", name}});
    return found.empty() ? Json() : found.front()["result"];
  };
  // The engine sees both devices, so a refusal is the application's.
  const std::vector<Json> devices = reports({{"media", "devices"}});
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front()["devices"], Json::array({"audioinput", "videoinput"}));

  const Json refused = {{"granted", false}, {"error", "NotAllowedError"}};
  EXPECT_EQ(result("signed-out"), refused) << "the microphone was granted to the sign-in form";
  EXPECT_EQ(result("microphone"), (Json{{"granted", true}, {"kinds", {"audio"}}}))
      << "the signed-in page did not get the microphone";
  EXPECT_EQ(result("camera"), refused);
  EXPECT_EQ(result("both"), refused) << "the camera came with the microphone";
  EXPECT_EQ(result("frame"), refused) << "a frame got the microphone";
}

}  // namespace
}  // namespace parlune
