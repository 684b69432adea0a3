#pragma once

#include <memory>
#include <vector>

#include "platform/preferences_window.h"
#include "platform/sim/sim_loop.h"

namespace parlune {

class SimPreferencesWindow : public PreferencesWindow {
 public:
  SimPreferencesWindow(Trace& trace, PreferencesWindowContent madeWith, PreferencesWindowActions pressed,
                       LoginItemStatus status)
      : content(std::move(madeWith)), actions(std::move(pressed)), login(status), trace_(trace) {}
  void present() override;
  void setLoginStatus(LoginItemStatus status) override { login = status; }
  bool isVisible() const override { return visible; }

  PreferencesWindowContent content;
  PreferencesWindowActions actions;
  LoginItemStatus login;
  bool visible = false;

 private:
  Trace& trace_;
};

// Records every window made and shown; a test reaches the last one made
// (and presses its buttons through its actions).
class SimPreferencesWindows : public PreferencesWindows {
 public:
  explicit SimPreferencesWindows(Trace& trace) : trace_(trace) {}
  std::unique_ptr<PreferencesWindow> make(PreferencesStore& store, const PreferencesWindowContent& content,
                                          PreferencesWindowActions actions, LoginItemStatus login) override;
  int made = 0;
  // A plain pointer: the unique_ptr that make returns holds the ownership, so this may be used
  // only while that caller keeps its window.
  SimPreferencesWindow* last = nullptr;

 private:
  Trace& trace_;
};

}  // namespace parlune
