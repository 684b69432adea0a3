#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/web_view.h"

namespace parlune {

// What an off-screen document view tells its print job. Every callback runs
// on the main thread, never from inside the call that caused it.
struct PrintViewEvents {
  // A navigation of the view: answered with allow or cancel.
  std::function<NavigationPolicy(bool mainFrame)> decideNavigation;
  std::function<void()> didFinish;
  std::function<void(const WebLoadError& error, bool provisional)> didFail;
  std::function<void()> contentProcessTerminated;
  // The print dialog was closed and whatever it started has ended.
  std::function<void()> printDidRun;
};

// One document rendered off screen in a private, script-free view with no
// network access, at the print frame's size.
class PrintView {
 public:
  virtual ~PrintView() = default;
  // Whether the main window is there to show the print dialog on.
  virtual bool canShowDialog() const = 0;
  // Runs the print dialog for the main window (where the user may also save
  // as PDF); printDidRun follows once it is done.
  virtual void runPrintDialog() = 0;
  // Stops loading and sends no more events.
  virtual void stop() = 0;
};

class PrintViews {
 public:
  virtual ~PrintViews() = default;
  // Loads `html` with no base URL.
  virtual std::unique_ptr<PrintView> make(const std::string& html, PrintViewEvents events) = 0;
};

}  // namespace parlune
