#pragma once

#include <functional>
#include <string>

namespace parlune {

struct MainWindowEvents {
  std::function<bool()> shouldClose;  // answer false to keep it (it is hidden instead)
  std::function<void()> becameKey;
  std::function<void(bool miniaturized)> miniaturizedChanged;
  std::function<void(bool partlyVisible)> occlusionChanged;
};

// The application's one window, holding the web view.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void setEvents(MainWindowEvents events) = 0;
  virtual void show() = 0;  // order front and make key
  virtual void hide() = 0;  // order out
  virtual void makeKeyAndOrderFront() = 0;
  virtual bool isVisible() const = 0;
  virtual bool isKey() const = 0;
  virtual bool isMiniaturized() const = 0;
  virtual bool isPartlyVisible() const = 0;  // some of it is on screen, not covered
  virtual void setTitle(const std::string& title) = 0;
  // The status line under the page.
  virtual void setStatusText(const std::string& text) = 0;
};

}  // namespace parlune
