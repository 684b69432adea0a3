// parlune-admin-helper: the only work Parlune does with an administrator's
// rights, run through pkexec. It takes a fixed subcommand and a fixed list of
// arguments, never a command text, and checks every path before touching it.
//
//   parlune-admin-helper move SOURCE DESTINATION
//     Puts a copy of the application folder SOURCE at DESTINATION (a folder
//     named "<name>.app"), replacing what is there. The copy is made beside
//     the destination under its staging name first; the old copy is only
//     removed once the new one is in place, and comes back when that fails.
//
//   parlune-admin-helper install SOURCE BUILD
//     Replaces the application folder this helper belongs to with a copy of
//     the unpacked release SOURCE, whose build must be exactly BUILD. Trust
//     comes only from the installed folder: the helper stages the copy where
//     the user cannot change it, re-checks its signed file list against the
//     release key the installed copy names, exchanges the two folders in one
//     step and checks the result again; a result that does not check out is
//     exchanged back.
//
// Exit status: 0 done, 1 failed (nothing changed), 2 bad request, 3 the
// installed copy did not check out and could not be exchanged back.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/app_move.h"
#include "platform/linux/app_update_files.h"

namespace {

namespace fs = std::filesystem;
using parlune::appMoveStaging;
using parlune::lastPathComponent;
using parlune::standardizedPath;

constexpr int done = 0;
constexpr int failed = 1;
constexpr int badRequest = 2;

int refuse(const char* why) {
  std::fprintf(stderr, "parlune-admin-helper: %s\n", why);
  return badRequest;
}

bool isPlainAbsolute(const std::string& path) {
  return !path.empty() && path.front() == '/' && standardizedPath(path) == path && path != "/";
}

bool isAppFolderName(const std::string& name) {
  return name.size() >= 5 && name.front() != '.' && name.compare(name.size() - 4, 4, ".app") == 0;
}

// A real folder (not a link) holding Contents/app-info.json.
bool isAppFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return lstat((path + "/Contents/app-info.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int move(const std::vector<std::string>& args) {
  if (args.size() != 2) return refuse("move takes SOURCE and DESTINATION");
  const std::string& source = args[0];
  const std::string& destination = args[1];
  if (!isPlainAbsolute(source) || !isPlainAbsolute(destination)) return refuse("paths must be plain absolute paths");
  if (!isAppFolderName(lastPathComponent(destination))) return refuse("the destination must be named <name>.app");
  if (!isAppFolder(source)) return refuse("the source is not an application folder");
  if (destination == source || destination.rfind(source + "/", 0) == 0)
    return refuse("the destination lies in the source");
  struct stat st {};
  if (lstat(destination.c_str(), &st) == 0 && !isAppFolder(destination)) {
    return refuse("the destination holds something other than an application folder");
  }

  const std::string staging = appMoveStaging(destination);
  const std::string replaced = parlune::appendingPathComponent(parlune::parentPath(destination),
                                                               "." + lastPathComponent(destination) + ".replaced");
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::permissions(staging, fs::status(source).permissions(), ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return failed;
  }
  const bool hadOld = lstat(destination.c_str(), &st) == 0;
  if (hadOld) {
    fs::remove_all(replaced, ec);
    fs::rename(destination, replaced, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return failed;
    }
  }
  fs::rename(staging, destination, ec);
  if (ec) {
    std::error_code ignored;
    if (hadOld) fs::rename(replaced, destination, ignored);
    fs::remove_all(staging, ignored);
    return failed;
  }
  if (hadOld) fs::remove_all(replaced, ec);
  return done;
}

// The application folder holding this program (Contents/libexec/ of it).
std::optional<std::string> ownAppFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path libexec = exe.parent_path();
  const fs::path contents = libexec.parent_path();
  const fs::path app = contents.parent_path();
  if (libexec.filename() != "libexec" || contents.filename() != "Contents") return std::nullopt;
  if (!isAppFolderName(app.filename().string()) || !isAppFolder(app.string())) return std::nullopt;
  return app.string();
}

int install(const std::vector<std::string>& args) {
  if (args.size() != 2) return refuse("install takes SOURCE and BUILD");
  if (!isPlainAbsolute(args[0]) || !isAppFolder(args[0])) return refuse("the source is not an application folder");
  const auto own = ownAppFolder();
  if (!own) return refuse("the helper does not run from an application folder");
  if (*own == args[0] || args[0].rfind(*own + "/", 0) == 0) return refuse("the source lies in the installed folder");
  return parlune::adminHelperInstall(*own, args);
}

const std::map<std::string, std::function<int(const std::vector<std::string>&)>>& subcommands() {
  static const std::map<std::string, std::function<int(const std::vector<std::string>&)>> table{
      {"move", move},
      {"install", install},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return refuse("no subcommand");
  const auto& table = subcommands();
  const auto it = table.find(argv[1]);
  if (it == table.end()) return refuse("unknown subcommand");
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second(args);
}
