#pragma once

// Simulated application folders, running copies, file manager, administrator
// helper and start-at-login entry: an in-memory file tree and scripted
// answers, every effect written into the trace.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/admin_helper.h"
#include "platform/app_copies.h"
#include "platform/app_files.h"
#include "platform/file_manager.h"
#include "platform/login_items.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

// One path of the simulated file tree.
struct SimFile {
  // An application folder: what its app-info file says.
  bool appFolder = false;
  std::optional<std::string> identifier;
  std::optional<std::string> program;  // relative to the folder, e.g. "Contents/bin/parlune-desktop"
  bool executable = false;             // a program file
};

class SimAppFiles : public AppFiles {
 public:
  explicit SimAppFiles(Trace& trace) : trace_(trace) {}

  // Puts an application folder with its program at `path`.
  void addApp(const std::string& path, const std::optional<std::string>& identifier,
              const std::string& program = "Contents/bin/parlune-desktop");

  std::optional<std::string> runningBundle() const override { return running; }
  bool systemInstall() const override { return installedBySystem; }
  std::string applicationsFolder() override { return applications; }
  bool exists(const std::string& path) const override;
  std::optional<AppBundleFacts> readBundle(const std::string& path) const override;
  bool isExecutable(const std::string& path) const override;
  void remove(const std::string& path) override;
  AppFileError copy(const std::string& from, const std::string& to) override;
  AppFileError move(const std::string& from, const std::string& to) override;
  AppFileError trash(const std::string& path, std::optional<TrashedItem>& trashed) override;
  bool restore(const TrashedItem& item) override;
  std::optional<bool> volumeIsReadOnly(const std::string& path) const override;

  std::optional<std::string> running;
  bool installedBySystem = false;
  std::string applications = "/home/user/Applications";
  std::map<std::string, SimFile> files;
  // Scripted failures, by the path an operation writes (copy and move: the
  // destination; trash: the trashed path).
  std::map<std::string, AppFileError> copyErrors;
  std::map<std::string, AppFileError> moveErrors;
  std::map<std::string, AppFileError> trashErrors;
  // Folders whose program loses its executable mode when something is moved there.
  std::set<std::string> breakOnMove;
  // Read-only state by folder path (absent: unknown).
  std::map<std::string, bool> readOnly;
  // Paths the administrator could write.
  void adminCopy(const std::string& from, const std::string& to);

 private:
  void copyTree(const std::string& from, const std::string& to);
  void eraseTree(const std::string& path);
  Trace& trace_;
  int trashed_ = 0;
};

class SimAppCopies : public AppCopies {
 public:
  explicit SimAppCopies(Trace& trace) : trace_(trace) {}
  std::vector<std::int32_t> runningIn(const std::string& folder) const override;
  void askToQuit(std::int32_t pid) override;
  std::vector<std::int32_t> waitForExit(std::vector<std::int32_t> pids, double seconds) override;
  std::int32_t ownProcess() const override { return 4242; }
  bool startDetached(const std::string& program, const std::vector<std::string>& arguments) override;

  // Running copies: process id to the path of its program.
  std::map<std::int32_t, std::string> running;
  // Copies that quit when asked.
  std::set<std::int32_t> quitWhenAsked;
  bool startFails = false;
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
  };
  std::vector<Start> started;

 private:
  Trace& trace_;
};

class SimFileManager : public FileManager {
 public:
  explicit SimFileManager(Trace& trace) : trace_(trace) {}
  void reveal(const std::string& path) override;
  void openFolder(const std::string& path) override;

 private:
  Trace& trace_;
};

class SimAdminHelper : public AdminHelper {
 public:
  SimAdminHelper(Trace& trace, SimAppFiles& files) : trace_(trace), files_(files) {}
  bool move(const std::string& source, const std::string& destination) override;
  // Whether the helper and pkexec exist, and whether the administrator confirms.
  bool available = true;
  bool confirms = true;

 private:
  Trace& trace_;
  SimAppFiles& files_;
};

// The start-at-login registration: `registerGives` is the status a
// registration leads to.
class SimLoginItems : public LoginItems {
 public:
  explicit SimLoginItems(Trace& trace) : trace_(trace) {}
  LoginItemStatus status() override { return current; }
  void registerItem() override;
  void unregisterItem() override;
  void openSettings() override;
  LoginItemStatus current = LoginItemStatus::notRegistered;
  LoginItemStatus registerGives = LoginItemStatus::enabled;

 private:
  Trace& trace_;
};

}  // namespace parlune
