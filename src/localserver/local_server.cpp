/*
 * Works out how to start the local workspace server and how to hand it the launch secret. The
 * bundle's workspace folder feeds both the launch description and the fallback place of the
 * secret, which then passes from path to file text to checked string to URL fragment. Each step
 * gives nothing when the one before it did. Whether the listener may receive the secret is a
 * separate question that the reading functions do not ask, so a caller has to put it first.
 */
#include "localserver/local_server.h"

#include <glib.h>

#include <memory>
#include <sstream>

#include "page/scripts_text.h"

namespace parlune {

namespace {

std::optional<std::string> workspaceFolder(const BundleInfo& bundle) { return bundle.string(workspaceKey); }

std::string joinPath(const std::string& folder, const std::string& component) {
  if (!folder.empty() && folder.back() == '/') return folder + component;
  return folder + "/" + component;
}

}  // namespace

std::optional<ChildLaunch> localServerLaunch(bool accountMode, const BundleInfo& bundle,
                                             std::map<std::string, std::string> environment) {
  if (accountMode) return std::nullopt;
  auto folder = workspaceFolder(bundle);
  if (!folder) return std::nullopt;
  ChildLaunch launch;
  launch.executable = joinPath(*folder, ".venv/bin/python");
  launch.arguments = {"-m", "scripts.serve"};
  launch.workingFolder = *folder;
  // Replaces any inherited PATH; the other variables are passed on unchanged.
  environment["PATH"] = serverPath;
  launch.environment = std::move(environment);
  launch.logFile = joinPath(*folder, ".data/desktop-server.log");
  return launch;
}

std::optional<std::string> launchSecretPath(const Environment& env, const BundleInfo& bundle) {
  std::string folder;
  if (auto data = env.get(dataFolderVariable)) {
    folder = *data;
  } else if (auto workspace = workspaceFolder(bundle)) {
    folder = *workspace + "/.data";
  } else {
    return std::nullopt;
  }
  return joinPath(folder, "launch-secret");
}

std::optional<std::string> launchSecretFromText(const std::string& text) {
  // Given an explicit length, the check also fails on a zero byte inside the text, so `c_str()`
  // later yields the whole secret.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::string secret = trimmingBlanks(text);
  if (secret.empty()) return std::nullopt;
  return secret;
}

std::optional<std::string> parluneLaunchSecret(const Environment& env, const BundleInfo& bundle, PrivateFiles& files) {
  auto path = launchSecretPath(env, bundle);
  if (!path) return std::nullopt;
  auto text = files.readOwnerOnlyFile(*path);
  if (!text) return std::nullopt;
  return launchSecretFromText(*text);
}

std::optional<Url> parluneLaunchURL(const Url& origin, const std::string& secret) {
  // The listed characters stay as they are, while others such as space, "#" and "%" are escaped:
  // "a b#c" becomes "a%20b%23c". GLib allocates the result, hence `g_free`.
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(secret.c_str(), "!$&'()*+,;=:@/?", FALSE),
                                                   &g_free);
  if (!escaped) return std::nullopt;
  Url page = origin.appendingPathComponent("app");
  Url url = page.withFragment(std::string("parlune-launch=") + escaped.get());
  // Reads the fragment back, so a URL that did not take it over unchanged is not handed out.
  if (url.fragment() != std::string("parlune-launch=") + escaped.get()) return std::nullopt;
  return url;
}

bool mayTrustLocalServer(const Url& origin, PrivateFiles& files) {
  if (origin.scheme() != "http" || origin.host() != std::optional<std::string>("127.0.0.1")) return true;
  // A URL without a port means port 80, the default for http.
  return files.loopbackListenerIsOurs(origin.port().value_or(80));
}

std::optional<unsigned> listeningSocketOwner(const std::string& procNetTcp, int port) {
  // Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
  char wanted[32];
  g_snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  char any[32];
  g_snprintf(any, sizeof any, "00000000:%04X", port);
  std::istringstream lines(procNetTcp);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    // Accepted connections share the listener's local address and port, so the address alone does
    // not identify the listener.
    if (state != "0A") continue;  // LISTEN
    if (local == wanted || local == any) return uid;
  }
  return std::nullopt;
}

}  // namespace parlune
