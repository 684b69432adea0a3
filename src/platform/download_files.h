#pragma once

#include <string>

namespace parlune {

// The few file operations a download needs. Paths are absolute.
class DownloadFiles {
 public:
  virtual ~DownloadFiles() = default;
  // Creates the folder `path` with exactly `mode`, only when its parent
  // exists (no intermediate folders) and nothing, not even a symbolic link,
  // is at its place.
  virtual bool createFolder(const std::string& path, unsigned mode) = 0;
  // Sets the permissions of the file itself (never through a symbolic link).
  virtual bool setPermissions(const std::string& path, unsigned mode) = 0;
  // Whether anything (a symbolic link included) is at `path`.
  virtual bool exists(const std::string& path) = 0;
  // Puts `from` in the place of the existing `destination` in one atomic step.
  virtual bool replace(const std::string& destination, const std::string& from) = 0;
  // Moves `from` to `to` where nothing is yet.
  virtual bool move(const std::string& from, const std::string& to) = 0;
  // Removes a file, or a folder with everything in it; errors are ignored.
  virtual void remove(const std::string& path) = 0;
};

}  // namespace parlune
