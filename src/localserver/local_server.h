#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/url.h"
#include "platform/bundle_info.h"
#include "platform/child_process.h"
#include "platform/private_files.h"

namespace parlune {

inline constexpr const char* workspaceKey = "ParluneWorkspace";
inline constexpr const char* dataFolderVariable = "BRASK_DATA_DIR";
inline constexpr const char* launchSecretHeader = "X-Parlune-Launch-Secret";
inline constexpr const char* serverPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
inline constexpr const char* localServerStartFailedLine = "Could not start the local server.";
inline constexpr int localServerPort = 8765;

// How the local workspace server is started, or nothing when this copy has no
// workspace folder (or runs with accounts).
std::optional<ChildLaunch> localServerLaunch(bool accountMode, const BundleInfo& bundle,
                                             std::map<std::string, std::string> environment);

// Where the launch secret lies: $BRASK_DATA_DIR/launch-secret, else the
// workspace folder's ".data/launch-secret"; nothing without either.
std::optional<std::string> launchSecretPath(const Environment& env, const BundleInfo& bundle);

// The secret from the file's text: valid UTF-8, trimmed of white space and
// line breaks at both ends, and not empty.
std::optional<std::string> launchSecretFromText(const std::string& text);

// Reads the launch secret afresh (nothing is kept): the file must be a
// regular file of the current user with mode exactly 0600.
std::optional<std::string> parluneLaunchSecret(const Environment& env, const BundleInfo& bundle, PrivateFiles& files);

// origin + "/app" with the fragment "parlune-launch=<secret>", the secret
// percent-encoded where a fragment may not hold it.
std::optional<Url> parluneLaunchURL(const Url& origin, const std::string& secret);

// Whether a secret may be sent to this origin: for the local workspace
// origin the listening socket must belong to the current user, since on a
// shared machine another user could hold the port first.
bool mayTrustLocalServer(const Url& origin, PrivateFiles& files);

// The uid that owns the socket listening on 127.0.0.1:<port>, read from the
// text of /proc/net/tcp; nothing when no such listener is listed.
std::optional<unsigned> listeningSocketOwner(const std::string& procNetTcp, int port);

}  // namespace parlune
