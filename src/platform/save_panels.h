#pragma once

#include <functional>
#include <optional>
#include <string>

namespace parlune {

struct SavePanelRequest {
  std::string title;
  std::string name;  // the name field's first text
};

// The desktop's save dialog, modal on the main window, with its own
// confirmation before an existing file is chosen. The completion gets the
// chosen path, or nothing when the user cancelled.
class SavePanels {
 public:
  virtual ~SavePanels() = default;
  virtual void show(const SavePanelRequest& request, std::function<void(std::optional<std::string> path)> done) = 0;
};

}  // namespace parlune
