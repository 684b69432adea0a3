#pragma once

#include <gtk/gtk.h>

#include "platform/save_panels.h"

namespace parlune {

// GTK's native file chooser (the file chooser portal inside a sandbox, GTK's
// own dialog elsewhere), modal on the main window, asking before an existing
// file is replaced. It opens in the user's download folder.
class GtkSavePanels : public SavePanels {
 public:
  void show(const SavePanelRequest& request, std::function<void(std::optional<std::string>)> done) override;
  GtkWindow* parent = nullptr;
};

}  // namespace parlune
