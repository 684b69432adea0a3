/*
 * Simulates the files, running copies and login entry that an installation works with. Files are
 * one flat table from path to entry, and a folder's contents are the entries whose paths start
 * with its own. Copying, moving, trashing and restoring check that table first, trace the outcome,
 * then change it through copyTree and eraseTree. The administrator's helper works on the same
 * table, while running programs are kept apart, by process ID.
 */
#include "platform/sim/sim_installation.h"

#include "install/app_move.h"

namespace parlune {

namespace {

// The added slash keeps neighbours apart: /a/X.app2 is not under /a/X.app.
bool under(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

const char* errorName(AppFileError error) {
  switch (error) {
    case AppFileError::none:
      return "none";
    case AppFileError::noPermission:
      return "noPermission";
    case AppFileError::other:
      break;
  }
  return "other";
}

}  // namespace

// An app is two entries, its folder and its program. Lookups standardize their path but this
// stores it as given, so pass it in standard form.
void SimAppFiles::addApp(const std::string& path, const std::optional<std::string>& identifier,
                         const std::string& program) {
  files[path] = SimFile{true, identifier, program, false};
  files[path + "/" + program] = SimFile{false, std::nullopt, std::nullopt, true};
}

// Finds exact entries only: with just /a/X.app added, /a does not exist.
bool SimAppFiles::exists(const std::string& path) const { return files.count(standardizedPath(path)) > 0; }

std::optional<AppBundleFacts> SimAppFiles::readBundle(const std::string& path) const {
  const auto it = files.find(standardizedPath(path));
  if (it == files.end() || !it->second.appFolder) return std::nullopt;
  AppBundleFacts facts{it->second.identifier, std::nullopt};
  // Built from the recorded program name without looking the file up; isExecutable is the separate
  // check.
  if (it->second.program) facts.executable = it->first + "/" + *it->second.program;
  return facts;
}

bool SimAppFiles::isExecutable(const std::string& path) const {
  const auto it = files.find(standardizedPath(path));
  return it != files.end() && it->second.executable;
}

void SimAppFiles::eraseTree(const std::string& path) {
  for (auto it = files.begin(); it != files.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
    it = under(it->first, path) ? files.erase(it) : std::next(it);
  }
}

void SimAppFiles::copyTree(const std::string& from, const std::string& to) {
  // Collected apart first, so the loop never meets entries it has just added.
  std::map<std::string, SimFile> copied;
  for (const auto& [path, file] : files) {
    // From /a/X.app to /b/Y.app, the entry /a/X.app/run becomes /b/Y.app/run.
    if (under(path, from)) copied[to + path.substr(from.size())] = file;
  }
  // Insert keeps entries that are already there, so callers make sure the destination is free or
  // erase it first.
  files.insert(copied.begin(), copied.end());
}

void SimAppFiles::remove(const std::string& path) {
  if (!exists(path)) return;
  trace_.add("fileRemove", Json{{"path", path}});
  eraseTree(standardizedPath(path));
}

AppFileError SimAppFiles::copy(const std::string& from, const std::string& to) {
  AppFileError error = copyErrors.count(to) ? copyErrors.at(to) : AppFileError::none;
  // A scripted error wins; otherwise a missing source or a taken destination fails.
  if (error == AppFileError::none && (!exists(from) || exists(to))) error = AppFileError::other;
  trace_.add("fileCopy", Json{{"from", from}, {"to", to}, {"error", errorName(error)}});
  if (error == AppFileError::none) copyTree(from, to);
  return error;
}

AppFileError SimAppFiles::move(const std::string& from, const std::string& to) {
  AppFileError error = moveErrors.count(to) ? moveErrors.at(to) : AppFileError::none;
  if (error == AppFileError::none && (!exists(from) || exists(to))) error = AppFileError::other;
  trace_.add("fileMove", Json{{"from", from}, {"to", to}, {"error", errorName(error)}});
  if (error != AppFileError::none) return error;
  copyTree(from, to);
  eraseTree(from);
  // The move still reports success, but nothing at the destination is executable, which only a
  // later check reveals.
  if (breakOnMove.count(to)) {
    for (auto& [path, file] : files) {
      if (under(path, to)) file.executable = false;
    }
  }
  return error;
}

AppFileError SimAppFiles::trash(const std::string& path, std::optional<TrashedItem>& trashed) {
  // Cleared first, so a failed call leaves no item from an earlier one.
  trashed.reset();
  AppFileError error = trashErrors.count(path) ? trashErrors.at(path) : AppFileError::none;
  if (error == AppFileError::none && !exists(path)) error = AppFileError::other;
  trace_.add("fileTrash", Json{{"path", path}, {"error", errorName(error)}});
  if (error != AppFileError::none) return error;
  // The counter gives each trashed item its own place, even when the same path is trashed twice.
  const std::string location = "/home/user/.local/share/Trash/files/" + std::to_string(++trashed_);
  copyTree(path, location);
  eraseTree(path);
  trashed = TrashedItem{path, location};
  return error;
}

bool SimAppFiles::restore(const TrashedItem& item) {
  // Something new at the original path blocks the restore, and the item stays in the trash.
  const bool ok = exists(item.location) && !exists(item.original);
  trace_.add("fileRestore", Json{{"path", item.original}, {"ok", ok}});
  if (!ok) return false;
  copyTree(item.location, item.original);
  eraseTree(item.location);
  return true;
}

std::optional<bool> SimAppFiles::volumeIsReadOnly(const std::string& path) const {
  // The first listed folder that holds the path decides, so order matters when folders are nested.
  for (const auto& [folder, value] : readOnly) {
    if (under(path, folder)) return value;
  }
  return std::nullopt;
}

void SimAppFiles::adminCopy(const std::string& from, const std::string& to) {
  // Without this, copyTree would keep the old entries at the destination.
  eraseTree(to);
  copyTree(from, to);
}

std::vector<std::int32_t> SimAppCopies::runningIn(const std::string& folder) const {
  std::vector<std::int32_t> found;
  for (const auto& [pid, program] : running) {
    if (program.rfind(folder + "/", 0) == 0) found.push_back(pid);
  }
  return found;
}

void SimAppCopies::askToQuit(std::int32_t pid) {
  trace_.add("copyAskedToQuit", Json{{"pid", pid}});
  // A process not listed here keeps running and is then returned by waitForExit.
  if (quitWhenAsked.count(pid)) running.erase(pid);
}

// No time passes: the seconds are only traced. If 10 and 11 were asked to quit and only 10 did,
// this gives 11.
std::vector<std::int32_t> SimAppCopies::waitForExit(std::vector<std::int32_t> pids, double seconds) {
  std::erase_if(pids, [this](std::int32_t pid) { return running.count(pid) == 0; });
  trace_.add("copyWait", Json{{"seconds", seconds}, {"left", pids}});
  return pids;
}

bool SimAppCopies::startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  trace_.add("startDetached", Json{{"program", program}, {"arguments", arguments}, {"ok", !startFails}});
  if (startFails) return false;
  started.push_back(Start{program, arguments});
  return true;
}

void SimFileManager::reveal(const std::string& path) { trace_.add("fileManagerReveal", Json{{"path", path}}); }

void SimFileManager::openFolder(const std::string& path) { trace_.add("fileManagerOpenFolder", Json{{"path", path}}); }

bool SimAdminHelper::move(const std::string& source, const std::string& destination) {
  const bool ok = available && confirms && files_.exists(source);
  trace_.add("adminMove", Json{{"source", source}, {"destination", destination}, {"ok", ok}});
  // Replaces whatever is at the destination and leaves the source in place.
  if (ok) files_.adminCopy(source, destination);
  return ok;
}

void SimLoginItems::registerItem() {
  trace_.add("loginItemRegister");
  // Lets a test have registration end in a status of its choice.
  current = registerGives;
}

void SimLoginItems::unregisterItem() {
  trace_.add("loginItemUnregister");
  current = LoginItemStatus::notRegistered;
}

void SimLoginItems::openSettings() { trace_.add("loginItemSettings"); }

}  // namespace parlune
