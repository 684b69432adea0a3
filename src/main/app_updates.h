#pragma once

// The application update check: the manifest checks (30 seconds after launch,
// then every six hours), the menu's update row, when and how a newer build
// is offered, and the updater of an accepted offer.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/url.h"
#include "platform/alerts.h"
#include "platform/app_update_system.h"
#include "platform/application.h"
#include "platform/bundle_info.h"
#include "platform/http_client.h"
#include "platform/preferences.h"
#include "platform/status_item.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "update/app_update.h"
#include "update/app_updater.h"

namespace parlune {

// What the update check needs from the rest of the application.
struct AppUpdatesHost {
  virtual ~AppUpdatesHost() = default;
  // A recording is held, open, running, starting or sending.
  virtual bool appUpdateBusy() const = 0;
  // The main window is on screen and is the key window.
  virtual bool mainWindowIsKey() const = 0;
  // Hands a manual check to the hosted workspace page.
  virtual void checkWorkspaceUpdates() = 0;
};

class AppUpdates {
 public:
  struct Services {
    Timers& timers;
    HttpClient& http;
    PreferencesStore& preferences;
    Alerts& alerts;
    UrlOpener& urls;
    Application& app;
    StatusItem& statusItem;
    AppUpdateSystem& system;
  };

  AppUpdates(Services services, const BundleInfo& bundle, AppUpdatesHost& host);
  AppUpdates(const AppUpdates&) = delete;
  AppUpdates& operator=(const AppUpdates&) = delete;

  // The running copy's version line ("0.1.0 (1)"), fixed at creation.
  const std::string& appVersion() const { return appVersion_; }
  const std::optional<Url>& updateManifest() const { return updateManifest_; }
  // The newer release last found.
  const std::optional<AppUpdateManifest>& appUpdate() const { return appUpdate_; }
  const std::set<std::int64_t>& askedBuilds() const { return askedBuilds_; }
  AppUpdater* updater() const { return updater_.get(); }

  // Once at launch, after the menus exist.
  void scheduleAppUpdateChecks();
  // The menu commands.
  void checkForUpdates();
  void offerAppUpdate();
  void checkAppUpdate(bool manual);
  void appUpdateChecked(const std::optional<AppUpdateManifest>& manifest, bool manual);
  void askAppUpdate(const AppUpdateManifest& manifest);
  // The main window became key: a waiting offer is made now.
  void askWaitingAppUpdate();
  // The plan for the running copy.
  AppUpdatePlan plan() const;

 private:
  std::int64_t dismissedBuild() const;
  void startUpdater(const AppUpdateManifest& manifest, const std::string& bundle);

  Services s_;
  AppUpdatesHost& host_;
  const std::string appVersion_;
  const std::optional<Url> updateManifest_;
  const std::optional<std::string> currentBuild_;
  const std::optional<std::string> bundleIdentifier_;
  std::optional<AppUpdateManifest> appUpdate_;
  std::unique_ptr<Timer> appUpdateTimer_;
  std::unique_ptr<AppUpdater> updater_;
  std::set<std::int64_t> askedBuilds_;
  Liveness liveness_;
};

}  // namespace parlune
