#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "navigation/desktop_service.h"
#include "platform/download_files.h"
#include "platform/downloads.h"
#include "platform/main_window.h"
#include "platform/random.h"
#include "platform/save_panels.h"
#include "platform/timers.h"
#include "transfers/download_rules.h"

namespace parlune {

// The page's downloads: asks where to save each one, writes it into a
// private folder beside the chosen place, puts the finished file there with
// owner-only permissions, refuses files that come from outside the service,
// and tells the user in fixed words when something went wrong. Nothing of a
// failed or cancelled download is left behind.
class Downloads {
 public:
  struct Services {
    WebDownloads& web;
    SavePanels& panels;
    DownloadFiles& files;
    MainWindow& window;  // where the alerts are shown
    RandomSource& random;
  };
  Downloads(Services services, DesktopService service);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The downloads in progress, and where each one is being written.
  const std::set<DownloadID>& downloads() const { return downloads_; }
  const std::map<DownloadID, DownloadPlace>& downloadFiles() const { return downloadFiles_; }

 private:
  void started(DownloadID id);
  void decideDestination(const DownloadRequest& request, std::function<void(std::optional<std::string>)> answer);
  void chosen(DownloadID id, const std::optional<std::string>& path,
              const std::function<void(std::optional<std::string>)>& answer);
  void finished(DownloadID id);
  void failed(DownloadID id, const DownloadError& error);
  void alert(const DownloadNotice& notice);

  Services s_;
  DesktopService service_;
  Liveness liveness_;
  std::set<DownloadID> downloads_;
  std::map<DownloadID, DownloadPlace> downloadFiles_;
};

}  // namespace parlune
