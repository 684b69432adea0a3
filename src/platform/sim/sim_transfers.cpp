/*
 * Simulates downloads, save panels, a file tree and print views in memory. A download goes from
 * start through its destination to finish or fail, and whichever comes first removes it from the
 * running set, so it ends once. A save panel waits in a queue until choose answers the oldest. A
 * print view shares a Record with SimPrintViews, through which calls on the latest view reach its
 * events.
 */
#include "platform/sim/sim_transfers.h"

#include <cstdio>

namespace parlune {

// ---- downloads ----

DownloadID SimDownloads::start(const std::string& suggestedName, const std::optional<Url>& responseURL,
                               const std::optional<Url>& requestURL) {
  const DownloadID id = next_++;
  running_.insert(id);
  trace_.add("downloadStarted", Json{{"id", id}, {"suggested", suggestedName}});
  if (events_.started) events_.started(id);
  DownloadRequest request{id, suggestedName, requestURL ? requestURL : responseURL, responseURL};
  if (events_.decideDestination) {
    events_.decideDestination(request, [this, id](std::optional<std::string> path) {
      // A null path also counts as an answer, since it gets an entry in destinations. An answer
      // for a download that has ended is ignored.
      if (destinations.contains(id) || !running_.contains(id)) return;  // answered once
      destinations[id] = path;
      trace_.add("downloadDestination", Json{{"id", id}, {"path", path ? Json(*path) : Json()}});
      // The engine cancels a download that got no destination.
      if (!path) loop_.post([this, id] { fail(id, downloadCancelledCode); });
    });
  }
  return id;
}

void SimDownloads::cancel(DownloadID id) {
  trace_.add("downloadCancel", Json{{"id", id}});
  // Posted so that the failed event does not run inside cancel. If the download finishes first,
  // fail finds it gone and does nothing.
  loop_.post([this, id] { fail(id, downloadCancelledCode); });
}

void SimDownloads::finish(DownloadID id) {
  if (!running_.erase(id)) return;
  const auto destination = destinations.find(id);
  // Comes before the finished event, so write has been called by the time a listener hears of the
  // end. Without a path nothing is written.
  if (destination != destinations.end() && destination->second && write) write(*destination->second);
  trace_.add("downloadFinished", Json{{"id", id}});
  if (events_.finished) events_.finished(id);
}

void SimDownloads::fail(DownloadID id, int code) {
  if (!running_.erase(id)) return;
  trace_.add("downloadFailed", Json{{"id", id}, {"code", code}});
  if (events_.failed) events_.failed(id, DownloadError{"WebKitDownloadError", code, "failed"});
}

// ---- save panels ----

void SimSavePanels::show(const SavePanelRequest& request, std::function<void(std::optional<std::string>)> done) {
  shown.push_back(request);
  trace_.add("savePanel", Json{{"title", request.title}, {"name", request.name}});
  open_.push_back(std::move(done));
  if (answer) {
    const std::optional<std::string> path = *answer;
    // Posted so that done does not run before show returns.
    loop_.post([this, path] { choose(path); });
  }
}

bool SimSavePanels::choose(const std::optional<std::string>& path) {
  if (open_.empty()) return false;
  // Taken off the queue before the call, so done may open another panel without disturbing the
  // entry being answered.
  auto done = std::move(open_.front());
  open_.pop_front();
  trace_.add("savePanelAnswer", Json{{"path", path ? Json(*path) : Json()}});
  done(path);
  return true;
}

// ---- files ----

std::string SimDownloadFiles::parentOf(const std::string& path) {
  // The parent of /tmp/a.pdf is /tmp, that of /a.pdf is /, and a name without a slash has an empty
  // parent.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SimDownloadFiles::addFolder(const std::string& path, bool writable) {
  Node node;
  node.folder = true;
  node.writable = writable;
  node.mode = writable ? 0755 : 0555;
  nodes[path] = node;
}

void SimDownloadFiles::addFile(const std::string& path, const std::string& contents, unsigned mode) {
  Node node;
  node.contents = contents;
  node.mode = mode;
  nodes[path] = node;
}

bool SimDownloadFiles::createFolder(const std::string& path, unsigned mode) {
  const auto parent = nodes.find(parentOf(path));
  // The parent must already be a writable folder and the path must be free, so nested folders have
  // to be created from the outside in.
  const bool ok = parent != nodes.end() && parent->second.folder && parent->second.writable && !nodes.contains(path);
  trace_.add("createFolder", Json{{"path", path}, {"mode", mode}, {"ok", ok}});
  if (!ok) return false;
  Node node;
  node.folder = true;
  node.mode = mode;
  nodes[path] = node;
  return true;
}

bool SimDownloadFiles::setPermissions(const std::string& path, unsigned mode) {
  const auto node = nodes.find(path);
  if (node == nodes.end() || node->second.link) return false;
  node->second.mode = mode;
  return true;
}

bool SimDownloadFiles::exists(const std::string& path) { return nodes.contains(path); }

bool SimDownloadFiles::replace(const std::string& destination, const std::string& from) {
  // Fails one placement, whichever of replace and move comes first, and is used up even if that
  // call would have failed anyway.
  if (failNextPlacement) {
    failNextPlacement = false;
    return false;
  }
  // Here the destination must exist and not be a folder, while move needs it free. The tests come
  // first because operator[] would insert missing nodes.
  if (!nodes.contains(from) || !nodes.contains(destination) || nodes[destination].folder) return false;
  nodes[destination] = nodes[from];
  nodes.erase(from);
  trace_.add("replaceFile", Json{{"path", destination}});
  return true;
}

bool SimDownloadFiles::move(const std::string& from, const std::string& to) {
  if (failNextPlacement) {
    failNextPlacement = false;
    return false;
  }
  const auto parent = nodes.find(parentOf(to));
  if (!nodes.contains(from) || nodes.contains(to) || parent == nodes.end() || !parent->second.writable) return false;
  nodes[to] = nodes[from];
  nodes.erase(from);
  trace_.add("moveFile", Json{{"path", to}});
  return true;
}

void SimDownloadFiles::remove(const std::string& path) {
  // The added slash keeps siblings apart: removing /a/b takes /a/b/c with it but leaves /a/bc.
  const std::string inside = path + "/";
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->first == path || it->first.compare(0, inside.size(), inside) == 0) {
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- print views ----

namespace {

class SimPrintView : public PrintView {
 public:
  SimPrintView(std::shared_ptr<SimPrintViews::Record> record, const bool& windowPresent, Trace& trace)
      : record_(std::move(record)), windowPresent_(windowPresent), trace_(trace) {}
  // The Record outlives the view because views keeps it, so the posted load needs this flag to
  // know that the view is gone.
  ~SimPrintView() override { record_->destroyed = true; }
  bool canShowDialog() const override { return windowPresent_; }
  void runPrintDialog() override {
    record_->dialogRun = true;
    trace_.add("printDialog");
  }
  void stop() override {
    if (!record_->stopped) trace_.add("printViewStopped");
    record_->stopped = true;
  }

 private:
  std::shared_ptr<SimPrintViews::Record> record_;
  // A reference, so a later change to windowPresent is seen by views already made.
  const bool& windowPresent_;
  Trace& trace_;
};

}  // namespace

std::unique_ptr<PrintView> SimPrintViews::make(const std::string& html, PrintViewEvents events) {
  auto record = std::make_shared<Record>();
  record->html = html;
  record->events = std::move(events);
  views.push_back(record);
  trace_.add("printView", Json{{"bytes", html.size()}});
  if (loadSeconds) {
    std::weak_ptr<Record> weak = record;
    loop_.postAfter(*loadSeconds, [weak] {
      auto r = weak.lock();
      if (!r || r->stopped || r->destroyed) return;
      // The load first asks as a main-frame navigation, and a refusal ends it without didFinish.
      if (r->events.decideNavigation && r->events.decideNavigation(true) != NavigationPolicy::allow) return;
      if (r->events.didFinish) r->events.didFinish();
    });
  }
  return std::make_unique<SimPrintView>(record, windowPresent, trace_);
}

NavigationPolicy SimPrintViews::navigate(bool mainFrame) {
  // Only the view made last is driven. No view, a stopped one or a missing handler gives cancel.
  if (views.empty() || views.back()->stopped || !views.back()->events.decideNavigation) return NavigationPolicy::cancel;
  return views.back()->events.decideNavigation(mainFrame);
}

void SimPrintViews::finishLoad() {
  if (!views.empty() && !views.back()->stopped && views.back()->events.didFinish) views.back()->events.didFinish();
}

void SimPrintViews::failLoad(bool provisional) {
  if (!views.empty() && !views.back()->stopped && views.back()->events.didFail)
    views.back()->events.didFail(WebLoadError{urlLoadingErrorDomain, -1, "failed"}, provisional);
}

void SimPrintViews::terminate() {
  if (!views.empty() && !views.back()->stopped && views.back()->events.contentProcessTerminated)
    views.back()->events.contentProcessTerminated();
}

void SimPrintViews::closeDialog() {
  if (!views.empty() && !views.back()->stopped && views.back()->events.printDidRun) views.back()->events.printDidRun();
}

}  // namespace parlune
