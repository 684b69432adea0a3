/*
 * Unpacks a signed release archive, judges application folders and swaps a new one in for the
 * installed one. unpackAppUpdate reports what it found as facts for its caller. installAppFolder
 * stages a copy beside the destination, runs the caller's check on it, exchanges the two folders
 * and checks again; adminHelperInstall drives it with appFolderVerifies as that check. Copying and
 * removing reach each entry of a tree by name from its parent's open descriptor and treat links as
 * entries, not as paths to follow.
 */
#include "platform/linux/app_update_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "core/log.h"
#include "platform/linux/release_archive.h"

namespace parlune {

namespace {

constexpr const char* infoPath = "/Contents/app-info.json";
constexpr const char* executablePath = "/Contents/bin/parlune-desktop";

// Reads a regular file of at most `limit` bytes into `out`, which must come in empty. A link as
// the last path component or a folder gives false. On false, `out` may hold part of the text or
// run past the limit by up to one chunk, so it must not be used.
bool readSmallFile(const std::string& path, std::string& out, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char chunk[8192];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) ok = false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool copyEntry(int fromDir, const std::string& fromName, int toDir, const std::string& toName, const struct stat& st,
               bool* permission);

bool copyTree(int from, int to, bool* permission) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
  // duplicate and `from` stays open for the fstatat and openat calls below.
  const int copy = ::dup(from);
  if (copy < 0) return false;
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    ::close(copy);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!copyEntry(from, name, to, name, st, permission)) return false;
  }
  return true;
}

bool copyEntry(int fromDir, const std::string& fromName, int toDir, const std::string& toName, const struct stat& st,
               bool* permission) {
  const mode_t mode = st.st_mode & 0777;
  if (S_ISDIR(st.st_mode)) {
    // The new folder starts as 0700 so that it can be filled even when the original is read-only,
    // such as 0555; fchmod sets the real mode once the content is in. An existing name makes
    // mkdirat fail, so nothing is merged into an old folder.
    if (::mkdirat(toDir, toName.c_str(), 0700) != 0) {
      if (permission && isPermissionError(errno)) *permission = true;
      return false;
    }
    const int from = ::openat(fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::openat(toDir, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = from >= 0 && to >= 0 && copyTree(from, to, permission) && ::fchmod(to, mode) == 0;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    return ok;
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlinkat(fromDir, fromName.c_str(), target.data(), target.size());
    // readlinkat cuts a long target silently and adds no terminator. A result that fills all 4096
    // bytes may have been cut and is refused, so the longest accepted target is 4095 bytes, which
    // leaves room for the terminator.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target[static_cast<std::size_t>(n)] = '\0';
    if (::symlinkat(target.data(), toDir, toName.c_str()) != 0) {
      if (permission && isPermissionError(errno)) *permission = true;
      return false;
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  const int from = ::openat(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return false;
  // O_EXCL refuses a name already taken. The file stays 0600 until its content is complete; fchmod
  // then sets the mode regardless of the umask.
  const int to = ::openat(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (to < 0) {
    if (permission && isPermissionError(errno)) *permission = true;
    ::close(from);
    return false;
  }
  bool ok = true;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ssize_t done = 0;
    // write may take fewer bytes than asked: if 40000 of 65536 bytes go out, the next round offers
    // the remaining 25536.
    while (ok && done < n) {
      const ssize_t w = ::write(to, chunk + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        ok = false;
      else
        done += w;
    }
    if (!ok) break;
  }
  ok = ok && ::fchmod(to, mode) == 0;
  ::close(from);
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(to) != 0) ok = false;
  return ok;
}

// Success means that the name is gone, so ENOENT counts as success. Results for the children are
// not looked at: one that stays behind makes the final removal of the folder fail, which gives
// false.
bool removeAt(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
  // Make sure the folder can be listed and emptied.
  const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    ::fchmod(sub, 0700);
    const int copy = ::dup(sub);
    DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
    std::vector<std::string> names;
    if (stream) {
      while (dirent* entry = ::readdir(stream)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
      }
      ::closedir(stream);
    } else if (copy >= 0) {
      ::close(copy);
    }
    for (const auto& child : names) removeAt(sub, child);
    ::close(sub);
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Splits a path into parent and last name, ignoring trailing slashes: "/opt/Parlune.app/" gives
// "/opt" and "Parlune.app", a bare "Parlune.app" gives "." and itself, and "/Parlune.app" gives
// "/" and the name.
std::pair<std::string, std::string> splitParent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

}  // namespace

std::optional<Json> appFolderInfo(const std::string& app) {
  std::string text;
  if (!readSmallFile(app + infoPath, text, 1024 * 1024)) return std::nullopt;
  auto info = parseJson(text);
  if (!info || !info->is_object()) return std::nullopt;
  return info;
}

std::optional<std::string> appFolderBuild(const std::string& app) {
  auto info = appFolderInfo(app);
  if (!info) return std::nullopt;
  return jsonString(*info, "CFBundleVersion");
}

std::optional<ReleasePublicKey> appFolderPublicKey(const std::string& app) {
  auto info = appFolderInfo(app);
  if (!info) return std::nullopt;
  auto text = jsonString(*info, "ParluneUpdatePublicKey");
  if (!text) return std::nullopt;
  return decodeReleasePublicKey(*text);
}

bool appFolderComplete(const std::string& app, const std::optional<std::string>& identifier) {
  auto info = appFolderInfo(app);
  if (!info) return false;
  if (jsonString(*info, "CFBundleIdentifier") != identifier) return false;
  struct stat st {};
  if (::stat((app + executablePath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access((app + executablePath).c_str(), X_OK) == 0;
}

bool appFolderVerifies(const std::string& app, const std::optional<std::string>& identifier, std::int64_t build,
                       const std::string& requirement, const ReleasePublicKey& key) {
  if (!appFolderComplete(app, identifier)) return false;
  // Compared as text: build 42 matches "42" but not "042", and a folder without a build string
  // never matches.
  if (appFolderBuild(app) != std::to_string(build)) return false;
  auto team = appUpdateRequirementTeam(requirement);
  return team && bundleFolderSatisfies(app, key, *team);
}

AppUpdateUnpacked unpackAppUpdate(const std::string& zip, const std::string& signatureFile, const std::string& folder,
                                  const std::optional<std::string>& requirement,
                                  const std::optional<ReleasePublicKey>& key) {
  AppUpdateUnpacked result;
  result.app = folder + "/Parlune.app";
  // Nothing of an archive is unpacked before its signature has verified.
  std::string signature;
  if (!requirement || !key || !readSmallFile(signatureFile, signature, 1024) ||
      !releaseArchiveSignatureValid(zip, signature, *key)) {
    return result;
  }
  result.archiveSigned = true;

  // A leftover that could not be removed shows up in the mkdir, which fails on an existing folder,
  // so old files do not mix with the new ones.
  removeTree(folder);
  if (::mkdir(folder.c_str(), 0700) != 0) return result;
  if (std::string why = unpackReleaseArchive(zip, folder); !why.empty()) {
    updateLog().error("Update: the archive was refused: " + why);
    return result;
  }

  // Collects the names ending in ".app" whatever their ASCII case, so "Other.APP" counts as a
  // second application. The list must be exactly "Parlune.app" to go on. Sorting makes the
  // reported names independent of the order readdir gives.
  std::vector<std::string> apps;
  if (DIR* stream = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(stream)) {
      std::string name = entry->d_name;
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".app") == 0) apps.push_back(name);
    }
    ::closedir(stream);
  }
  std::sort(apps.begin(), apps.end());
  if (apps != std::vector<std::string>{"Parlune.app"}) {
    result.facts.apps = apps;
    return result;
  }
  struct stat st {};
  // lstat, so a link named Parlune.app is refused rather than followed.
  if (::lstat(result.app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;
  result.facts.apps = apps;
  if (auto info = appFolderInfo(result.app)) {
    result.facts.bundleID = jsonString(*info, "CFBundleIdentifier");
    result.facts.build = jsonString(*info, "CFBundleVersion");
  }
  auto team = appUpdateRequirementTeam(*requirement);
  result.facts.signed_ = team && bundleFolderSatisfies(result.app, *key, *team);
  return result;
}

// For "/opt/Parlune.app" this is "/opt/.Parlune.app.moving". Sharing the parent folder matters
// because renameat2 cannot work across file systems. A parent of "/" becomes empty so that the
// path does not start with two slashes.
std::string appFolderStaging(const std::string& destination) {
  auto [parent, name] = splitParent(destination);
  return (parent == "/" ? "" : parent) + "/." + name + ".moving";
}

bool removeTree(const std::string& path) {
  auto [parent, name] = splitParent(path);
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  const bool ok = removeAt(dir, name);
  ::close(dir);
  return ok;
}

// `from` must be a real folder, not a link, and `to` must not exist yet. A failed copy leaves its
// partial result behind; installAppFolder removes it.
bool copyAppFolder(const std::string& from, const std::string& to, bool* permission) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto [fromParent, fromName] = splitParent(from);
  auto [toParent, toName] = splitParent(to);
  const int fromDir = ::open(fromParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int toDir = ::open(toParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fromDir >= 0 && toDir >= 0 && copyEntry(fromDir, fromName, toDir, toName, st, permission);
  if (fromDir >= 0) ::close(fromDir);
  if (toDir >= 0) ::close(toDir);
  return ok;
}

AppUpdateInstallOutcome installAppFolder(const std::string& app, const std::string& destination,
                                         const std::function<bool(const std::string&)>& verifies) {
  const std::string staging = appFolderStaging(destination);
  // A staging folder left by an interrupted run would make the copy fail on the existing name.
  removeTree(staging);
  bool permission = false;
  if (!copyAppFolder(app, staging, &permission)) {
    removeTree(staging);
    return permission ? AppUpdateInstallOutcome::noPermission : AppUpdateInstallOutcome::failed;
  }
  // The check runs on the staged copy because that is what gets installed; `app` could have
  // changed while it was being copied.
  if (!verifies(staging)) {
    removeTree(staging);
    return AppUpdateInstallOutcome::failed;
  }
  // One step: the new copy takes the installed name, the previous copy the
  // staging name. There is never a moment without a complete copy.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
    // errno is read before removeTree, whose own calls may overwrite it.
    const bool denied = isPermissionError(errno);
    removeTree(staging);
    return denied ? AppUpdateInstallOutcome::noPermission : AppUpdateInstallOutcome::failed;
  }
  // From here the staging name holds the previous copy, which must stay until the new one has
  // passed under its final name.
  if (verifies(destination)) {
    removeTree(staging);
    return AppUpdateInstallOutcome::installed;
  }
  // A second exchange puts the previous copy back. If that fails, the staging folder is left
  // alone, since it still holds the previous copy.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
    return AppUpdateInstallOutcome::restoreFailed;
  }
  removeTree(staging);
  return AppUpdateInstallOutcome::failed;
}

int adminHelperInstall(const std::string& helperBundle, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return 1;
  const std::string& source = arguments[0];
  std::int64_t build = 0;
  const std::string& number = arguments[1];
  // The whole text must be a number of at least 1 that fits 64 bits: "42" passes, while "42x" is
  // refused because parsing stops before the x, as are "0", "-1" and an empty text.
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), build);
  if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || build < 1) return 1;
  // Trust comes only from the installed copy itself: its key and identifier.
  auto info = appFolderInfo(helperBundle);
  auto key = appFolderPublicKey(helperBundle);
  if (!info || !key) return 1;
  const auto identifier = jsonString(*info, "CFBundleIdentifier");
  const auto requirement = appUpdateRequirement(releaseKeyId(*key));
  if (!requirement || !source.starts_with("/")) return 1;
  // Key, identifier and requirement were read before the exchange, so the second check, made when
  // the new folder already has the destination's name, still measures it against the previous
  // copy's values.
  const auto outcome = installAppFolder(source, helperBundle, [&](const std::string& folder) {
    return appFolderVerifies(folder, identifier, build, *requirement, *key);
  });
  switch (outcome) {
    case AppUpdateInstallOutcome::installed:
      return 0;
    case AppUpdateInstallOutcome::restoreFailed:
      return 3;
    case AppUpdateInstallOutcome::noPermission:
    case AppUpdateInstallOutcome::failed:
      return 1;
  }
  return 1;
}

}  // namespace parlune
