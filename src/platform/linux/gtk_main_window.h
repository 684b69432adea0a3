#pragma once

// The application's one window on GTK 3: a title bar whose backdrop
// continues the page's sidebar column and which holds the main menu's
// button, the introduction strip, the web view with the centred status label
// over it, and the footer with the notification line.
//
// Page host: a window that is hidden, iconified or unmapped makes WebKitGTK
// treat its page as hidden (no animation frames, throttled timers). While a
// recording needs the page to keep running with the window out of sight, the
// whole content moves into a GtkOffscreenWindow: it stays mapped and is
// rendered at full rate, but is never on any screen, so nothing can see or
// click it.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/main_window.h"

namespace parlune {

struct GtkMainWindowOptions {
  bool showTitle = false;  // the title text is visible only in local test builds
};

class GtkMainWindow : public MainWindow {
 public:
  GtkMainWindow(GtkWidget* webView, const GtkMainWindowOptions& options);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  void setEvents(MainWindowEvents events) override { events_ = std::move(events); }
  void show() override;
  void hide() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override;
  bool isKey() const override;
  bool isMiniaturized() const override;
  bool isPartlyVisible() const override;
  void setTitle(const std::string& title) override;
  void setStatusText(const std::string& text) override;

  void setStatusVisible(bool visible) override;
  bool statusVisible() const override;
  std::string statusText() const override;
  void setIntroShowing(bool showing) override;
  bool introHidden() const override;
  void setFooterShowing(bool showing) override;
  bool footerHidden() const override;
  void setNotificationLineText(const std::string& text) override;
  void setSidebarWidth(double width) override;
  void deminiaturize() override;
  void activateApp() override;
  bool hasAttachedSheet() const override { return sheet_ != nullptr || panel_ != nullptr; }
  bool applicationHasModalWindow() const override;
  void showSheet(const std::string& message, const std::string& detail) override;
  void askSheet(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
                std::function<void(int)> done) override;
  void chooseFileSheet(std::function<void(const std::optional<std::string>&)> done) override;
  // The question or open panel on screen, for tests.
  GtkWidget* panel() const { return panel_; }
  void setPageHosted(bool hosted) override;
  void focusWebIfUnfocused() override;
  void setWebHidden(bool hidden) override;
  void setMenu(const std::vector<WindowMenuEntry>& entries) override;
  // The title bar's menu button (hidden until a menu is set), for tests.
  GtkWidget* menuButton() const { return menuButton_; }

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  // Counts another of the application's windows in becoming active and
  // resigning (the meeting preferences window).
  void watchActivation(GtkWindow* other);
  bool pageHosted() const { return hosted_; }
  double sidebarWidth() const { return sidebarWidth_; }

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean onVisibility(GtkWidget*, GdkEventVisibility*, gpointer self);
  static void onMapChanged(GtkWidget*, gpointer self);
  static void onActive(GObject*, GParamSpec*, gpointer self);
  static gboolean checkResigned(gpointer self);
  static void onOtherActive(GObject*, GParamSpec*, gpointer window);
  void noteActive();
  static gboolean onDrawBackdrop(GtkWidget*, cairo_t*, gpointer self);
  static void onDismiss(GtkButton*, gpointer self);
  static void onOpenSettings(GtkButton*, gpointer self);
  static void onSheetResponse(GtkDialog*, int, gpointer self);
  void visibilityChanged();
  // What one entry of the menu does, held by its menu item and accelerator.
  struct MenuChoice {
    GtkMainWindow* window;
    std::string id;
    WindowMenuRole role;
  };
  static void onMenuItem(GtkMenuItem*, gpointer choice);
  static gboolean onAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer choice);
  static gboolean onMenuKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
  void choose(const MenuChoice& choice);
  // An editing entry acts on the focused view.
  void edit(WindowMenuRole role);

  MainWindowEvents events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* backdrop_ = nullptr;
  GtkWidget* header_ = nullptr;
  GtkWidget* menuButton_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::vector<GClosure*> acceleratorClosures_;
  std::vector<std::unique_ptr<MenuChoice>> choices_;
  GtkWidget* content_ = nullptr;
  GtkWidget* intro_ = nullptr;
  GtkWidget* web_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* footer_ = nullptr;
  GtkWidget* notificationLine_ = nullptr;
  GtkWidget* notificationHint_ = nullptr;
  GtkWidget* host_ = nullptr;
  GtkWidget* sheet_ = nullptr;
  GtkWidget* panel_ = nullptr;
  guint resignCheck_ = 0;
  bool appActive_ = false;
  bool hosted_ = false;
  bool iconified_ = false;
  bool obscured_ = false;
  bool lastPartlyVisible_ = false;
  double sidebarWidth_ = 0;
};

}  // namespace parlune
