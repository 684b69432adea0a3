/*
 * Finds out where the running program lives and loads its information keys from a JSON file. The
 * checks start from the path behind /proc/self/exe, and the folders around it tell an application
 * folder, a system install and a bare executable apart. loadAppInfo settles on one file and reads
 * only that; if it is missing or malformed, an error is logged and an empty JsonBundleInfo
 * returned, so callers get no failure to handle.
 */
#include "platform/linux/app_info_file.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace parlune {

std::optional<std::string> executablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Works on the path text alone, going up three levels: "/opt/X.app/Contents/bin/x" gives
// "/opt/X.app". The names of the two folders between are not checked here.
std::optional<std::string> appFolderCandidate(const std::string& executable) {
  auto up = [](const std::string& path) -> std::optional<std::string> {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return path.substr(0, slash);
  };
  auto bin = up(executable);
  auto contents = bin ? up(*bin) : std::nullopt;
  auto folder = contents ? up(*contents) : std::nullopt;
  if (!folder) return std::nullopt;
  static const std::string suffix = ".app";
  const std::string name = folder->substr(folder->rfind('/') + 1);
  // The size test keeps the subtraction from wrapping and refuses a folder called just ".app".
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return folder;
}

std::string appFolderInfoPath(const std::string& folder) { return folder + "/Contents/app-info.json"; }

std::optional<std::string> runningAppFolder() {
  auto exe = executablePath();
  if (!exe) return std::nullopt;
  auto folder = appFolderCandidate(*exe);
  // The path's shape is not enough: the info file must exist too.
  if (!folder || access(appFolderInfoPath(*folder).c_str(), F_OK) != 0) return std::nullopt;
  return folder;
}

// "/usr/bin/x" gives "/usr/share/x/app-info.json"; a program whose folder is not called "bin"
// gives nothing.
std::optional<std::string> systemInstallInfoPath(const std::string& executable) {
  const auto slash = executable.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::string folder = executable.substr(0, slash);
  const std::string name = executable.substr(slash + 1);
  const auto up = folder.rfind('/');
  if (up == std::string::npos || folder.substr(up + 1) != "bin") return std::nullopt;
  return folder.substr(0, up) + "/share/" + name + "/app-info.json";
}

bool runsFromSystemInstall() {
  if (runningAppFolder()) return false;
  const auto exe = executablePath();
  // An info file beside the executable rules out a system install, matching loadAppInfo, which
  // prefers that file.
  if (!exe || access((*exe + ".app-info.json").c_str(), F_OK) == 0) return false;
  const auto info = systemInstallInfoPath(*exe);
  return info && access(info->c_str(), F_OK) == 0;
}

std::optional<Json> readJsonObjectFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseJson(text.str());
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::optional<std::string> executableDirectory() {
  auto path = executablePath();
  if (!path) return std::nullopt;
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return path->substr(0, slash);
}

JsonBundleInfo loadAppInfo() {
  std::string file;
  // An empty variable counts as unset. A non-empty one is final: if its file cannot be opened, no
  // other place is tried.
  if (const char* overridePath = std::getenv("PARLUNE_APP_INFO"); overridePath && *overridePath) {
    file = overridePath;
  } else if (auto folder = runningAppFolder()) {
    file = appFolderInfoPath(*folder);
  } else if (auto exe = executablePath()) {
    file = *exe + ".app-info.json";
    const auto system = systemInstallInfoPath(*exe);
    if (access(file.c_str(), F_OK) != 0 && system && access(system->c_str(), F_OK) == 0) file = *system;
  } else {
    return JsonBundleInfo();
  }
  std::ifstream in(file);
  if (!in) {
    windowLog().error("App info file missing; running without bundle settings");
    return JsonBundleInfo();
  }
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseJson(text.str());
  if (!json || !json->is_object()) {
    windowLog().error("App info file unreadable; running without bundle settings");
    return JsonBundleInfo();
  }
  return JsonBundleInfo(*json);
}

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  // A variable set to nothing yields an empty string, not an absent value.
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace parlune
