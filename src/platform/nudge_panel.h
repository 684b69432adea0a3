#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/types.h"

namespace parlune {

// Everything the nudge panel shows; the panel derives its texts from these.
struct NudgePanelContent {
  std::string title;  // the panel window's title
  std::string name;   // the meeting app's display name
  bool ending = false;
  bool example = false;
  bool autoStart = false;
  TimeSeconds deadline = 0;  // when the countdown runs out
  double countdownSeconds = 0;
  bool bannerHeld = false;   // the page holds a provisional take
  bool bannerAsked = false;  // a provisional take was asked for, no answer yet
  std::string theme = "slate";
  bool compact = false;
  double opacity = 1.0;
};

struct NudgePanelActions {
  std::function<void()> accept;
  std::function<void()> dismiss;
  std::function<void()> settings;
};

// One floating panel in the bottom-right corner of the screen under the
// pointer. It never activates the application by being shown.
class NudgePanel {
 public:
  virtual ~NudgePanel() = default;
  // Orders the panel to the front of every application; `key` also makes it
  // take keyboard focus.
  virtual void orderFront(bool key) = 0;
  virtual void setBanner(bool held, bool asked) = 0;
  virtual void close() = 0;
};

class NudgePanels {
 public:
  virtual ~NudgePanels() = default;
  // Builds and places a panel; it is not on screen until ordered front.
  virtual std::unique_ptr<NudgePanel> make(const NudgePanelContent& content, NudgePanelActions actions) = 0;
};

}  // namespace parlune
