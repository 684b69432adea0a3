#include "transfers/printing.h"

#include <algorithm>

#include "core/log.h"

namespace parlune {

PrintJob::PrintJob(PrintViews& views, Timers& timers, const std::string& html, Finish finish)
    : finish_(std::move(finish)) {
  PrintViewEvents events;
  events.decideNavigation = [this, alive = liveness_.weak()](bool mainFrame) {
    return alive.expired() ? NavigationPolicy::cancel : decideNavigation(mainFrame);
  };
  events.didFinish = liveness_.guard([this] { didFinish(); });
  // A failure once the dialog was started no longer concerns the user: the
  // dialog is up (or was), and it is what tells them how printing went.
  events.didFail = liveness_.guard([this](const WebLoadError&, bool) { close(printing_); });
  events.contentProcessTerminated = liveness_.guard([this] { close(printing_); });
  events.printDidRun = liveness_.guard([this] { close(true); });
  loadCheck_ = timers.after(printLoadSeconds, liveness_.guard([this] { loadTimedOut(); }));
  view_ = views.make(html, std::move(events));
}

PrintJob::~PrintJob() {
  if (view_) view_->stop();
}

NavigationPolicy PrintJob::decideNavigation(bool mainFrame) {
  if (!mainFrame || asked_) return NavigationPolicy::cancel;
  asked_ = true;
  return NavigationPolicy::allow;
}

void PrintJob::didFinish() {
  if (printing_ || !finish_) return;
  if (!view_->canShowDialog()) {
    close(false);
    return;
  }
  printing_ = true;
  view_->runPrintDialog();
}

void PrintJob::loadTimedOut() {
  if (!printing_ && finish_) {
    windowLog().log("Print document did not load in time");
    close(false);
  }
}

void PrintJob::close(bool opened) {
  if (!finish_) return;
  Finish finish = std::move(finish_);
  finish_ = nullptr;
  loadCheck_.reset();
  view_->stop();
  finish(*this, opened);
}

void Printing::printPage(const std::string& html) {
  if (!printJobs_.empty()) return;
  printJobs_.push_back(std::make_unique<PrintJob>(
      s_.views, s_.timers, html, liveness_.guard([this](PrintJob& job, bool opened) { jobEnded(job, opened); })));
}

void Printing::jobEnded(PrintJob& job, bool opened) {
  const auto it = std::find_if(printJobs_.begin(), printJobs_.end(), [&](const auto& j) { return j.get() == &job; });
  if (it == printJobs_.end()) return;
  // The job ends from inside one of its own view's events: it is let go on
  // the next turn of the main loop, once that event has returned.
  std::shared_ptr<PrintJob> ended(std::move(*it));
  printJobs_.erase(it);
  s_.timers.post([ended] {});
  if (!opened) s_.window.showSheet(printFailedNotice.title, printFailedNotice.detail);
}

}  // namespace parlune
