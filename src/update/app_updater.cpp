/*
 * Drives one update as a chain of callbacks: start() fetches the archive, downloadEnded() its
 * signature, signatureEnded() has both unpacked, checked() judges the result, and
 * installWhenFree() holds it back while busy_ answers true. install() then replaces the copy at
 * destination_, and installEnded() relaunches it, retries as administrator or gives up. Failures
 * and cancelling meet in finish(), while a successful install has its own ending. finished_ is the
 * shared stop flag, so the steps that can arrive late test it first.
 */
#include "update/app_updater.h"

#include "core/log.h"

namespace parlune {

// With no bundle, volumeReadOnly is ignored and true is passed along with an empty path; with one,
// the caller's value goes through unchanged, including an absent one.
AppUpdatePlan AppUpdater::plan(const std::optional<std::string>& bundle, const std::optional<std::string>& team,
                               std::optional<bool> volumeReadOnly) {
  // Outside an application folder the copy has to be installed first.
  return appUpdatePlan(bundle.value_or(""), team, bundle ? volumeReadOnly : std::optional<bool>(true));
}

// Members are initialised in the header's declaration order: version_ reads manifest_ because the
// parameter has already been moved from, and window_ needs services_ in place.
AppUpdater::AppUpdater(Services services, AppUpdateManifest manifest, std::string destination,
                       std::function<bool()> busy, std::function<void()> ended)
    : services_(services),
      manifest_(std::move(manifest)),
      destination_(std::move(destination)),
      version_(appVersionLine(manifest_.version, std::to_string(manifest_.build))),
      busy_(std::move(busy)),
      ended_(std::move(ended)),
      window_(services_.system.makeWindow()) {
  window_->cancelPressed = liveness_.guard([this] { cancelPressed(); });
}

AppUpdater::~AppUpdater() {
  // Dropped while still running (its owner went away): leave nothing behind.
  if (!finished_) {
    // The transfer is dropped before the folder that holds its target file is removed.
    download_.reset();
    if (work_) services_.system.removeFolder(*work_);
  }
}

void AppUpdater::show(const AppUpdatePhase& phase) {
  window_->show(appUpdatePhaseLine(version_, phase), appUpdateFraction(phase));
}

void AppUpdater::start() {
  // work_ doubles as the started flag. It is not cleared afterwards, so one updater makes at most
  // one attempt.
  if (finished_ || work_) return;
  show(AppUpdatePhase::downloading(0, -1));
  window_->setCancelEnabled(true);
  work_ = services_.system.makeWorkFolder();
  // work_ is still empty here, so finish() has no folder to remove.
  if (!work_) {
    fail(AppUpdateProblem::download);
    return;
  }
  updateLog().log("Update: downloading build " + std::to_string(manifest_.build));
  download_ = services_.system.download(manifest_.download, *work_ + "/Parlune.zip", archiveLimit,
                                        liveness_.guard([this](std::int64_t received, std::int64_t expected) {
                                          // Progress that arrives before download_ is assigned, or
                                          // after it is reset, is not shown, so it cannot
                                          // overwrite a later phase.
                                          if (!finished_ && download_)
                                            show(AppUpdatePhase::downloading(received, expected));
                                        }),
                                        liveness_.guard([this](bool saved) { downloadEnded(saved); }));
}

void AppUpdater::downloadEnded(bool ok) {
  if (finished_) return;
  download_.reset();
  if (!ok) {
    updateLog().error("Update: the download failed");
    fail(AppUpdateProblem::download);
    return;
  }
  // The detached signature sits beside the archive, fetched the same way.
  auto signatureUrl = Url::parse(manifest_.download.string() + ".sig");
  // An address that does not parse counts as a missing signature, so the user gets the signature
  // notice and not the download one.
  if (!signatureUrl) {
    signatureEnded(false);
    return;
  }
  // download_ is reused for the signature, so finish() and the destructor drop whichever transfer
  // is current. Its progress is ignored, as it is at most 1024 bytes.
  download_ = services_.system.download(
      *signatureUrl, *work_ + "/Parlune.zip.sig", signatureLimit, [](std::int64_t, std::int64_t) {},
      liveness_.guard([this](bool saved) { signatureEnded(saved); }));
}

void AppUpdater::signatureEnded(bool ok) {
  if (finished_) return;
  download_.reset();
  if (!ok) {
    // Without its signature the archive is never opened.
    updateLog().error(std::string("Update refused: ") + appUpdateProblemName(AppUpdateProblem::signature));
    fail(AppUpdateProblem::signature);
    return;
  }
  const auto requirement = appUpdateRequirement(services_.system.teamIdentifier());
  services_.system.unpack(*work_ + "/Parlune.zip", *work_ + "/Parlune.zip.sig", *work_ + "/unpacked", requirement,
                          liveness_.guard([this](const AppUpdateUnpacked& unpacked) { checked(unpacked); }));
}

void AppUpdater::checked(const AppUpdateUnpacked& unpacked) {
  if (finished_) return;
  // The signature result comes first: the unpacked facts are compared with the bundle identifier
  // and build only when the archive is signed.
  const auto problem = unpacked.archiveSigned
                           ? appUpdateCheck(unpacked.facts, services_.bundleIdentifier, manifest_.build)
                           : std::optional<AppUpdateProblem>(AppUpdateProblem::signature);
  if (problem) {
    updateLog().error(std::string("Update refused: ") + appUpdateProblemName(*problem));
    fail(*problem);
    return;
  }
  app_ = unpacked.app;
  installWhenFree();
}

// Entered from checked(), from each timer tick and from install(). While busy, one repeating timer
// is kept: with three busy ticks the log line is written once and no second timer is made.
void AppUpdater::installWhenFree() {
  if (finished_ || !app_) return;
  if (busy_ && busy_()) {
    show(AppUpdatePhase::waiting());
    window_->setCancelEnabled(true);
    if (!waitTimer_) {
      updateLog().log("Update: waiting for the recording to end");
      waitTimer_ = services_.timers.every(appUpdateWaitSeconds, liveness_.guard([this] { installWhenFree(); }));
    }
    return;
  }
  if (waitTimer_) {
    waitTimer_->cancel();
    waitTimer_.reset();
  }
  show(AppUpdatePhase::installing());
  // From here the window offers no cancelling, unless install() finds a new recording and comes
  // back to the waiting phase.
  window_->setCancelEnabled(false);
  services_.timers.post(liveness_.guard([this] { install(); }));
}

void AppUpdater::install() {
  if (finished_) return;
  // A recording may have begun between the post and this turn, so busy_ is asked again right
  // before the copy is replaced.
  if (busy_ && busy_()) {
    installWhenFree();
    return;
  }
  const auto requirement = appUpdateRequirement(services_.system.teamIdentifier());
  if (!requirement) {
    installEnded(AppUpdateInstallOutcome::failed, true);
    return;
  }
  services_.system.install(*app_, destination_, manifest_.build, *requirement, false,
                           liveness_.guard([this](AppUpdateInstallOutcome outcome) { installEnded(outcome, false); }));
}

void AppUpdater::installEnded(AppUpdateInstallOutcome outcome, bool administrator) {
  if (finished_) return;
  switch (outcome) {
    case AppUpdateInstallOutcome::installed:
      // This ending bypasses finish(), so ended_ does not run. Setting the flag first also keeps
      // the destructor from removing the folder a second time.
      finished_ = true;
      if (waitTimer_) waitTimer_->cancel();
      waitTimer_.reset();
      // The process ends right after this: nothing may be left running.
      services_.system.removeFolderNow(*work_);
      updateLog().log("Updated to build " + std::to_string(manifest_.build) + "; reopening");
      window_->hide();
      if (services_.relaunch) services_.relaunch(destination_);
      return;
    case AppUpdateInstallOutcome::noPermission:
      // Only the first refusal leads to a retry. The second attempt reports back with
      // administrator true, so another noPermission falls through to the install failure below.
      if (!administrator) {
        updateLog().log("Update: no write access, asking for an administrator");
        const auto requirement = appUpdateRequirement(services_.system.teamIdentifier()).value_or("");
        services_.system.install(*app_, destination_, manifest_.build, requirement, true,
                                 liveness_.guard([this](AppUpdateInstallOutcome again) { installEnded(again, true); }));
        return;
      }
      break;
    case AppUpdateInstallOutcome::failed:
      break;
    case AppUpdateInstallOutcome::restoreFailed:
      updateLog().error("Update: the new copy could not be put in place");
      // This outcome has its own notice, so it calls tell() and finish() directly instead of going
      // through fail().
      tell(appUpdateRestoreFailedNotice(version_));
      finish();
      return;
  }
  updateLog().error("Update: the new copy could not be put in place");
  fail(AppUpdateProblem::install);
}

void AppUpdater::fail(AppUpdateProblem problem) {
  if (finished_) return;
  // The notice is queued first: finish() hands the updater back to its owner
  // and is the last thing done here.
  tell(appUpdateNotice(problem, version_));
  finish();
}

// The updater may be gone when the alert is answered.
void AppUpdater::tell(const AppUpdateNotice& notice) {
  services_.app.activate();
  // The answer callback captures the opener by reference and copies the address and the flag,
  // without this. The opener must therefore outlive the alert.
  UrlOpener& urls = services_.urls;
  services_.alerts.show({notice.title, notice.message, {"OK"}},
                        [&urls, download = manifest_.download, opens = notice.opensBrowser](int) {
                          if (opens) urls.open(download);
                        });
}

void AppUpdater::cancelPressed() {
  if (finished_) return;
  updateLog().log("Update cancelled");
  finish();
}

// Callers test finished_ beforehand, which keeps ended_ to one call. It comes last because the
// owner may let go of the updater in response, so no member may be touched after it.
void AppUpdater::finish() {
  finished_ = true;
  if (waitTimer_) waitTimer_->cancel();
  waitTimer_.reset();
  download_.reset();
  window_->hide();
  if (work_) services_.system.removeFolder(*work_);
  if (ended_) ended_();
}

void AppUpdater::bringForward() {
  services_.app.activate();
  window_->bringForward();
}

}  // namespace parlune
