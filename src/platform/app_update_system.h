#pragma once

// What the self-update needs from the system: the running copy's release
// key, a working folder, downloads, the unpack-and-check step, the
// replacement of the installed folder, and the small status window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/url.h"
#include "update/app_update.h"

namespace parlune {

// One running download into a file. Dropping it cancels the transfer; no
// callback runs after that.
class AppUpdateTransfer {
 public:
  virtual ~AppUpdateTransfer() = default;
};

// What the unpack-and-check step found.
struct AppUpdateUnpacked {
  // The archive's detached signature verified under the running copy's key
  // before anything was unpacked.
  bool archiveSigned = false;
  AppUpdateFacts facts;
  std::string app;  // the unpacked folder: the unpack folder plus "Parlune.app"
};

enum class AppUpdateInstallOutcome {
  installed,      // the new copy is in place and verified
  noPermission,   // the folder cannot be written by this user; nothing changed
  failed,         // nothing changed (the previous copy is in place)
  restoreFailed,  // the new copy did not verify and the previous one could not be put back
};

// The status window: a status line, a progress bar and a Cancel button.
class AppUpdateWindow {
 public:
  virtual ~AppUpdateWindow() = default;
  // A fraction makes the bar determinate, none makes it pulse. Shows and
  // raises the window when it is hidden.
  virtual void show(const std::string& line, std::optional<double> fraction) = 0;
  virtual void setCancelEnabled(bool enabled) = 0;
  virtual void hide() = 0;
  virtual void bringForward() = 0;
  // Set by the updater: the Cancel button (or Escape).
  std::function<void()> cancelPressed;
};

class AppUpdateSystem {
 public:
  virtual ~AppUpdateSystem() = default;

  // The running copy's team identifier: the id of the release key it was
  // built with; absent for an unsigned build.
  virtual std::optional<std::string> teamIdentifier() = 0;
  // The running copy's application folder; absent outside one.
  virtual std::optional<std::string> runningBundle() = 0;
  // Whether the folder's file system is mounted read-only; absent when unknown.
  virtual std::optional<bool> volumeReadOnly(const std::string& path) = 0;
  // Starts the copy at `app` once this process has exited; false when the
  // waiting process could not start.
  virtual bool startWhenThisProcessEnds(const std::string& app) = 0;

  // A fresh private folder under the system's temporary folder
  // ("Parlune-update-" and a random UUID); absent when it cannot be made.
  virtual std::optional<std::string> makeWorkFolder() = 0;
  // Removes a folder and everything in it, off the main thread; errors ignored.
  virtual void removeFolder(const std::string& folder) = 0;
  // The same, done before it returns (the process is about to end).
  virtual void removeFolderNow(const std::string& folder) = 0;

  // Downloads `url` into the file `target`: no cookies, no cache, a
  // 60-second timeout, status 200 and, when the server announces a length,
  // exactly that many bytes, at most `limit` bytes. Progress and the one
  // finish call run on the main thread.
  virtual std::unique_ptr<AppUpdateTransfer> download(const Url& url, const std::string& target, std::int64_t limit,
                                                      std::function<void(std::int64_t, std::int64_t)> progress,
                                                      std::function<void(bool saved)> finish) = 0;

  // Off the main thread: checks the archive's detached signature file
  // against the running copy's key and only then unpacks it into `folder`
  // and reads the facts (`requirement` absent: nothing is signed). The
  // result comes back on the main thread.
  virtual void unpack(const std::string& zip, const std::string& signature, const std::string& folder,
                      const std::optional<std::string>& requirement,
                      std::function<void(const AppUpdateUnpacked&)> done) = 0;

  // Replaces the folder `destination` with a copy of `app` whose build is
  // exactly `build` and that satisfies `requirement`; the old copy is
  // exchanged back when the new one does not verify. `administrator` runs
  // the privileged helper instead (its password prompt may take a while).
  // The outcome comes back on the main thread.
  virtual void install(const std::string& app, const std::string& destination, std::int64_t build,
                       const std::string& requirement, bool administrator,
                       std::function<void(AppUpdateInstallOutcome)> done) = 0;

  // The status window of one update.
  virtual std::unique_ptr<AppUpdateWindow> makeWindow() = 0;
};

}  // namespace parlune
