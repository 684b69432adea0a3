#pragma once

#include <optional>
#include <string>

namespace parlune {

// What an application folder says about itself.
struct AppBundleFacts {
  std::optional<std::string> identifier;  // its bundle identifier
  std::optional<std::string> executable;  // the path of its program, when it names one
  bool operator==(const AppBundleFacts&) const = default;
};

// Why a file operation failed.
enum class AppFileError {
  none,
  noPermission,  // the folder or file may not be written by this user
  other,
};

// Where a trashed item went, so that it can be put back.
struct TrashedItem {
  std::string original;
  std::string location;
  bool operator==(const TrashedItem&) const = default;
};

// Application folders on disk: reading them, copying, moving and trashing
// them. Paths are absolute.
class AppFiles {
 public:
  virtual ~AppFiles() = default;
  // The running copy's application folder; absent when the program does not
  // run from one (a build tree, a system package).
  virtual std::optional<std::string> runningBundle() const = 0;
  // Whether the program was installed by the system's package manager (it
  // then belongs where it is, as a copy in Applications does).
  virtual bool systemInstall() const = 0;
  // The per-user Applications folder, created when missing.
  virtual std::string applicationsFolder() = 0;
  // Whether anything (a file, a folder, a link) exists at the path.
  virtual bool exists(const std::string& path) const = 0;
  // The application folder at the path; absent when there is none or it cannot be read.
  virtual std::optional<AppBundleFacts> readBundle(const std::string& path) const = 0;
  virtual bool isExecutable(const std::string& path) const = 0;
  // Removes a file or a whole folder; errors are ignored.
  virtual void remove(const std::string& path) = 0;
  // Copies a folder with everything in it (links stay links, modes are kept)
  // to a path where nothing exists.
  virtual AppFileError copy(const std::string& from, const std::string& to) = 0;
  // Renames within one file system.
  virtual AppFileError move(const std::string& from, const std::string& to) = 0;
  // Moves the item into the desktop's trash.
  virtual AppFileError trash(const std::string& path, std::optional<TrashedItem>& trashed) = 0;
  // Puts a trashed item back where it was.
  virtual bool restore(const TrashedItem& item) = 0;
  // Whether the path's file system is mounted read-only; absent when unknown.
  virtual std::optional<bool> volumeIsReadOnly(const std::string& path) const = 0;
};

}  // namespace parlune
