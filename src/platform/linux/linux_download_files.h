#pragma once

#include "platform/download_files.h"

namespace parlune {

// Download files on a POSIX file system: folders made with mkdirat (which
// never follows a symbolic link at its place), permissions set on the opened
// file, rename(2) for the atomic replace and renameat2 without replacing for
// a move.
class LinuxDownloadFiles : public DownloadFiles {
 public:
  bool createFolder(const std::string& path, unsigned mode) override;
  bool setPermissions(const std::string& path, unsigned mode) override;
  bool exists(const std::string& path) override;
  bool replace(const std::string& destination, const std::string& from) override;
  bool move(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
};

}  // namespace parlune
