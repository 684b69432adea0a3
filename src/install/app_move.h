#pragma once

// Moving the running application folder into the Applications folder: the
// decisions, texts and command lines. Folders are absolute file-system paths
// (what a file URL names on Linux).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/url.h"

namespace parlune {

inline constexpr const char* moveToApplicationsTitle = "Move to Applications…";
inline constexpr const char* moveToApplicationsLine = "Parlune starts at login only from Applications.";
inline constexpr const char* appMoveBusyLine = "Finish your recording first, then move Parlune.";
inline constexpr const char* appMoveOtherCopyLine = "Quit the Parlune in Applications first, then try again.";
inline constexpr const char* appMoveNotNow = "Not now";

// A two-button question (confirm first) or, with an empty `cancel`, a
// one-button notice.
struct AppMoveAlert {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;
  bool operator==(const AppMoveAlert&) const = default;
};

const AppMoveAlert& appMoveFailedAlert();

// The decision for the running copy.
struct AppMovePlan {
  // The user is to drag the copy at `original` (absent when unknown) into Applications.
  struct Finder {
    std::optional<std::string> original;
    bool operator==(const Finder&) const = default;
  };
  // Move the running folder to `to`; `replacing` when a copy of this same application is there.
  struct Move {
    std::string to;
    bool replacing = false;
    bool operator==(const Move&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Finder, Move, None> value = None{};

  static AppMovePlan finder(std::optional<std::string> original) { return {Finder{std::move(original)}}; }
  static AppMovePlan move(std::string to, bool replacing) { return {Move{std::move(to), replacing}}; }
  static AppMovePlan none() { return {None{}}; }
  bool isNone() const { return std::holds_alternative<None>(value); }
  bool operator==(const AppMovePlan&) const = default;
};

// What is found at the destination path.
enum class AppOccupant { empty, same, other };

// The result of a move.
enum class AppMoveOutcome { moved, otherCopyRunning, failed };

// The non-empty components of a path, in order.
std::vector<std::string> pathComponents(const std::string& path);
// The path with "." and ".." resolved lexically, repeated and trailing slashes removed.
std::string standardizedPath(const std::string& path);
std::string lastPathComponent(const std::string& path);
std::string parentPath(const std::string& path);
std::string appendingPathComponent(const std::string& folder, const std::string& name);

bool isTranslocated(const std::string& path);
bool isInstalledApp(const std::string& path);
bool needsMoveToApplications(const std::string& bundle, const std::optional<Url>& origin);
AppMovePlan appMovePlan(const std::string& bundle, const std::optional<Url>& origin,
                        const std::optional<std::string>& original, const std::string& applications,
                        const std::function<AppOccupant(const std::string&)>& occupant);
std::optional<AppMoveAlert> appMoveAlert(const AppMovePlan& plan);
bool shouldOfferMoveAtLaunch(const AppMovePlan& plan, bool asked);
std::string appMoveStaging(const std::string& path);
bool shouldTrashAppMoveSource(const std::string& bundle, std::optional<bool> volumeIsReadOnly);
std::string shellQuoted(const std::string& text);
std::string appleScriptQuoted(const std::string& text);
// The administrator's shell command of the move as one script text (the
// contract the privileged helper follows; the helper takes its paths as
// separate arguments and never runs this text).
std::string adminMoveScript(const std::string& source, const std::string& destination);
// The privileged helper's argument list for a move, run through pkexec.
std::vector<std::string> adminMoveArguments(const std::string& pkexec, const std::string& helper,
                                            const std::string& source, const std::string& destination);
// The arguments of "/bin/sh" that wait up to 30 seconds for `pid` to exit and
// then start `executable` (the new copy's program) only when it is gone.
std::vector<std::string> relaunchArguments(std::int32_t pid, const std::string& executable);
bool appMoveBusy(bool held, bool recorderOpen, bool recording, bool starting, bool remoteCapture, bool pageLiveCapture);

}  // namespace parlune
