/*
 * Fetches the update manifest on a timer or on request, remembers a newer release, and offers it
 * through an alert that leads to the in-app updater or a download page. Results pass from
 * checkAppUpdate to appUpdateChecked, which updates the menu row and decides whether to ask;
 * askAppUpdate shows the alert and startUpdater runs an accepted install. An automatic offer that
 * cannot be shown stays in appUpdate_ until askWaitingAppUpdate picks it up. Callbacks go through
 * liveness_, because they can arrive after this object is gone.
 */
#include "main/app_updates.h"

#include "menubar/menu_model.h"

namespace parlune {

AppUpdates::AppUpdates(Services services, const BundleInfo& bundle, AppUpdatesHost& host)
    : s_(services),
      host_(host),
      appVersion_(appVersionLine(bundle.string("CFBundleShortVersionString"), bundle.string("CFBundleVersion"))),
      updateManifest_(appUpdateManifestURL(bundle.object("ParluneUpdateManifest"))),
      currentBuild_(bundle.string("CFBundleVersion")),
      bundleIdentifier_(bundle.identifier()) {}

void AppUpdates::scheduleAppUpdateChecks() {
  if (!updateManifest_ || appUpdateTimer_) return;
  appUpdateTimer_ = s_.timers.after(appUpdateFirstCheckSeconds, liveness_.guard([this] {
    checkAppUpdate(false);
    // The repeating timer takes over the same member, so appUpdateTimer_ stays set and another
    // schedule call still does nothing.
    appUpdateTimer_ = s_.timers.every(appUpdateCheckSeconds, liveness_.guard([this] { checkAppUpdate(false); }));
  }));
}

void AppUpdates::checkForUpdates() { checkAppUpdate(true); }

void AppUpdates::offerAppUpdate() {
  if (appUpdate_) {
    askAppUpdate(*appUpdate_);
  } else {
    checkForUpdates();
  }
}

void AppUpdates::checkAppUpdate(bool manual) {
  if (!updateManifest_) {
    // Without a manifest address a manual check goes to the host, while an automatic one ends
    // here.
    if (manual) host_.checkWorkspaceUpdates();
    return;
  }
  HttpRequest request;
  request.url = *updateManifest_;
  request.timeoutSeconds = appUpdateManifestTimeoutSeconds;
  request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  request.maxBodyBytes = appUpdateManifestLimit;
  // A failed or unusable fetch is silent.
  s_.http.send(request, liveness_.guard([this, manual](const HttpResponse& response) {
    std::optional<AppUpdateManifest> manifest;
    if (response.status == 200) manifest = parseAppUpdateManifest(response.body, *updateManifest_);
    appUpdateChecked(manifest, manual);
  }));
}

void AppUpdates::appUpdateChecked(const std::optional<AppUpdateManifest>& manifest, bool manual) {
  // A failed fetch arrives without a manifest and leaves the release found earlier, and its menu
  // row, in place. A usable manifest that is not newer withdraws both.
  if (manifest) {
    const bool newer = appUpdateNewer(currentBuild_, *manifest);
    appUpdate_ = newer ? manifest : std::nullopt;
    MenuEntry row;
    row.id = std::string(menuBarCommandName(MenuBarCommand::appUpdate));
    row.title = newer ? appUpdateMenuTitle(*manifest) : "";
    row.visible = newer;
    s_.statusItem.updateEntry(row);
  }
  if (!appUpdate_) {
    if (manual) host_.checkWorkspaceUpdates();
    return;
  }
  if (!appUpdateAsks(appUpdate_->build, dismissedBuild(), manual)) return;
  if (manual) {
    askAppUpdate(*appUpdate_);
    return;
  }
  // An automatic check asks only into the key window and never over a
  // recording; otherwise the offer waits for the window to become key.
  if (!askedBuilds_.count(appUpdate_->build) && host_.mainWindowIsKey() && !host_.appUpdateBusy()) {
    askAppUpdate(*appUpdate_);
  }
}

void AppUpdates::askWaitingAppUpdate() {
  if (!appUpdate_ || askedBuilds_.count(appUpdate_->build) ||
      !appUpdateAsks(appUpdate_->build, dismissedBuild(), false) || host_.appUpdateBusy()) {
    return;
  }
  // The offer is made on a later turn, when the window may have lost key status, a recording may
  // have begun or another path may have asked, so these conditions are tested again there.
  s_.timers.post(liveness_.guard([this] {
    if (!appUpdate_ || !host_.mainWindowIsKey() || host_.appUpdateBusy() || askedBuilds_.count(appUpdate_->build)) {
      return;
    }
    askAppUpdate(*appUpdate_);
  }));
}

AppUpdatePlan AppUpdates::plan() const {
  const auto bundle = s_.system.runningBundle();
  // Without a running bundle the read-only state is passed as unknown, not as false.
  return AppUpdater::plan(bundle, s_.system.teamIdentifier(),
                          bundle ? s_.system.volumeReadOnly(*bundle) : std::optional<bool>());
}

void AppUpdates::askAppUpdate(const AppUpdateManifest& manifest) {
  // Recorded before the alert is answered, so automatic checks do not ask about this build again
  // while this object lives. Manual checks do not consult the set.
  askedBuilds_.insert(manifest.build);
  if (updater_) {
    updater_->bringForward();
    return;
  }
  const AppUpdatePlan p = plan();
  const AppMoveAlert alert = appUpdateAlert(appVersion_, manifest, p);
  // The manifest and plan are captured by value: a later check may replace appUpdate_ while the
  // alert is open, and the answer must act on what the alert described.
  s_.alerts.show(AlertRequest{alert.title, alert.message, {alert.confirm, alert.cancel}},
                 liveness_.guard([this, manifest, p](int chosen) {
                   if (chosen == 0) {
                     if (p.installs()) {
                       startUpdater(manifest, *p.installTo);
                     } else {
                       s_.urls.open(manifest.download);
                     }
                     return;
                   }
                   // "Later", Escape or the alert closed.
                   s_.preferences.setInteger(manifest.build, appUpdateDismissedBuildKey);
                 }));
}

void AppUpdates::startUpdater(const AppUpdateManifest& manifest, const std::string& bundle) {
  // Looked at again because an updater may have started while the alert was waiting for its
  // answer.
  if (updater_) {
    updater_->bringForward();
    return;
  }
  AppUpdater::Services services{
      s_.system, s_.timers, s_.alerts, s_.urls, s_.app, bundleIdentifier_, [this](const std::string& app) {
        // The new copy is in place either way; without the waiting
        // process it opens the next time the user starts Parlune.
        s_.system.startWhenThisProcessEnds(app);
        s_.app.terminate();
      }};
  updater_ = std::make_unique<AppUpdater>(
      services, manifest, bundle,
      [this, alive = liveness_.weak()] { return !alive.expired() && host_.appUpdateBusy(); }, liveness_.guard([this] {
        // Dropped on a later turn: the updater is still on the stack here.
        s_.timers.post(liveness_.guard([this] { updater_.reset(); }));
      }));
  updater_->start();
}

std::int64_t AppUpdates::dismissedBuild() const { return s_.preferences.integerForKey(appUpdateDismissedBuildKey); }

}  // namespace parlune
