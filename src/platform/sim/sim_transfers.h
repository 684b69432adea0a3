#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/download_files.h"
#include "platform/downloads.h"
#include "platform/print_views.h"
#include "platform/save_panels.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

// Downloads a test hands over and drives; every answer is recorded.
class SimDownloads : public WebDownloads {
 public:
  SimDownloads(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  void setEvents(DownloadEvents events) override { events_ = std::move(events); }
  void cancel(DownloadID id) override;

  // The engine hands a download over and, once its response arrives, asks
  // where to write it. Returns the download's identity.
  DownloadID start(const std::string& suggestedName, const std::optional<Url>& responseURL,
                   const std::optional<Url>& requestURL = std::nullopt);
  // The transfer ends: with the file written to its destination, or failing.
  void finish(DownloadID id);
  void fail(DownloadID id, int code = -1);

  // Where the application asked the engine to write (absent: cancelled;
  // missing: not answered yet).
  std::map<DownloadID, std::optional<std::string>> destinations;
  // Called with the destination when the engine writes the file (a test's
  // file system stand-in).
  std::function<void(const std::string& path)> write;

 private:
  SimLoop& loop_;
  Trace& trace_;
  DownloadEvents events_;
  DownloadID next_ = 1;
  std::set<DownloadID> running_;
};

// Save dialogs answered by the test (or at once by `answer`).
class SimSavePanels : public SavePanels {
 public:
  SimSavePanels(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  void show(const SavePanelRequest& request, std::function<void(std::optional<std::string>)> done) override;
  // Answers the oldest open dialog; false when none is open.
  bool choose(const std::optional<std::string>& path);
  std::size_t open() const { return open_.size(); }
  std::vector<SavePanelRequest> shown;
  // When set, every dialog is answered with it on the next turn.
  std::optional<std::optional<std::string>> answer;

 private:
  SimLoop& loop_;
  Trace& trace_;
  std::deque<std::function<void(std::optional<std::string>)>> open_;
};

// An in-memory file system: folders, files with their contents and modes.
class SimDownloadFiles : public DownloadFiles {
 public:
  explicit SimDownloadFiles(Trace& trace) : trace_(trace) {}
  bool createFolder(const std::string& path, unsigned mode) override;
  bool setPermissions(const std::string& path, unsigned mode) override;
  bool exists(const std::string& path) override;
  bool replace(const std::string& destination, const std::string& from) override;
  bool move(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;

  struct Node {
    bool folder = false;
    bool link = false;
    bool writable = true;  // a folder that takes new entries
    unsigned mode = 0644;
    std::string contents;
  };
  std::map<std::string, Node> nodes;
  void addFolder(const std::string& path, bool writable = true);
  void addFile(const std::string& path, const std::string& contents, unsigned mode = 0644);
  // Makes the next replace or move fail.
  bool failNextPlacement = false;

 private:
  static std::string parentOf(const std::string& path);
  Trace& trace_;
};

// Off-screen document views that a test drives through their events.
class SimPrintViews : public PrintViews {
 public:
  SimPrintViews(SimLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}
  std::unique_ptr<PrintView> make(const std::string& html, PrintViewEvents events) override;

  struct Record {
    std::string html;
    PrintViewEvents events;
    bool stopped = false;
    bool dialogRun = false;
    bool destroyed = false;
  };
  // Every view made, in order (kept after the view is gone).
  std::vector<std::shared_ptr<Record>> views;
  // Whether the main window is there for the dialog.
  bool windowPresent = true;
  // When set, a view's document loads by itself this long after it is made.
  std::optional<double> loadSeconds = 0.5;

  // Driving the latest view (nothing once it stopped).
  NavigationPolicy navigate(bool mainFrame);
  void finishLoad();
  void failLoad(bool provisional);
  void terminate();
  void closeDialog();

 private:
  SimLoop& loop_;
  Trace& trace_;
};

}  // namespace parlune
