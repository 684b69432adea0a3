#include "platform/linux/json_preferences.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/log.h"

namespace parlune {

namespace {

constexpr const char* fileName = "preferences.json";
constexpr const char* backupSuffix = ".bak";
constexpr const char* tempInfix = ".tmp-";
constexpr const char* corruptInfix = ".corrupt-";
constexpr const char* fallbackFolder = "app.parlune";

const LogChannel& preferencesLog() {
  static const LogChannel channel("preferences");
  return channel;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool isFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Text that tells apart values nlohmann::json counts as equal (1 and 1.0);
// invalid UTF-8 is replaced rather than thrown on.
std::string exactText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The parser reads non-negative integers as unsigned; values written by
// this program are signed, so read them back as signed where they fit.
void normaliseIntegers(Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<unsigned long long>();
    if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      value = static_cast<long long>(u);
    }
  } else if (value.is_structured()) {
    for (auto& element : value) normaliseIntegers(element);
  }
}

enum class ReadOutcome { object, missing, damaged };

// Settings are a few hundred bytes; anything far larger is not ours.
constexpr std::size_t fileLimitBytes = 1024 * 1024;

// Reads a file that should hold one JSON object. Only a regular file of at
// most `fileLimitBytes` is read, and opening never blocks (a FIFO put in its
// place would otherwise wait for a writer for ever).
ReadOutcome readObject(const std::string& path, Json& into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const bool absent = errno == ENOENT || errno == ENOTDIR;
    return absent ? ReadOutcome::missing : ReadOutcome::damaged;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > fileLimitBytes) {
    ::close(fd);
    return ReadOutcome::damaged;
  }
  std::string text;
  char buffer[16 * 1024];
  bool failed = false;
  while (text.size() <= fileLimitBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || text.size() > fileLimitBytes) return ReadOutcome::damaged;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return ReadOutcome::damaged;
  normaliseIntegers(parsed);
  into = std::move(parsed);
  return ReadOutcome::object;
}

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool syncFolder(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Replaces `path` with `text` so that a crash at any point leaves either
// the old file or the new one.
bool replaceFile(const std::string& directory, const std::string& path, const std::string& text) {
  // Every temporary file has the same prefix, so that opening finds and
  // deletes whatever a crash left behind.
  std::string tempPath = joinPath(directory, std::string(fileName) + tempInfix + "XXXXXX");
  std::vector<char> buffer(tempPath.begin(), tempPath.end());
  buffer.push_back('\0');
  int fd = g_mkstemp_full(buffer.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  tempPath = buffer.data();
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tempPath.c_str());
    return false;
  }
  syncFolder(directory);
  return true;
}

// Moves a damaged file out of the way under a name that is not yet taken.
bool keepAside(const std::string& path) {
  std::string base = path + corruptInfix + std::to_string(g_get_real_time() / G_USEC_PER_SEC);
  std::string target = base;
  for (int n = 1; g_file_test(target.c_str(), G_FILE_TEST_EXISTS) && n < 1000; ++n) {
    target = base + "-" + std::to_string(n);
  }
  return ::rename(path.c_str(), target.c_str()) == 0;
}

void removeTemporaryFiles(const std::string& directory) {
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  if (!dir) return;
  const std::string prefix = std::string(fileName) + tempInfix;
  std::vector<std::string> leftovers;
  while (const char* name = g_dir_read_name(dir)) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0) leftovers.push_back(joinPath(directory, name));
  }
  g_dir_close(dir);
  for (const auto& leftover : leftovers) ::unlink(leftover.c_str());
}

}  // namespace

JsonPreferences::JsonPreferences(std::string directory)
    : directory_(std::move(directory)), path_(joinPath(directory_, fileName)) {
  load();
}

std::string JsonPreferences::defaultDirectory(const Environment& environment,
                                              const std::optional<std::string>& bundleIdentifier) {
  std::string folder = bundleIdentifier && isFolderName(*bundleIdentifier) ? *bundleIdentifier : fallbackFolder;
  auto config = environment.get("XDG_CONFIG_HOME");
  if (config && !config->empty() && config->front() == '/') return joinPath(*config, folder);
  auto home = environment.get("HOME");
  std::string homeDir = home && !home->empty() ? *home : std::string(g_get_home_dir());
  return joinPath(joinPath(homeDir, ".config"), folder);
}

void JsonPreferences::load() {
  removeTemporaryFiles(directory_);
  Json read;
  switch (readObject(path_, read)) {
    case ReadOutcome::object:
      stored_ = std::move(read);
      return;
    case ReadOutcome::missing:
      stored_ = Json::object();
      return;
    case ReadOutcome::damaged:
      break;
  }
  bool keptAside = keepAside(path_);
  Json backup;
  bool restored = readObject(path_ + backupSuffix, backup) == ReadOutcome::object;
  stored_ = restored ? std::move(backup) : Json::object();
  preferencesLog().error(restored ? "Preferences file damaged; kept aside, last copy restored"
                                  : "Preferences file damaged; kept aside, defaults used");
  // Put a sound main file back at once, so the damaged one is not read
  // again; never over a damaged file that could not be moved aside.
  if (keptAside) save();
}

bool JsonPreferences::save() {
  if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) {
    saved_ = false;
    preferencesLog().error("Preferences could not be saved");
    return false;
  }
  ::chmod(directory_.c_str(), 0700);
  std::string text = stored_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  saved_ = replaceFile(directory_, path_, text);
  if (!saved_) {
    preferencesLog().error("Preferences could not be saved");
    return false;
  }
  // The second copy only matters when the main file is damaged later on.
  replaceFile(directory_, path_ + backupSuffix, text);
  return true;
}

std::optional<Json> JsonPreferences::storedObject(const std::string& key) const {
  if (const Json* value = jsonMember(stored_, key)) return *value;
  return std::nullopt;
}

void JsonPreferences::storeObject(const std::string& key, const Json& value) {
  const Json* current = jsonMember(stored_, key);
  if (current && saved_ && exactText(*current) == exactText(value)) return;  // already on disk, same type and value
  stored_[key] = value;
  save();
}

bool JsonPreferences::eraseObject(const std::string& key) {
  if (stored_.erase(key) == 0) return false;
  save();
  return true;
}

}  // namespace parlune
