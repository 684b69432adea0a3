#pragma once

// Documents to print on WebKitGTK 4.1. Each one is loaded in a web view of
// its own, on an ephemeral web context (no cookies, storage or cache shared
// with the page), with JavaScript off and a content filter that blocks every
// network load, held in an off-screen window at the print frame's size. The
// print dialog is WebKitPrintOperation's, modal on the main window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/print_views.h"

namespace parlune {

// The content filter's rules: every http, https and WebSocket load is blocked.
const char* printNetworkBlockRules();

class WebKitPrintViews : public PrintViews {
 public:
  std::unique_ptr<PrintView> make(const std::string& html, PrintViewEvents events) override;
  // The main window, where the print dialog is shown.
  GtkWindow* parent = nullptr;
};

}  // namespace parlune
