#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_window.h"
#include "platform/print_views.h"
#include "platform/timers.h"

namespace parlune {

// How long a document may take to load before its job gives up.
inline constexpr double printLoadSeconds = 30.0;
// The frame the document is rendered in (A4 at 96 dots per inch).
inline constexpr int printFrameWidth = 794;
inline constexpr int printFrameHeight = 1123;

struct PrintNotice {
  const char* title;
  const char* detail;
};
inline constexpr PrintNotice printFailedNotice{"The page could not be printed",
                                               "Try Save as PDF again. Nothing in Parlune was changed."};

// One document on its way to the print dialog. It allows exactly one
// navigation (the document itself), starts the dialog once the document has
// loaded, and ends exactly once: `finish` gets whether the dialog was opened.
class PrintJob {
 public:
  using Finish = std::function<void(PrintJob&, bool opened)>;
  PrintJob(PrintViews& views, Timers& timers, const std::string& html, Finish finish);
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Ends the job (stops the view, then calls finish); later calls do nothing.
  void close(bool opened);

  bool asked() const { return asked_; }
  bool printing() const { return printing_; }
  bool ended() const { return !finish_; }

 private:
  NavigationPolicy decideNavigation(bool mainFrame);
  void didFinish();
  void loadTimedOut();

  Finish finish_;
  bool asked_ = false;
  bool printing_ = false;
  Liveness liveness_;
  std::unique_ptr<Timer> loadCheck_;
  std::unique_ptr<PrintView> view_;
};

// The page's print requests: one job at a time; a job that ends before its
// dialog opened tells the user so on the main window.
class Printing {
 public:
  struct Services {
    PrintViews& views;
    Timers& timers;
    MainWindow& window;
  };
  explicit Printing(Services services) : s_(services) {}
  Printing(const Printing&) = delete;
  Printing& operator=(const Printing&) = delete;

  // Starts a job for the document, unless one is in progress (the request is
  // then dropped silently).
  void printPage(const std::string& html);
  bool busy() const { return !printJobs_.empty(); }

 private:
  void jobEnded(PrintJob& job, bool opened);

  Services s_;
  Liveness liveness_;
  std::vector<std::unique_ptr<PrintJob>> printJobs_;
};

}  // namespace parlune
