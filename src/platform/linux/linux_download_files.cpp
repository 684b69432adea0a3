/*
 * Carries out file operations on downloads through direct system calls, and reports failure as
 * false except in removal, which stays silent. Mode changes go through an opened descriptor, so
 * the object that was checked is the one changed. Nothing is kept between calls.
 */
#include "platform/linux/linux_download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace parlune {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

bool LinuxDownloadFiles::createFolder(const std::string& path, unsigned mode) {
  const std::size_t slash = path.rfind('/');
  // Only an absolute path with a last name passes: "/a/b" splits into "/a" and "b", "/b" into "/"
  // and "b", while "/a/" and "/" are refused.
  if (path.empty() || path.front() != '/' || slash == std::string::npos || slash + 1 >= path.size()) return false;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const Fd folder(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return false;
  if (mkdirat(folder.fd, name.c_str(), static_cast<mode_t>(mode)) != 0) return false;
  // The umask may have taken bits away: set exactly the mode asked for, on
  // the folder just made (never on a link put in its place since).
  const Fd made(openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (made.fd < 0 || fstat(made.fd, &info) != 0 || info.st_uid != geteuid() ||
      fchmod(made.fd, static_cast<mode_t>(mode)) != 0) {
    if (made.fd >= 0) unlinkat(folder.fd, name.c_str(), AT_REMOVEDIR);
    return false;
  }
  return true;
}

bool LinuxDownloadFiles::setPermissions(const std::string& path, unsigned mode) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG check then
  // turns it away.
  const Fd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return fchmod(file.fd, static_cast<mode_t>(mode)) == 0;
}

bool LinuxDownloadFiles::exists(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

bool LinuxDownloadFiles::replace(const std::string& destination, const std::string& from) {
  return rename(from.c_str(), destination.c_str()) == 0;
}

bool LinuxDownloadFiles::move(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Other errors, such as EEXIST for a taken target, are final. Only a refused flag or an absent
  // system call leads on to the hard link.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without renameat2's flags: a hard link never replaces.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

void LinuxDownloadFiles::remove(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace parlune
