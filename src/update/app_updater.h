#pragma once

// One accepted update: download, check, wait while a recording runs, install,
// reopen. Every failure ends in a notice and leaves the installed copy as it
// was.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/alerts.h"
#include "platform/app_update_system.h"
#include "platform/application.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "update/app_update.h"

namespace parlune {

class AppUpdater {
 public:
  struct Services {
    AppUpdateSystem& system;
    Timers& timers;
    Alerts& alerts;
    UrlOpener& urls;
    Application& app;
    // The running copy's bundle identifier.
    std::optional<std::string> bundleIdentifier;
    // Starts the copy at a folder once this process has exited, then ends
    // this process.
    std::function<void(const std::string&)> relaunch;
  };

  // The plan for the running copy: its folder (absent outside one), team
  // and whether its file system is read-only.
  static AppUpdatePlan plan(const std::optional<std::string>& bundle, const std::optional<std::string>& team,
                            std::optional<bool> volumeReadOnly);

  // The archive is at most this large; its signature at most 1 KiB.
  static constexpr std::int64_t archiveLimit = 2LL * 1024 * 1024 * 1024;
  static constexpr std::int64_t signatureLimit = 1024;

  // `busy` is true while a recording is in progress; `ended` runs once when
  // the updater has finished without reopening (its owner may then drop it,
  // on a later turn of the main loop).
  AppUpdater(Services services, AppUpdateManifest manifest, std::string destination, std::function<bool()> busy,
             std::function<void()> ended);
  ~AppUpdater();
  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  void start();
  void bringForward();
  void cancelPressed();

  bool finished() const { return finished_; }
  const std::string& version() const { return version_; }
  const std::optional<std::string>& workFolder() const { return work_; }

 private:
  void show(const AppUpdatePhase& phase);
  void downloadEnded(bool ok);
  void signatureEnded(bool ok);
  void checked(const AppUpdateUnpacked& unpacked);
  void installWhenFree();
  void install();
  void installEnded(AppUpdateInstallOutcome outcome, bool administrator);
  void fail(AppUpdateProblem problem);
  void tell(const AppUpdateNotice& notice);
  void finish();

  Services services_;
  AppUpdateManifest manifest_;
  std::string destination_;
  std::string version_;
  std::function<bool()> busy_;
  std::function<void()> ended_;
  std::optional<std::string> work_;
  std::unique_ptr<AppUpdateTransfer> download_;
  std::optional<std::string> app_;
  std::unique_ptr<Timer> waitTimer_;
  bool finished_ = false;
  std::unique_ptr<AppUpdateWindow> window_;
  Liveness liveness_;
};

}  // namespace parlune
