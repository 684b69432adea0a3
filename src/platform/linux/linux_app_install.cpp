/*
 * Does the file, process and desktop work behind installing or moving the application on Linux.
 * The operations keep no state between calls apart from the D-Bus name in LinuxAppCopies. Trashing
 * works in two halves: trash() notes which info files exist, lets GIO trash the item and looks for
 * the new entry, whose location restore() later uses to put the item back. Requests to other
 * desktop programs share one blocking session-bus call, and each has a fallback for when no reply
 * comes.
 */
#include "platform/linux/linux_app_install.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "install/app_move.h"
#include "platform/linux/app_info_file.h"

namespace parlune {

namespace fs = std::filesystem;

namespace {

AppFileError fileError(const std::error_code& error) {
  if (!error) return AppFileError::none;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return AppFileError::noPermission;
  }
  return AppFileError::other;
}

// A missing or unreadable folder gives an empty list, and an error midway keeps the names read so
// far.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// The trash folders GIO may use for a path: the home trash, and the
// per-user trash folders at the top of the path's own file system.
std::vector<std::string> trashFoldersFor(const std::string& path) {
  std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/Trash"};
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0) return folders;
  // Climbs while the parent is on the same device as the item, so top ends at the mount point. For
  // /media/disk/apps/X on a disk of its own, top goes from /media/disk/apps to /media/disk and
  // stops there, as /media has another device number. With uid 1000 the candidates are
  // /media/disk/.Trash/1000 and /media/disk/.Trash-1000.
  std::string top = parentPath(path);
  for (;;) {
    const std::string up = parentPath(top);
    struct stat above {};
    if (up == top || stat(up.c_str(), &above) != 0 || above.st_dev != file.st_dev) break;
    top = up;
  }
  const std::string uid = std::to_string(getuid());
  folders.push_back(appendingPathComponent(top, ".Trash/" + uid));
  folders.push_back(appendingPathComponent(top, ".Trash-" + uid));
  return folders;
}

std::string unescaped(const std::string& text) {
  char* plain = g_uri_unescape_string(text.c_str(), nullptr);
  if (!plain) return text;
  std::string out(plain);
  g_free(plain);
  return out;
}

// A session-bus call with a reply; false when the bus or the peer failed.
GVariant* sessionCall(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    // g_variant_new returns a floating value that the D-Bus call would take over. With no bus
    // there is no call, so it is sunk and released here.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* error = nullptr;
  // Blocks the calling thread for up to 5000 ms. A null reply type accepts any reply, and a
  // non-null result must be unreferenced by the caller.
  GVariant* result = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(bus);
  return result;
}

bool fileManagerCall(const char* method, const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return false;
  const gchar* uris[] = {uri, nullptr};
  GVariant* result = sessionCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr);
  g_free(uri);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

void openWithDefaultHandler(const std::string& folder) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

// Signal 0 delivers nothing and only tests the pid. EPERM means the process exists but may not be
// signalled. A process that has ended but is not yet reaped still counts as existing.
bool processExists(std::int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::optional<AppBundleFacts> readAppFolder(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto info = readJsonObjectFile(appFolderInfoPath(folder));
  if (!info) return std::nullopt;
  AppBundleFacts facts;
  if (const Json* id = jsonMember(*info, "CFBundleIdentifier"); id && id->is_string()) {
    facts.identifier = id->get<std::string>();
  }
  // The program is Contents/bin/<CFBundleExecutable>; a folder that does not
  // name one runs the usual program name.
  std::optional<std::string> program = "parlune-desktop";
  if (const Json* name = jsonMember(*info, "CFBundleExecutable")) {
    program.reset();
    if (name->is_string()) {
      const auto text = name->get<std::string>();
      // The name must be a single path component, so the program stays inside Contents/bin. A name
      // such as ../other leaves executable unset; it does not fall back to the usual name.
      if (!text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos) program = text;
    }
  }
  if (program) facts.executable = folder + "/Contents/bin/" + *program;
  return facts;
}

std::optional<TrashedItem> findTrashEntry(const std::string& trashFolder, const std::string& original,
                                          const std::vector<std::string>& before) {
  const std::set<std::string> old(before.begin(), before.end());
  const std::string suffix = ".trashinfo";
  for (const auto& name : namesIn(trashFolder + "/info")) {
    // The size test comes before the suffix comparison because name.size() - suffix.size() would
    // wrap around for a shorter name. A file called just .trashinfo is skipped as well.
    if (old.count(name) || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::ifstream in(trashFolder + "/info/" + name);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Path=", 0) != 0) continue;
      std::string path = unescaped(line.substr(5));
      // Trash folders at the top of a file system keep paths relative to it.
      if (!path.empty() && path.front() != '/') {
        // Both folder forms lead to the same top: /media/disk/.Trash/1000 and
        // /media/disk/.Trash-1000 are cut to /media/disk, so apps/X becomes /media/disk/apps/X.
        const std::string top = trashFolder.substr(0, trashFolder.rfind("/.Trash"));
        path = appendingPathComponent(top, path);
      }
      if (standardizedPath(path) == standardizedPath(original)) {
        return TrashedItem{original, trashFolder + "/files/" + name.substr(0, name.size() - suffix.size())};
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> LinuxAppFiles::runningBundle() const { return runningAppFolder(); }

bool LinuxAppFiles::systemInstall() const { return runsFromSystemInstall(); }

std::string LinuxAppFiles::applicationsFolder() {
  const std::string folder = std::string(g_get_home_dir()) + "/Applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// lstat does not follow links, so a dangling link still counts as existing: its name is taken.
bool LinuxAppFiles::exists(const std::string& path) const {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::optional<AppBundleFacts> LinuxAppFiles::readBundle(const std::string& path) const { return readAppFolder(path); }

bool LinuxAppFiles::isExecutable(const std::string& path) const {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void LinuxAppFiles::remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

AppFileError LinuxAppFiles::copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Links are recreated as links instead of being replaced by what they point to. A file already
  // present at the destination makes the copy fail, and whatever was copied until then stays
  // there.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) {
    // Folders keep their modes too (files and links already do).
    fs::permissions(to, fs::status(from).permissions(), ec);
  }
  return fileError(ec);
}

AppFileError LinuxAppFiles::move(const std::string& from, const std::string& to) {
  std::error_code ec;
  // There is no fallback to copying: a rename between file systems fails and is reported as other.
  fs::rename(from, to, ec);
  return fileError(ec);
}

AppFileError LinuxAppFiles::trash(const std::string& path, std::optional<TrashedItem>& trashed) {
  trashed.reset();
  const auto folders = trashFoldersFor(path);
  std::vector<std::vector<std::string>> before;
  // The snapshot must be taken before g_file_trash. If the same path was trashed earlier, its old
  // info file names the same path and could be mistaken for the new one.
  for (const auto& folder : folders) before.push_back(namesIn(folder + "/info"));

  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    const bool denied = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED;
    if (error) g_error_free(error);
    return denied ? AppFileError::noPermission : AppFileError::other;
  }
  // before[i] belongs to folders[i], so both lists must keep the same order. When no entry is
  // found the call still succeeds, with trashed left empty.
  for (std::size_t i = 0; i < folders.size() && !trashed; ++i) trashed = findTrashEntry(folders[i], path, before[i]);
  return AppFileError::none;
}

bool LinuxAppFiles::restore(const TrashedItem& item) {
  std::error_code ec;
  fs::rename(item.location, item.original, ec);
  if (ec) return false;
  const fs::path location(item.location);
  // From Trash/files/X this goes up to Trash and down to Trash/info/X.trashinfo. The info file
  // goes last, so a failed rename leaves the trash entry complete; failing to delete it does not
  // turn the restore into a failure.
  const fs::path info = location.parent_path().parent_path() / "info" / (location.filename().string() + ".trashinfo");
  fs::remove(info, ec);
  return true;
}

std::optional<bool> LinuxAppFiles::volumeIsReadOnly(const std::string& path) const {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return (st.f_flag & ST_RDONLY) != 0;
}

std::vector<std::int32_t> LinuxAppCopies::runningIn(const std::string& folder) const {
  std::vector<std::int32_t> found;
  // The trailing slash keeps siblings out: /home/u/App must not match a program in /home/u/App2.
  const std::string prefix = standardizedPath(folder) + "/";
  const pid_t self = getpid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Process folders have purely numeric names. At most nine digits, up to 999999999, fit into
    // std::int32_t, so the conversion cannot overflow.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    const auto pid = static_cast<std::int32_t>(std::stol(name));
    if (pid == self) continue;
    struct stat owner {};
    if (stat(it->path().c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
    std::error_code linkError;
    const auto exe = fs::read_symlink(it->path() / "exe", linkError);
    if (linkError) continue;
    // Linux appends a deletion mark to the end of this link once the program file is gone;
    // comparing only the prefix still finds such a process.
    if (exe.string().rfind(prefix, 0) == 0) found.push_back(pid);
  }
  return found;
}

// For example, org.example.my-app becomes /org/example/my_app, because D-Bus object paths do not
// allow dashes.
std::string applicationObjectPath(const std::string& appID) {
  std::string path = "/" + appID;
  for (auto& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

void LinuxAppCopies::askToQuit(std::int32_t pid) {
  // The copy that owns the application's name takes the request on its own
  // channel; any other is sent the termination signal, which the
  // application treats as its Quit command.
  bool asked = false;
  // Several copies may run while one owns the name. Without comparing the owner's pid, the quit
  // request could close a different copy from the one meant.
  if (GVariant* owner =
          sessionCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", appID_.c_str()), G_VARIANT_TYPE("(u)"))) {
    guint32 ownerPid = 0;
    g_variant_get(owner, "(u)", &ownerPid);
    g_variant_unref(owner);
    if (ownerPid == static_cast<guint32>(pid)) {
      GVariant* done = sessionCall(appID_.c_str(), applicationObjectPath(appID_).c_str(), "org.gtk.Actions", "Activate",
                                   g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr);
      if (done) {
        asked = true;
        g_variant_unref(done);
      }
    }
  }
  if (!asked) kill(pid, SIGTERM);
}

// Returns the pids still present at the last check, so an empty list means that all have ended.
// With seconds at 0 or below the loop never runs and the list comes back unchecked.
std::vector<std::int32_t> LinuxAppCopies::waitForExit(std::vector<std::int32_t> pids, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pids.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::erase_if(pids, [](std::int32_t pid) { return !processExists(pid); });
  }
  return pids;
}

std::int32_t LinuxAppCopies::ownProcess() const { return static_cast<std::int32_t>(getpid()); }

// program has to be a path, since GLib is not told to search PATH. The new process starts in / and
// gets its own session through setsid, which separates it from our working directory and terminal.
bool LinuxAppCopies::startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<gchar*> argv;
  // argv points into the strings of all, so all must not change after this loop.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP GLib starts the program through an intermediate
  // process, so it is never our child and outlives us.
  const bool ok = g_spawn_async(
      "/", argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL), [](gpointer) { setsid(); },
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

void LinuxFileManager::reveal(const std::string& path) {
  if (!fileManagerCall("ShowItems", path)) openWithDefaultHandler(parentPath(path));
}

void LinuxFileManager::openFolder(const std::string& path) {
  if (!fileManagerCall("ShowFolders", path)) openWithDefaultHandler(path);
}

// Blocks until the helper has ended, including the time spent on authentication. Only an exit
// status of 0 gives true; a refusal, another status or a signal gives false.
bool LinuxAdminHelper::move(const std::string& source, const std::string& destination) {
  gchar* pkexec = g_find_program_in_path("pkexec");
  const auto folder = executableDirectory();
  if (!pkexec || !folder) {
    g_free(pkexec);
    return false;
  }
  const std::string helper = standardizedPath(*folder + "/../libexec/parlune-admin-helper");
  if (access(helper.c_str(), X_OK) != 0) {
    g_free(pkexec);
    return false;
  }
  auto arguments = adminMoveArguments(pkexec, helper, source, destination);
  g_free(pkexec);
  std::vector<gchar*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr,
                                nullptr, &status, &error);
  if (error) g_error_free(error);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace parlune
