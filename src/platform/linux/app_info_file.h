#pragma once

#include <optional>
#include <string>

#include "platform/bundle_info.h"

namespace parlune {

// The folder of the running executable (from /proc/self/exe).
std::optional<std::string> executableDirectory();

// The path of the running executable (from /proc/self/exe).
std::optional<std::string> executablePath();

// The application folder an executable would belong to: the folder two
// levels above the executable's folder, when its name ends in ".app"
// (Parlune.app/Contents/bin/parlune-desktop). Whether the folder really is
// one is up to its Contents/app-info.json.
std::optional<std::string> appFolderCandidate(const std::string& executable);

// The application folder the running executable belongs to: the candidate
// above when it holds Contents/app-info.json; absent otherwise (a build tree,
// a system package).
std::optional<std::string> runningAppFolder();

// The app-info file of an application folder.
std::string appFolderInfoPath(const std::string& folder);

// Reads a JSON object file; absent when the file is missing or not an object.
std::optional<Json> readJsonObjectFile(const std::string& path);

// The app-info file of a system install: <prefix>/share/<program name>/app-info.json
// for the program <prefix>/bin/<program name>.
std::optional<std::string> systemInstallInfoPath(const std::string& executable);

// Whether the running program is a system install (not an application
// folder, and its app-info file lies where a system install keeps it).
bool runsFromSystemInstall();

// Loads the app-info file: $PARLUNE_APP_INFO when set; otherwise
// Contents/app-info.json of the application folder the executable runs from;
// otherwise "<executable>.app-info.json" beside the executable (a build
// tree); otherwise the system install's file. A missing or malformed file
// gives an empty bundle (no identifier, no keys) and a log line.
JsonBundleInfo loadAppInfo();

// The real process environment.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

}  // namespace parlune
