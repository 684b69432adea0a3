#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlune {

// What choosing an entry of the window's menu does: a command goes back to
// the controller by its id; an editing entry acts on the window's focused
// view (the web view or a text field), which also answers its keys itself.
enum class WindowMenuRole { command, undo, redo, cut, copy, paste, selectAll };

// One entry of the window's menu, in menu order.
struct WindowMenuEntry {
  std::string id;  // given back when chosen; separators get "separator-N"
  std::string title;
  // The key that chooses it while the window has the focus, as "Ctrl+W" or
  // "Ctrl+Shift+Z" (one character after the modifiers); empty for none.
  std::string accelerator;
  WindowMenuRole role = WindowMenuRole::command;
  bool separator = false;
  bool operator==(const WindowMenuEntry&) const = default;
};

struct MainWindowEvents {
  std::function<bool()> shouldClose;  // answer false to keep it (it is hidden instead)
  std::function<void()> becameKey;
  std::function<void(bool miniaturized)> miniaturizedChanged;
  std::function<void(bool partlyVisible)> occlusionChanged;
  // ---- window layout and page host (main window and page lifecycle) ----
  std::function<void()> introDismissed;            // the strip's close button
  std::function<void()> openNotificationSettings;  // the footer's button
  std::function<void()> applicationResigned;       // none of the application's windows is active any more
  std::function<void()> applicationActivated;      // one of its windows took the focus while none had it
  // A command of the window's menu was chosen (from the menu or by its key).
  std::function<void(const std::string& id)> menuCommand;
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

  // ---- window layout and page host (main window and page lifecycle) ----
  // Defaults do nothing, for platforms that draw none of it.
  // Shows or hides the centred status label (setStatusText keeps its state).
  virtual void setStatusVisible(bool /*visible*/) {}
  virtual bool statusVisible() const { return true; }
  virtual std::string statusText() const { return {}; }
  // The introduction strip under the title bar; the page moves below it.
  virtual void setIntroShowing(bool /*showing*/) {}
  virtual bool introHidden() const { return true; }
  // The footer with the notification line; the page ends above it.
  virtual void setFooterShowing(bool /*showing*/) {}
  // The footer line's text (it starts with the notifications-off line).
  virtual void setNotificationLineText(const std::string& /*text*/) {}
  virtual bool footerHidden() const { return true; }
  // The title-bar backdrop's sidebar column (0: none).
  virtual void setSidebarWidth(double /*width*/) {}
  virtual void deminiaturize() {}
  virtual void activateApp() {}
  virtual bool hasAttachedSheet() const { return false; }
  // Whether another window of the application is modal and on screen (an
  // alert or a dialog the user still has to answer).
  virtual bool applicationHasModalWindow() const { return false; }
  // A sheet with one "OK" button.
  virtual void showSheet(const std::string& /*message*/, const std::string& /*detail*/) {}
  // A sheet with the given buttons; the answer is the chosen button's index,
  // or -1 when it went away without a choice.
  virtual void askSheet(const std::string& /*message*/, const std::string& /*detail*/,
                        const std::vector<std::string>& /*buttons*/, std::function<void(int)> done) {
    if (done) done(-1);
  }
  // An open panel on the window for one file (no folders); the answer is the
  // chosen file's path, or nothing when cancelled.
  virtual void chooseFileSheet(std::function<void(const std::optional<std::string>&)> done) {
    if (done) done(std::nullopt);
  }
  // Moves the content (the web view and everything else) into an off-screen
  // host that keeps the page rendering at full rate, or back into the window.
  virtual void setPageHosted(bool /*hosted*/) {}
  // Gives the web view the focus when nothing else in the window has it.
  virtual void focusWebIfUnfocused() {}
  virtual void setWebHidden(bool /*hidden*/) {}
  // The window's menu (the application's main menu), replacing any before;
  // the commands' accelerators work while the window has the focus.
  virtual void setMenu(const std::vector<WindowMenuEntry>& /*entries*/) {}
};

}  // namespace parlune
