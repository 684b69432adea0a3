#pragma once

// The meeting preferences window: made on first use and kept for the life
// of the application (closing only hides it).

#include <memory>

#include "platform/preferences_window.h"

namespace parlune {

class MeetingSettingsWindow {
 public:
  MeetingSettingsWindow(PreferencesWindows& windows, PreferencesStore& store) : windows_(windows), store_(store) {}
  MeetingSettingsWindow(const MeetingSettingsWindow&) = delete;
  MeetingSettingsWindow& operator=(const MeetingSettingsWindow&) = delete;

  // The window, made with `content` and `actions` the first time.
  PreferencesWindow& window(const PreferencesWindowContent& content, PreferencesWindowActions actions,
                            LoginItemStatus login) {
    if (!window_) window_ = windows_.make(store_, content, std::move(actions), login);
    return *window_;
  }
  bool made() const { return window_ != nullptr; }
  // The start-at-login switch follows the login item.
  void setLoginStatus(LoginItemStatus status) {
    if (window_) window_->setLoginStatus(status);
  }

 private:
  PreferencesWindows& windows_;
  PreferencesStore& store_;
  std::unique_ptr<PreferencesWindow> window_;
};

}  // namespace parlune
