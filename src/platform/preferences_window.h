#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "menubar/login_item_status.h"
#include "platform/preferences.h"

namespace parlune {

// The offer to move the application into its proper place, shown in the
// window only when the application runs from elsewhere.
struct PreferencesMoveRow {
  std::string line;
  std::string title;  // the button's
};

// What the meeting preferences window is made with; fixed for its life.
struct PreferencesWindowContent {
  bool accountMode = false;
  // Absent: no move row (the application is where it belongs, or the move
  // is not offered on this platform).
  std::optional<PreferencesMoveRow> move;
};

struct PreferencesWindowActions {
  std::function<void()> preview;              // the preview button
  std::function<void()> moveToApplications;   // the move row's button
  std::function<void(bool on)> setLoginItem;  // the start-at-login switch
  std::function<void()> openLoginSettings;    // the approval row's button
};

// The meeting preferences window: every setting bound to the preferences
// store both ways (a change stored elsewhere shows at once). Closing only
// hides it.
class PreferencesWindow {
 public:
  virtual ~PreferencesWindow() = default;
  // Shows it in front with the keyboard focus.
  virtual void present() = 0;
  virtual void setLoginStatus(LoginItemStatus status) = 0;
  virtual bool isVisible() const = 0;
};

class PreferencesWindows {
 public:
  virtual ~PreferencesWindows() = default;
  virtual std::unique_ptr<PreferencesWindow> make(PreferencesStore& store, const PreferencesWindowContent& content,
                                                  PreferencesWindowActions actions, LoginItemStatus login) = 0;
};

}  // namespace parlune
