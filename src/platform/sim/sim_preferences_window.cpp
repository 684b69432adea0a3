/*
 * Creates preferences windows that only note in the trace that they were made and shown.
 */
#include "platform/sim/sim_preferences_window.h"

namespace parlune {

void SimPreferencesWindow::present() {
  visible = true;
  trace_.add("preferencesWindow", Json{{"shown", true}});
}

// The preferences store is ignored; the content, actions and login status go to the window.
std::unique_ptr<PreferencesWindow> SimPreferencesWindows::make(PreferencesStore&,
                                                               const PreferencesWindowContent& content,
                                                               PreferencesWindowActions actions,
                                                               LoginItemStatus login) {
  ++made;
  trace_.add("preferencesWindowMade", Json{{"moveRow", content.move.has_value()}});
  auto window = std::make_unique<SimPreferencesWindow>(trace_, content, std::move(actions), login);
  // Not an owner: the caller holds the window, and this pointer dangles once it is destroyed.
  last = window.get();
  return window;
}

}  // namespace parlune
