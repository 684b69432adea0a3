#pragma once

// Decisions of the self-update: which manifest to trust, whether a build is
// newer, when to ask, how to apply it, and every text the user sees.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/url.h"
#include "install/app_move.h"

namespace parlune {

// A published release, as read from the update manifest.
struct AppUpdateManifest {
  std::int64_t build;   // at least 1
  std::string version;  // at most 32 characters, may be empty
  Url download;         // the release's zip archive

  bool operator==(const AppUpdateManifest&) const = default;
};

// Why the application cannot install an update itself, in this order.
enum class AppUpdateProblem { unsigned_, moveFirst, download, notOneApp, otherApp, otherBuild, signature, install };

// The case name as the log writes it ("unsigned", "moveFirst", ...).
const char* appUpdateProblemName(AppUpdateProblem problem);

// How an offered update is applied: the application replaces the folder at
// `bundle` itself, or the download opens in the browser because of `problem`.
struct AppUpdatePlan {
  static AppUpdatePlan install(std::string bundle) { return {std::move(bundle), AppUpdateProblem::install}; }
  static AppUpdatePlan browser(AppUpdateProblem problem) { return {std::nullopt, problem}; }

  bool installs() const { return installTo.has_value(); }

  std::optional<std::string> installTo;  // present for install(to:)
  AppUpdateProblem problem;              // meaningful for browser(...)

  bool operator==(const AppUpdatePlan& other) const {
    return installTo == other.installTo && (installs() || problem == other.problem);
  }
};

inline constexpr double appUpdateFirstCheckSeconds = 30;
inline constexpr double appUpdateCheckSeconds = 21600;
inline constexpr double appUpdateManifestTimeoutSeconds = 15;
inline constexpr double appUpdateDownloadTimeoutSeconds = 60;
inline constexpr double appUpdateWaitSeconds = 1;
inline constexpr std::size_t appUpdateManifestLimit = 4096;
inline constexpr const char* appUpdateDismissedBuildKey = "appUpdateDismissedBuild";

// The bundle's "ParluneUpdateManifest" value (of any type) as a usable
// manifest address: https, a host, no user, password, port, query or
// fragment, and a path ending in ".json".
std::optional<Url> appUpdateManifestURL(const std::optional<Json>& value);

// The fetched manifest document from `from`; absent unless every rule holds.
std::optional<AppUpdateManifest> parseAppUpdateManifest(const std::string& data, const Url& from);

// The running build (trimmed decimal; anything else counts as 0) is below
// the manifest's.
bool appUpdateNewer(const std::optional<std::string>& currentBuild, const AppUpdateManifest& manifest);

bool appUpdateAsks(std::int64_t build, std::int64_t dismissedBuild, bool manual);

// "1.4 (7)", "2.0.17", "build 17" or "unknown version".
std::string appVersionLine(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);

// "Update available: 1.4 (7)…"
std::string appUpdateMenuTitle(const AppUpdateManifest& manifest);

// The team identifier is the release key id: ten capital letters or digits.
bool isAppUpdateTeam(const std::string& team);

// What a downloaded folder must satisfy: a file list signed by the key whose
// id is `team`. Absent for a missing or malformed team.
std::optional<std::string> appUpdateRequirement(const std::optional<std::string>& team);
// The team named by a requirement text of appUpdateRequirement.
std::optional<std::string> appUpdateRequirementTeam(const std::string& requirement);

// The plan for the folder at `bundle` (a path) with its team and whether its
// file system is mounted read-only (absent when unknown).
AppUpdatePlan appUpdatePlan(const std::string& bundle, const std::optional<std::string>& team,
                            std::optional<bool> volumeReadOnly);

AppMoveAlert appUpdateAlert(const std::string& current, const AppUpdateManifest& manifest, const AppUpdatePlan& plan);

// What was found in an unpacked archive.
struct AppUpdateFacts {
  std::vector<std::string> apps;  // top-level names ending in ".app" (any case), sorted
  std::optional<std::string> bundleID;
  std::optional<std::string> build;
  std::optional<bool> signed_;  // satisfies the requirement

  bool operator==(const AppUpdateFacts&) const = default;
};

std::optional<AppUpdateProblem> appUpdateCheck(const AppUpdateFacts& facts, const std::optional<std::string>& bundleID,
                                               std::int64_t build);

struct AppUpdatePhase {
  enum class Kind { downloading, waiting, installing };
  static AppUpdatePhase downloading(std::int64_t received, std::int64_t expected) {
    return {Kind::downloading, received, expected};
  }
  static AppUpdatePhase waiting() { return {Kind::waiting, 0, 0}; }
  static AppUpdatePhase installing() { return {Kind::installing, 0, 0}; }

  Kind kind;
  std::int64_t received;
  std::int64_t expected;

  bool operator==(const AppUpdatePhase&) const = default;
};

std::string appUpdatePhaseLine(const std::string& version, const AppUpdatePhase& phase);
// Fraction of completion for a determinate bar; absent for an indeterminate one.
std::optional<double> appUpdateFraction(const AppUpdatePhase& phase);

struct AppUpdateNotice {
  std::string title;
  std::string message;
  bool opensBrowser;

  bool operator==(const AppUpdateNotice&) const = default;
};

AppUpdateNotice appUpdateNotice(AppUpdateProblem problem, const std::string& version);
// The new copy did not verify and the previous copy could not be put back
// either: the installed folder holds the unverified copy.
AppUpdateNotice appUpdateRestoreFailedNotice(const std::string& version);

}  // namespace parlune
