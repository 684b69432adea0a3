#pragma once

// The self-update's system side on Linux: libsoup downloads streamed to disk,
// unpacking and checking on a worker thread, the folder exchange (or the
// privileged helper through pkexec), the GTK status window and the relaunch.

#include "platform/app_update_system.h"
#include "platform/bundle_info.h"

typedef struct _SoupSession SoupSession;

namespace parlune {

class LinuxAppUpdates : public AppUpdateSystem {
 public:
  explicit LinuxAppUpdates(const BundleInfo& bundle);
  ~LinuxAppUpdates() override;
  LinuxAppUpdates(const LinuxAppUpdates&) = delete;
  LinuxAppUpdates& operator=(const LinuxAppUpdates&) = delete;

  std::optional<std::string> teamIdentifier() override;
  std::optional<std::string> runningBundle() override;
  std::optional<bool> volumeReadOnly(const std::string& path) override;
  bool startWhenThisProcessEnds(const std::string& app) override;
  std::optional<std::string> makeWorkFolder() override;
  void removeFolder(const std::string& folder) override;
  void removeFolderNow(const std::string& folder) override;
  std::unique_ptr<AppUpdateTransfer> download(const Url& url, const std::string& target, std::int64_t limit,
                                              std::function<void(std::int64_t, std::int64_t)> progress,
                                              std::function<void(bool)> finish) override;
  void unpack(const std::string& zip, const std::string& signature, const std::string& folder,
              const std::optional<std::string>& requirement,
              std::function<void(const AppUpdateUnpacked&)> done) override;
  void install(const std::string& app, const std::string& destination, std::int64_t build,
               const std::string& requirement, bool administrator,
               std::function<void(AppUpdateInstallOutcome)> done) override;
  std::unique_ptr<AppUpdateWindow> makeWindow() override;

 private:
  const BundleInfo& bundle_;
  SoupSession* session_ = nullptr;
};

}  // namespace parlune
