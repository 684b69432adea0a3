#pragma once

// The desktop's colour scheme and its stand-in for Reduce Transparency, as
// the nudge card needs them, kept current while the card is shown.
//
// Sources, first that answers wins (the rules are desktopColorScheme and
// desktopReducesTransparency):
// - the appearance portal (org.freedesktop.portal.Settings on the session
//   bus, namespace "org.freedesktop.appearance"): "color-scheme" 1 prefers
//   dark, 2 prefers light; "contrast" 1 asks for high contrast. It is read
//   once without starting the portal and followed through SettingChanged;
// - GtkSettings: gtk-application-prefer-dark-theme and gtk-theme-name (a
//   "-dark" theme is dark, a "HighContrast" theme asks for high contrast),
//   followed through their notify signals.
// A high-contrast request is taken as Reduce Transparency: it is the one
// desktop setting that asks for plain, unblended surfaces.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nudge/prompt_view_model.h"

namespace parlune {

class NudgeDesktopAppearance {
 public:
  using Observer = std::function<void()>;

  // `usePortal` false reads GtkSettings only (for tests that must not depend
  // on a portal of the machine's session). `bus` is where the portal is
  // asked; the session bus when absent.
  explicit NudgeDesktopAppearance(bool usePortal = true, GDBusConnection* bus = nullptr);
  ~NudgeDesktopAppearance();
  NudgeDesktopAppearance(const NudgeDesktopAppearance&) = delete;
  NudgeDesktopAppearance& operator=(const NudgeDesktopAppearance&) = delete;

  ColorScheme colorScheme() const;
  bool reduceTransparency() const;

  int observe(Observer observer);
  void removeObserver(int id);

 private:
  static void onSettingsNotify(GObject*, GParamSpec*, gpointer self);
  static void onBus(GObject*, GAsyncResult* result, gpointer self);
  static void onRead(GObject*, GAsyncResult* result, gpointer self);
  static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self);
  void connected(GDBusConnection* bus);
  void readPortal(const char* key);
  void portalSaid(const std::string& key, GVariant* value);
  void changed();

  GtkSettings* settings_ = nullptr;
  std::vector<gulong> settingsHandlers_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint portalSignal_ = 0;
  std::optional<int> portalColorScheme_;
  std::optional<int> portalContrast_;
  int nextObserver_ = 0;
  std::vector<std::pair<int, Observer>> observers_;
};

}  // namespace parlune
