/*
 * Plays the system side of a self-update without network or disk: effects are written to the
 * trace, and results come from fields that a test sets. Downloads, unpacking and installs settle
 * their result during the call and deliver it through the loop after a simulated delay. The window
 * writes its state into the SimAppUpdates that made it, which also points at the window's cancel
 * handler for pressCancel.
 */
#include "platform/sim/sim_app_updates.h"

namespace parlune {

// The destructor reads the owner, so the SimAppUpdates must outlive each window it makes.
class SimAppUpdateWindow : public AppUpdateWindow {
 public:
  // Stores the handler's address, not a copy, so a handler assigned after construction is the one
  // pressCancel runs.
  explicit SimAppUpdateWindow(SimAppUpdates& owner) : owner_(owner) { owner_.cancel_ = &cancelPressed; }
  ~SimAppUpdateWindow() override {
    // A newer window may already have put its own handler here; that one must stay.
    if (owner_.cancel_ == &cancelPressed) owner_.cancel_ = nullptr;
  }
  void show(const std::string& line, std::optional<double> fraction) override {
    owner_.line_ = line;
    owner_.windowShown_ = true;
    Json fields = {{"line", line}};
    fields["fraction"] = fraction ? Json(*fraction) : Json(nullptr);
    owner_.trace_.add("updateWindow", fields);
  }
  void setCancelEnabled(bool enabled) override {
    owner_.cancelEnabled_ = enabled;
    owner_.trace_.add("updateCancelEnabled", {{"enabled", enabled}});
  }
  void hide() override {
    owner_.windowShown_ = false;
    owner_.trace_.add("updateWindowHidden");
  }
  void bringForward() override { owner_.trace_.add("updateWindowForward"); }

 private:
  SimAppUpdates& owner_;
};

namespace {

class SimTransfer : public AppUpdateTransfer {
 public:
  explicit SimTransfer(std::shared_ptr<int> cancelled) : cancelled_(std::move(cancelled)) {}
  // Dropping the transfer is what cancels it, but it counts as cancelled only while the download
  // has not finished.
  ~SimTransfer() override {
    if (!*done) ++*cancelled_;
    *dropped = true;
  }
  // Shared because the posted callbacks keep copies of both flags and read them when the transfer
  // itself may be gone.
  std::shared_ptr<bool> dropped = std::make_shared<bool>(false);
  std::shared_ptr<bool> done = std::make_shared<bool>(false);

 private:
  std::shared_ptr<int> cancelled_;
};

}  // namespace

std::optional<bool> SimAppUpdates::volumeReadOnly(const std::string&) { return readOnly; }

bool SimAppUpdates::startWhenThisProcessEnds(const std::string& app) {
  trace_.add("updateRelaunch", {{"app", app}});
  return true;
}

std::optional<std::string> SimAppUpdates::makeWorkFolder() {
  if (!workFolderWorks) return std::nullopt;
  // Only a name is made, with a new number each time: /tmp/Parlune-update-1, then 2. A refused
  // call uses up no number.
  const std::string folder = "/tmp/Parlune-update-" + std::to_string(++folders_);
  trace_.add("updateWorkFolder", {{"folder", folder}});
  return folder;
}

void SimAppUpdates::removeFolder(const std::string& folder) { trace_.add("updateRemoveFolder", {{"folder", folder}}); }

void SimAppUpdates::removeFolderNow(const std::string& folder) {
  trace_.add("updateRemoveFolder", {{"folder", folder}, {"now", true}});
}

std::unique_ptr<AppUpdateTransfer> SimAppUpdates::download(const Url& url, const std::string& target,
                                                           std::int64_t limit,
                                                           std::function<void(std::int64_t, std::int64_t)> progress,
                                                           std::function<void(bool)> finish) {
  trace_.add("updateDownload", {{"url", url.string()}, {"target", target}, {"limit", limit}});
  auto transfer = std::make_unique<SimTransfer>(cancelled_);
  const bool saves = downloadSaves ? downloadSaves(url) : true;
  const std::int64_t size = downloadSize;
  // With the defaults this reports 500 of 1000 bytes after one second.
  loop_.postAfter(downloadSeconds / 2, [dropped = transfer->dropped, progress, size] {
    if (!*dropped && progress) progress(size / 2, size);
  });
  loop_.postAfter(downloadSeconds, [dropped = transfer->dropped, done = transfer->done, progress, finish, saves, size] {
    // A dropped transfer calls neither callback. Otherwise done is set before them, so finish may
    // destroy the transfer without it being counted as cancelled.
    if (*dropped) return;
    *done = true;
    if (saves && progress) progress(size, size);
    if (finish) finish(saves);
  });
  return transfer;
}

void SimAppUpdates::unpack(const std::string& zip, const std::string& signature, const std::string& folder,
                           const std::optional<std::string>& requirement,
                           std::function<void(const AppUpdateUnpacked&)> done) {
  trace_.add("updateUnpack", {{"zip", zip},
                              {"signature", signature},
                              {"folder", folder},
                              {"requirement", requirement ? Json(*requirement) : Json(nullptr)}});
  AppUpdateUnpacked result;
  if (unpacked) {
    result = unpacked(requirement.value_or(""));
  } else {
    // Without a script the archive passes as signed exactly when a requirement was given; its text
    // is not compared with anything.
    result.archiveSigned = requirement.has_value();
    result.facts = {{"Parlune.app"}, unpackedBundleID, unpackedBuild, requirement.has_value()};
  }
  if (result.app.empty()) result.app = folder + "/Parlune.app";
  loop_.postAfter(0.5, [done, result] { done(result); });
}

void SimAppUpdates::install(const std::string& app, const std::string& destination, std::int64_t build,
                            const std::string& requirement, bool administrator,
                            std::function<void(AppUpdateInstallOutcome)> done) {
  trace_.add("updateInstall", {{"app", app},
                               {"destination", destination},
                               {"build", build},
                               {"requirement", requirement},
                               {"administrator", administrator}});
  AppUpdateInstallOutcome outcome = AppUpdateInstallOutcome::installed;
  // Outcomes are used up in call order. With one failure queued, the first install fails and the
  // second succeeds.
  if (!installOutcomes.empty()) {
    outcome = installOutcomes.front();
    installOutcomes.pop_front();
  }
  loop_.postAfter(0.5, [done, outcome] { done(outcome); });
}

std::unique_ptr<AppUpdateWindow> SimAppUpdates::makeWindow() { return std::make_unique<SimAppUpdateWindow>(*this); }

void SimAppUpdates::pressCancel() {
  trace_.add("updateCancelPressed");
  // Does nothing when no window is open or its handler is not set.
  if (cancel_ && *cancel_) (*cancel_)();
}

}  // namespace parlune
