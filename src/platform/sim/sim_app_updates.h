#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_update_system.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

// The self-update's system side in the simulation: every effect goes into
// the trace; a test decides what downloads, unpacking and installs give.
// Every completion comes on a later turn of the loop, like the real ones.
class SimAppUpdates : public AppUpdateSystem {
 public:
  SimAppUpdates(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}

  std::optional<std::string> teamIdentifier() override { return team; }
  std::optional<std::string> runningBundle() override { return bundle; }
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

  // What the simulated machine is like.
  std::optional<std::string> team = "ABCDE12345";
  std::optional<std::string> bundle = "/home/user/Applications/Parlune.app";
  std::optional<bool> readOnly = false;
  bool workFolderWorks = true;
  // Each download takes this long and reports its size half-way.
  double downloadSeconds = 2;
  std::int64_t downloadSize = 1000;
  // Whether a download of a URL ending in this text is saved (default: yes).
  std::function<bool(const Url&)> downloadSaves;
  // What unpacking gives (default: a signed Parlune.app of `build` with `bundleID`).
  std::function<AppUpdateUnpacked(const std::string& requirement)> unpacked;
  std::string unpackedBuild = "42";
  std::string unpackedBundleID = "app.parlune.desktop";
  // Install outcomes in order (default: installed); the administrator's
  // path takes the next one too.
  std::deque<AppUpdateInstallOutcome> installOutcomes;
  // The window's Cancel button.
  void pressCancel();
  bool windowShown() const { return windowShown_; }
  const std::string& windowLine() const { return line_; }
  bool cancelEnabled() const { return cancelEnabled_; }
  int downloadsCancelled() const { return *cancelled_; }

 private:
  friend class SimAppUpdateWindow;
  SimLoop& loop_;
  Trace& trace_;
  int folders_ = 0;
  bool windowShown_ = false;
  bool cancelEnabled_ = false;
  std::string line_;
  std::function<void()>* cancel_ = nullptr;
  std::shared_ptr<int> cancelled_ = std::make_shared<int>(0);
};

}  // namespace parlune
