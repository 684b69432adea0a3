/*
 * Decides whether the running application folder should move into the Applications folder and
 * builds the paths, texts and command lines for it, working from its arguments alone. The path
 * helpers are purely lexical and never touch the disk. appMovePlan weighs the bundle's location,
 * the origin and what a callback finds at the destination, and appMoveAlert turns the resulting
 * plan into a question. The staging path and the relaunch arguments serve the step that carries
 * the plan out.
 */
#include "install/app_move.h"

#include <algorithm>

namespace parlune {

namespace {

// Compares whole components, case-sensitively: "/home/u/Applications/X.app" contains
// "Applications", but "/home/u/Applications2/X.app" does not.
bool hasComponent(const std::string& path, const std::string& name) {
  const auto parts = pathComponents(path);
  return std::find(parts.begin(), parts.end(), name) != parts.end();
}

bool isProductionOrigin(const std::optional<Url>& origin) { return origin && origin->scheme() == "https"; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const AppMoveAlert& appMoveFailedAlert() {
  static const AppMoveAlert alert{"Couldn’t move Parlune", "Drag Parlune into Applications in the file manager.",
                                  "Show in File Manager", appMoveNotNow};
  return alert;
}

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is inclusive so that an empty path or a trailing slash simply ends the loop: start
  // may equal the size, finds no slash and adds no component. For "a//b" the empty stretch between
  // the slashes is skipped, giving "a" and "b".
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string standardizedPath(const std::string& path) {
  std::vector<std::string> kept;
  for (const auto& part : pathComponents(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." removes the component before it, unless that is itself a kept "..". With nothing to
      // remove, a relative path keeps it and an absolute one drops it, as the root has no parent:
      // "/a/../../b" becomes "/b", while "a/../../b" becomes "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (path.empty() || path.front() != '/') {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // A path that cancels out entirely, such as "a/..", or an empty one, becomes ".".
  return out.empty() ? "." : out;
}

std::string lastPathComponent(const std::string& path) {
  const auto parts = pathComponents(path);
  // With no components, an empty path yields an empty name and a path made only of slashes yields
  // "/".
  return parts.empty() ? std::string(path.empty() ? "" : "/") : parts.back();
}

// Standardizes first, so a trailing slash does not count as a level: "/a/b/" gives "/a". A single
// relative name gives "." and the root is its own parent.
std::string parentPath(const std::string& path) {
  const std::string clean = standardizedPath(path);
  const auto slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string appendingPathComponent(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool isTranslocated(const std::string& path) { return hasComponent(path, "AppTranslocation"); }

bool isInstalledApp(const std::string& path) { return hasComponent(path, "Applications"); }

// An absent origin or one whose scheme is not https never asks for a move. A translocated bundle
// needs one even when its path also has an Applications component.
bool needsMoveToApplications(const std::string& bundle, const std::optional<Url>& origin) {
  if (!isProductionOrigin(origin)) return false;
  return !isInstalledApp(bundle) || isTranslocated(bundle);
}

AppMovePlan appMovePlan(const std::string& bundle, const std::optional<Url>& origin,
                        const std::optional<std::string>& original, const std::string& applications,
                        const std::function<AppOccupant(const std::string&)>& occupant) {
  if (!isProductionOrigin(origin)) return AppMovePlan::none();
  if (!needsMoveToApplications(bundle, origin)) return AppMovePlan::none();
  // Tested before the name and the destination, because a translocated path is not the place the
  // user keeps the app; only the original, if known, is worth showing.
  if (isTranslocated(bundle)) return AppMovePlan::finder(original);
  const std::string name = lastPathComponent(bundle);
  // The name becomes a folder in Applications, so it must have at least one character before
  // ".app" (hence five in all) and must not be hidden. Anything else is left for the user to drag.
  if (!endsWith(name, ".app") || name.size() < 5 || name.front() == '.' || name.find('/') != std::string::npos) {
    return AppMovePlan::finder(bundle);
  }
  const std::string destination = appendingPathComponent(applications, name);
  // The Applications folder passed in may have another name, in which case isInstalledApp misses a
  // bundle already inside it. Comparing standardized paths catches that and avoids moving the
  // bundle onto itself.
  if (standardizedPath(destination) == standardizedPath(bundle)) return AppMovePlan::none();
  switch (occupant(destination)) {
    case AppOccupant::empty:
      return AppMovePlan::move(destination, false);
    case AppOccupant::same:
      return AppMovePlan::move(destination, true);
    case AppOccupant::other:
      break;
  }
  // A different application holds the destination, so it is never replaced; the user gets the
  // manual route.
  return AppMovePlan::finder(bundle);
}

std::optional<AppMoveAlert> appMoveAlert(const AppMovePlan& plan) {
  if (const auto* move = std::get_if<AppMovePlan::Move>(&plan.value)) {
    if (move->replacing) {
      return AppMoveAlert{"Replace Parlune in Applications?",
                          "Applications already has a copy of Parlune. This copy will replace it.", "Replace",
                          appMoveNotNow};
    }
    return AppMoveAlert{"Move Parlune to Applications?", "Then it starts by itself after a restart.",
                        "Move to Applications", appMoveNotNow};
  }
  if (const auto* finder = std::get_if<AppMovePlan::Finder>(&plan.value)) {
    if (!finder->original) {
      return AppMoveAlert{"Find the downloaded Parlune app",
                          "Parlune will close. Find your original download or disk image in the file manager, drag that app "
                          "into Applications, then open it from there.",
                          "Show in File Manager", appMoveNotNow};
    }
    if (isInstalledApp(*finder->original)) {
      return AppMoveAlert{"Parlune is already in Applications",
                          "Parlune will close and show the installed copy in the file manager. To reinstall, find the original "
                          "download or disk image and drag that app into Applications.",
                          "Show in File Manager", appMoveNotNow};
    }
    return AppMoveAlert{"Move Parlune in the File Manager",
                        "Parlune will close. Drag it into Applications, then open it from there.", "Show in File Manager",
                        appMoveNotNow};
  }
  return std::nullopt;
}

bool shouldOfferMoveAtLaunch(const AppMovePlan& plan, bool asked) { return !asked && !plan.isNone(); }

// Staging is a hidden sibling of the target: "/Applications/X.app" gives
// "/Applications/.X.app.moving". Being in the same folder, the finished copy can take its final
// name without being copied again.
std::string appMoveStaging(const std::string& path) {
  return appendingPathComponent(parentPath(path), "." + lastPathComponent(path) + ".moving");
}

// An unknown volume state does not equal false, so the source is trashed only when its volume is
// known to be writable.
bool shouldTrashAppMoveSource(const std::string& bundle, std::optional<bool> volumeIsReadOnly) {
  return !isTranslocated(bundle) && volumeIsReadOnly == std::optional<bool>(false);
}

// Inside single quotes the shell takes everything literally except a single quote, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Backslashes are doubled before quotes are escaped. In the other order, the backslash added in
// front of a quote would itself be doubled and the quote would end the string early.
std::string appleScriptQuoted(const std::string& text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out = "\"";
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string adminMoveScript(const std::string& source, const std::string& destination) {
  const std::string s = shellQuoted(appMoveStaging(destination));
  const std::string src = shellQuoted(source);
  const std::string d = shellQuoted(destination);
  // The copy goes to staging first, and the destination is removed only once ditto has succeeded.
  // A failure of any step inside the braces clears staging and exits with 1, so the caller sees an
  // error. The paths are shell-quoted here, and the whole command is then quoted again as a script
  // string.
  const std::string command = "/bin/rm -rf " + s + " && { /usr/bin/ditto " + src + " " + s + " && " + "/bin/rm -rf " +
                              d + " && /bin/mv " + s + " " + d + " || { /bin/rm -rf " + s + "; exit 1; }; }";
  return "do shell script " + appleScriptQuoted(command) + " with administrator privileges";
}

std::vector<std::string> adminMoveArguments(const std::string& pkexec, const std::string& helper,
                                            const std::string& source, const std::string& destination) {
  return {pkexec, helper, "move", source, destination};
}

std::vector<std::string> relaunchArguments(std::int32_t pid, const std::string& executable) {
  // After "-c" and the script, "sh" fills $0, so the process id is $1 and the program is $2;
  // passed this way, the path needs no quoting. The loop polls at most 150 times, 0.2 seconds
  // apart, and the final check starts nothing if the old process is still alive.
  return {"-c",
          "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 150 ]; do /bin/sleep 0.2; i=$((i+1)); done; "
          "kill -0 \"$1\" 2>/dev/null || exec \"$2\"",
          "sh", std::to_string(pid), executable};
}

bool appMoveBusy(bool held, bool recorderOpen, bool recording, bool starting, bool remoteCapture,
                 bool pageLiveCapture) {
  return held || recorderOpen || recording || starting || remoteCapture || pageLiveCapture;
}

}  // namespace parlune
