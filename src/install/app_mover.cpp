/*
 * Carries out the move through the platform services: it gathers the facts appMovePlan decides on,
 * shows the questions and does the file work. move quits a copy running at the destination, fills
 * and checks a staging folder, swaps it into place, checks again, and only then trashes the source
 * and relaunches. On this direct path an existing copy goes to the trash, so it can be restored if
 * a later step fails. When permission is missing, the administrator helper does the move instead.
 */
#include "install/app_mover.h"

#include "core/log.h"
#include "nudge/meeting_settings.h"

namespace parlune {

namespace {

// The program path the relaunch starts: the folder's own program, else the
// place the layout puts it.
std::string programOf(const AppFiles& files, const std::string& app) {
  if (auto facts = files.readBundle(app); facts && facts->executable) return *facts->executable;
  return appendingPathComponent(app, "Contents/bin/parlune-desktop");
}

}  // namespace

bool runsInstalled(const AppFiles& files) {
  // When the program runs from a bundle folder, its path alone decides; the system package is
  // considered only without one.
  if (const auto bundle = files.runningBundle()) return isInstalledApp(*bundle) && !isTranslocated(*bundle);
  return files.systemInstall();
}

std::optional<std::string> AppMover::translocatedOriginal(const std::string&) { return std::nullopt; }

AppOccupant AppMover::occupant(const std::string& path) const {
  if (!s_.files.exists(path)) return AppOccupant::empty;
  const auto facts = s_.files.readBundle(path);
  const auto own = s_.bundle.identifier();
  // A missing identifier on either side counts as another application, so the plan never offers to
  // replace something it cannot recognize. complete differs here: it accepts two absent
  // identifiers as equal.
  if (!facts || !facts->identifier || !own) return AppOccupant::other;
  return *facts->identifier == *own ? AppOccupant::same : AppOccupant::other;
}

AppMovePlan AppMover::plan(const std::optional<Url>& origin) const {
  const auto bundle = s_.files.runningBundle();
  if (!bundle) return AppMovePlan::none();
  return appMovePlan(*bundle, origin, translocatedOriginal(*bundle), s_.files.applicationsFolder(),
                     [this](const std::string& path) { return occupant(path); });
}

void AppMover::confirm(const AppMoveAlert& alert, std::function<void(bool confirmed)> done) {
  s_.alerts.show(AlertRequest{alert.title, alert.message, {alert.confirm, alert.cancel}},
                 [done = std::move(done)](int chosen) {
                   // The confirm button is listed first, so only index 0 means yes; any other
                   // answer counts as a refusal.
                   if (done) done(chosen == 0);
                 });
}

void AppMover::tell(const std::string& line) {
  s_.alerts.show(AlertRequest{line, "", {"OK"}}, [](int) {});
}

void AppMover::showInFinder(const std::optional<std::string>& original) {
  std::optional<std::string> shown = original;
  // A translocated path is swapped for its original, which is always absent here, so nothing is
  // revealed and only the Applications folder opens.
  if (shown && isTranslocated(*shown)) shown = translocatedOriginal(*shown);
  if (shown) s_.fileManager.reveal(*shown);
  s_.fileManager.openFolder(s_.files.applicationsFolder());
}

bool AppMover::quitCopy(const std::string& destination) {
  auto pids = s_.copies.runningIn(standardizedPath(destination));
  for (auto pid : pids) s_.copies.askToQuit(pid);
  if (pids.empty()) return true;
  // The wait returns the processes still running, so an empty result means all of them quit in
  // time.
  return s_.copies.waitForExit(std::move(pids), appMoveQuitSeconds).empty();
}

bool AppMover::complete(const std::string& path) const {
  const auto facts = s_.files.readBundle(path);
  if (!facts || facts->identifier != s_.bundle.identifier() || !facts->executable) return false;
  return s_.files.isExecutable(*facts->executable);
}

void AppMover::relaunch(const std::string& app) {
  const std::string program = programOf(s_.files, app);
  // The waiting shell must be started before terminate, since it watches this process for its
  // exit. If the shell cannot start, the program is launched directly, without waiting.
  if (!s_.copies.startDetached("/bin/sh", relaunchArguments(s_.copies.ownProcess(), program))) {
    s_.copies.startDetached(program, {});
  }
  if (s_.terminate) s_.terminate();
}

AppMoveOutcome AppMover::move(const std::string& destination, bool replacing) {
  const auto sourceFolder = s_.files.runningBundle();
  if (replacing && !quitCopy(destination)) {
    moveLog().log("Move to Applications: the installed copy did not quit");
    return AppMoveOutcome::otherCopyRunning;
  }
  const auto failed = [] {
    moveLog().error("Move to Applications failed");
    return AppMoveOutcome::failed;
  };
  if (!sourceFolder) return failed();
  const std::string& source = *sourceFolder;
  const std::string staging = appMoveStaging(destination);
  // Clears what an interrupted earlier move may have left, so the copy starts from an empty place.
  s_.files.remove(staging);

  // The copy that was at the destination, while it waits in the trash.
  std::optional<TrashedItem> replaced;
  // Clears the destination before restoring the old copy there. Resetting the record makes a
  // second call do nothing, which matters because both a failed swap and the final check may call
  // it.
  const auto putBack = [&] {
    if (!replaced) return;
    s_.files.remove(destination);
    s_.files.restore(*replaced);
    replaced.reset();
  };

  AppFileError error = s_.files.copy(source, staging);
  // The staged copy is checked before the destination is touched, so an incomplete copy fails
  // while the installed one is still in place.
  if (error == AppFileError::none && !complete(staging)) error = AppFileError::other;
  if (error == AppFileError::none && s_.files.exists(destination)) error = s_.files.trash(destination, replaced);
  if (error == AppFileError::none) {
    error = s_.files.move(staging, destination);
    if (error != AppFileError::none) putBack();
  }
  if (error != AppFileError::none) {
    s_.files.remove(staging);
    // Only a lack of permission leads to the administrator; any other error would not be cured by
    // more rights.
    if (error != AppFileError::noPermission) return failed();
    moveLog().log("Move to Applications: no write access, asking for an administrator");
    if (!s_.admin.move(source, destination)) return failed();
  }

  if (!complete(destination)) {
    // A copy that does not verify never replaces a working one.
    putBack();
    return failed();
  }
  // The source goes only after the destination has passed its check, so a usable copy remains at
  // every point. The result of trashing is not examined, as the move has already succeeded.
  if (shouldTrashAppMoveSource(source, s_.files.volumeIsReadOnly(source))) {
    std::optional<TrashedItem> ignored;
    s_.files.trash(source, ignored);
  }
  s_.preferences.setBool(false, MeetingKey::menuBarIntroShown);
  moveLog().log("Moved to Applications; reopening from there");
  relaunch(destination);
  return AppMoveOutcome::moved;
}

}  // namespace parlune
