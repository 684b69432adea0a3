#pragma once

// The file side of the self-update on Linux: unpacking and checking a
// release, and replacing the installed application folder in one exchange.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/app_update_system.h"
#include "platform/linux/release_signature.h"

namespace parlune {

// The bundle keys of an application folder ("Contents/app-info.json"),
// absent when the file cannot be read or is not a JSON object.
std::optional<Json> appFolderInfo(const std::string& app);
// "CFBundleVersion" of the folder when it is a string.
std::optional<std::string> appFolderBuild(const std::string& app);
// The release key a folder trusts ("ParluneUpdatePublicKey").
std::optional<ReleasePublicKey> appFolderPublicKey(const std::string& app);

// A folder that can run: its keys can be read, its identifier equals
// `identifier` (both absent counts as equal) and its executable is there.
bool appFolderComplete(const std::string& app, const std::optional<std::string>& identifier);

// Everything the installed copy must be after a replacement: complete, the
// build exactly `build`, and its signed file list valid for `requirement`
// under `key`.
bool appFolderVerifies(const std::string& app, const std::optional<std::string>& identifier, std::int64_t build,
                       const std::string& requirement, const ReleasePublicKey& key);

// Checks the detached signature file of `zip` under `key` and only then
// unpacks it into `folder` (removed and made again) and reads the facts.
AppUpdateUnpacked unpackAppUpdate(const std::string& zip, const std::string& signatureFile, const std::string& folder,
                                  const std::optional<std::string>& requirement,
                                  const std::optional<ReleasePublicKey>& key);

// "." + name + ".moving" beside the folder.
std::string appFolderStaging(const std::string& destination);

// Removes a file or a folder tree without following links; true when
// nothing is left.
bool removeTree(const std::string& path);

// Copies a folder of files, folders and links (modes kept, links copied as
// links); anything else fails. `permission` is set when the copy failed
// because the target's folder cannot be written.
bool copyAppFolder(const std::string& from, const std::string& to, bool* permission);

// Stages a copy of `app` beside `destination`, checks it with `verifies`,
// exchanges it with the installed folder (renameat2 RENAME_EXCHANGE), checks
// the installed result again, and only then removes the previous copy. A
// result that does not verify is exchanged back.
AppUpdateInstallOutcome installAppFolder(const std::string& app, const std::string& destination,
                                         const std::function<bool(const std::string&)>& verifies);

// The privileged helper's "install" subcommand: `arguments` are the
// unpacked folder and the build number. The destination is the helper's own
// application folder and the key the one that folder trusts. Exit status 0
// when installed, 1 otherwise, 3 when the previous copy could not be put back.
int adminHelperInstall(const std::string& helperBundle, const std::vector<std::string>& arguments);

}  // namespace parlune
