#pragma once

// The platform side of moving the running application folder into the
// Applications folder: reading folders, copying, trashing, quitting the
// installed copy, the administrator's path and the relaunch. It keeps no
// state of its own between calls.

#include <functional>
#include <optional>
#include <string>

#include "core/url.h"
#include "install/app_move.h"
#include "platform/admin_helper.h"
#include "platform/alerts.h"
#include "platform/app_copies.h"
#include "platform/app_files.h"
#include "platform/bundle_info.h"
#include "platform/file_manager.h"
#include "platform/preferences.h"

namespace parlune {

// How long a copy in the Applications folder gets to quit before the move gives up.
inline constexpr double appMoveQuitSeconds = 5.0;

struct AppMoverServices {
  AppFiles& files;
  AppCopies& copies;
  FileManager& fileManager;
  AdminHelper& admin;
  Alerts& alerts;
  // Ends the application normally (its own termination path).
  std::function<void()> terminate;
  PreferencesStore& preferences;
  const BundleInfo& bundle;
};

// Whether the running copy counts as installed: a folder inside an
// Applications folder, or a system package.
bool runsInstalled(const AppFiles& files);

class AppMover {
 public:
  explicit AppMover(AppMoverServices services) : s_(services) {}

  // Linux has no translocation: the original of a copy is never looked up.
  static std::optional<std::string> translocatedOriginal(const std::string& path);

  // The running copy's folder; absent when the program does not run from one.
  std::optional<std::string> runningBundle() const { return s_.files.runningBundle(); }
  AppMovePlan plan(const std::optional<Url>& origin) const;
  // What lies at `path`, compared with the running application.
  AppOccupant occupant(const std::string& path) const;

  // The two-button question: `done` hears true when the user confirmed.
  void confirm(const AppMoveAlert& alert, std::function<void(bool confirmed)> done);
  // The one-button notice.
  void tell(const std::string& line);

  void showInFinder(const std::optional<std::string>& original);
  AppMoveOutcome move(const std::string& destination, bool replacing);
  bool quitCopy(const std::string& destination);
  // Whether `path` holds a usable copy of this application: an application
  // folder with the running application's identifier (both absent counts as
  // the same) whose program exists and is executable.
  bool complete(const std::string& path) const;
  // Starts the copy at `app` once this process has exited, then ends this
  // process normally.
  void relaunch(const std::string& app);

 private:
  AppMoverServices s_;
};

}  // namespace parlune
