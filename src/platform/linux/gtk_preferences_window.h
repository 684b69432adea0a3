#pragma once

// The meeting preferences window in GTK 3: a fixed-size window with one
// scrolling column of settings. Every control writes its key the moment it
// changes; every change of the store (from here or elsewhere) redraws the
// rows from meetingPreferencesRows. Widgets carry names for tests and
// accessible names for screen readers.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "nudge/preferences_view_model.h"
#include "platform/preferences_window.h"

namespace parlune {

class NudgeDesktopAppearance;

class GtkPreferencesWindow : public PreferencesWindow {
 public:
  GtkPreferencesWindow(PreferencesStore& store, const PreferencesWindowContent& content,
                       PreferencesWindowActions actions, LoginItemStatus login,
                       std::shared_ptr<NudgeDesktopAppearance> appearance);
  ~GtkPreferencesWindow() override;
  GtkPreferencesWindow(const GtkPreferencesWindow&) = delete;
  GtkPreferencesWindow& operator=(const GtkPreferencesWindow&) = delete;

  void present() override;
  void setLoginStatus(LoginItemStatus status) override;
  bool isVisible() const override;

  GtkWidget* window() const { return window_; }
  // Redraws every row from the store.
  void refresh();

 private:
  GtkWidget* note(const std::string& text, const char* name = nullptr, bool small = false);
  GtkWidget* switchRow(const char* label, const char* name, GCallback changed);
  GtkWidget* choiceRow(const char* label, const char* name, const std::vector<PreferencesChoice>& choices,
                       GCallback changed);
  static void onShowNudges(GObject*, GParamSpec*, gpointer self);
  static void onAutoStart(GtkComboBox*, gpointer self);
  static void onCountdown(GtkComboBox*, gpointer self);
  static void onLogin(GObject*, GParamSpec*, gpointer self);
  static void onTheme(GtkComboBox*, gpointer self);
  static void onCompact(GObject*, GParamSpec*, gpointer self);
  static void onOpacity(GtkRange*, gpointer self);
  static void onStopAtEnd(GObject*, GParamSpec*, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);

  PreferencesStore& store_;
  PreferencesWindowContent content_;
  PreferencesWindowActions actions_;
  LoginItemStatus login_;
  std::shared_ptr<NudgeDesktopAppearance> appearance_;
  PreferencesObserverToken observer_ = 0;
  int appearanceObserver_ = -1;
  bool updating_ = false;
  std::string endsLabels_;

  GtkWidget* window_ = nullptr;
  GtkWidget* showNudges_ = nullptr;
  GtkWidget* autoStart_ = nullptr;
  GtkWidget* countdown_ = nullptr;
  GtkWidget* startNote_ = nullptr;
  GtkWidget* loginSwitch_ = nullptr;
  GtkWidget* approvalRow_ = nullptr;
  GtkWidget* voiceNote_ = nullptr;
  GtkWidget* theme_ = nullptr;
  GtkWidget* compact_ = nullptr;
  GtkWidget* percent_ = nullptr;
  GtkWidget* opacity_ = nullptr;
  GtkWidget* opacityNote_ = nullptr;
  GtkWidget* stopAtEnd_ = nullptr;
  GtkWidget* endNote_ = nullptr;
  GtkWidget* recordingNote_ = nullptr;
};

class GtkPreferencesWindows : public PreferencesWindows {
 public:
  // `usePortal` as for the nudge's appearance: false keeps tests off the
  // machine's own portal.
  // `made` hears each window made (the main window counts it in becoming
  // active).
  explicit GtkPreferencesWindows(std::function<void(GtkWindow*)> made = {}, bool usePortal = true);
  std::unique_ptr<PreferencesWindow> make(PreferencesStore& store, const PreferencesWindowContent& content,
                                          PreferencesWindowActions actions, LoginItemStatus login) override;

 private:
  std::function<void(GtkWindow*)> made_;
  bool usePortal_;
};

}  // namespace parlune
