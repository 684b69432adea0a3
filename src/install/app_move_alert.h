#pragma once

#include <string>

namespace parlune {

// A two-button question (confirm and cancel) or, with an empty cancel, a
// one-button notice: the record behind the move, update and reload alerts.
struct AppMoveAlert {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;

  bool operator==(const AppMoveAlert&) const = default;
};

}  // namespace parlune
