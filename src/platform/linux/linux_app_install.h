#pragma once

// The application folder, its copies and the desktop around them on Linux:
// files through the C++ library and GIO (the freedesktop trash), running
// copies through /proc and the application's own D-Bus name, the file
// manager through org.freedesktop.FileManager1, and the administrator's path
// through pkexec and the fixed helper "parlune-admin-helper".

#include <optional>
#include <string>
#include <vector>

#include "platform/admin_helper.h"
#include "platform/app_copies.h"
#include "platform/app_files.h"
#include "platform/file_manager.h"

namespace parlune {

// The identifier and program an application folder's Contents/app-info.json
// names; absent when the folder has no readable app-info file.
std::optional<AppBundleFacts> readAppFolder(const std::string& folder);

// Finds the trash entry GIO just made for `original` among the info files of
// `trashFolder` that were not there before (`before`, file names).
std::optional<TrashedItem> findTrashEntry(const std::string& trashFolder, const std::string& original,
                                          const std::vector<std::string>& before);

class LinuxAppFiles : public AppFiles {
 public:
  std::optional<std::string> runningBundle() const override;
  bool systemInstall() const override;
  std::string applicationsFolder() override;
  bool exists(const std::string& path) const override;
  std::optional<AppBundleFacts> readBundle(const std::string& path) const override;
  bool isExecutable(const std::string& path) const override;
  void remove(const std::string& path) override;
  AppFileError copy(const std::string& from, const std::string& to) override;
  AppFileError move(const std::string& from, const std::string& to) override;
  AppFileError trash(const std::string& path, std::optional<TrashedItem>& trashed) override;
  bool restore(const TrashedItem& item) override;
  std::optional<bool> volumeIsReadOnly(const std::string& path) const override;
};

class LinuxAppCopies : public AppCopies {
 public:
  // `appID`: the D-Bus name the application's single-instance channel owns.
  explicit LinuxAppCopies(std::string appID) : appID_(std::move(appID)) {}
  std::vector<std::int32_t> runningIn(const std::string& folder) const override;
  void askToQuit(std::int32_t pid) override;
  std::vector<std::int32_t> waitForExit(std::vector<std::int32_t> pids, double seconds) override;
  std::int32_t ownProcess() const override;
  bool startDetached(const std::string& program, const std::vector<std::string>& arguments) override;

 private:
  std::string appID_;
};

class LinuxFileManager : public FileManager {
 public:
  void reveal(const std::string& path) override;
  void openFolder(const std::string& path) override;
};

// The helper lives in the running copy at ../libexec/parlune-admin-helper
// from the program's folder; pkexec is looked up on PATH.
class LinuxAdminHelper : public AdminHelper {
 public:
  bool move(const std::string& source, const std::string& destination) override;
};

// The D-Bus object path GApplication exports for an application id.
std::string applicationObjectPath(const std::string& appID);

}  // namespace parlune
