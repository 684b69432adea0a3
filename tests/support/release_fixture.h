#pragma once

// Throw-away release folders and archives for the update tests: a small
// application folder, and zip archives written entry by entry (so that an
// archive can hold what no honest packer writes).

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace parlune::testsupport {

namespace fs = std::filesystem;

// A private folder removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "parlune-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// What the file holds; what was read when reading fails midway (a /proc
// file of a process that just ended), empty when it cannot be opened.
inline std::string readText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A minimal application folder: its keys, an executable, a library folder
// with a link inside it.
inline void makeAppFolder(const std::string& app, const std::string& build,
                          const std::string& identifier = "app.parlune.desktop", const std::string& extraKeys = "") {
  fs::create_directories(app + "/Contents/bin");
  fs::create_directories(app + "/Contents/lib");
  writeText(app + "/Contents/app-info.json", "{\"CFBundleIdentifier\": \"" + identifier +
                                                 "\", \"CFBundleVersion\": \"" + build +
                                                 "\", \"CFBundleShortVersionString\": \"1.0\"" + extraKeys + "}\n");
  writeText(app + "/Contents/bin/parlune-desktop", "#!/bin/sh\necho build " + build + "\n", fs::perms(0755));
  writeText(app + "/Contents/lib/libparlune.so.1", std::string(3000, 'L') + build);
  fs::create_symlink("libparlune.so.1", app + "/Contents/lib/libparlune.so");
}

// Every file, folder and link under `root` with its type, mode and content:
// two equal snapshots mean the tree is byte-identical.
inline std::vector<std::string> treeSnapshot(const std::string& root) {
  std::vector<std::string> lines;
  if (!fs::exists(fs::symlink_status(root))) return lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    std::string line = it->path().lexically_relative(root).string() + " " +
                       std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      line += " -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      line += " = " + readText(it->path().string());
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// One zip entry: a file, folder, link or anything else by its type bits.
struct ZipEntry {
  std::string name;
  std::string data;          // a file's bytes
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, ...
  unsigned mode = 0644;
  std::string link;      // a symbolic link's target
  std::string hardlink;  // a hard link's target name
};

// Sets the file type bits a zip's central directory records for its
// `index`th entry (libarchive writes no devices or pipes itself).
inline bool setZipEntryType(const std::string& path, std::size_t index, unsigned type, unsigned mode) {
  std::string bytes = readText(path);
  std::size_t at = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    at = bytes.find("PK\x01\x02", i == 0 ? 0 : at + 4);
    if (at == std::string::npos) return false;
  }
  const unsigned unixMode = type | mode;
  bytes[at + 40] = static_cast<char>(unixMode & 0xff);
  bytes[at + 41] = static_cast<char>((unixMode >> 8) & 0xff);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    return false;
  }
  bool ok = true;
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    const bool special = e.type != AE_IFREG && e.type != AE_IFDIR && e.type != AE_IFLNK;
    archive_entry_set_filetype(entry, special ? AE_IFREG : e.type);
    archive_entry_set_perm(entry, e.mode);
    if (!e.link.empty()) archive_entry_copy_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_copy_hardlink(entry, e.hardlink.c_str());
    archive_entry_set_size(entry,
                           e.type == AE_IFREG && e.hardlink.empty() ? static_cast<la_int64_t>(e.data.size()) : 0);
    ok = archive_write_header(a, entry) == ARCHIVE_OK && ok;
    if (e.type == AE_IFREG && !e.data.empty() && e.hardlink.empty()) {
      ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size()) && ok;
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    const unsigned type = entries[i].type;
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ok = setZipEntryType(path, i, type, entries[i].mode);
  }
  return ok;
}

// The entries of a folder tree as zip entries under `prefix`, the way the
// packaging script archives it.
inline std::vector<ZipEntry> zipEntriesOf(const std::string& root, const std::string& prefix) {
  std::vector<ZipEntry> entries;
  entries.push_back({prefix + "/", "", AE_IFDIR, 0755, "", ""});
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const auto status = fs::symlink_status(p);
    const std::string name = prefix + "/" + p.lexically_relative(root).string();
    const auto mode = static_cast<unsigned>(status.permissions()) & 0777U;
    if (fs::is_symlink(status)) {
      entries.push_back({name, "", AE_IFLNK, 0777, fs::read_symlink(p).string(), ""});
    } else if (fs::is_directory(status)) {
      entries.push_back({name + "/", "", AE_IFDIR, mode, "", ""});
    } else {
      entries.push_back({name, readText(p.string()), AE_IFREG, mode, "", ""});
    }
  }
  return entries;
}

}  // namespace parlune::testsupport
