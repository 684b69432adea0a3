#pragma once

// The weekly focus the page reports: the menu item and the icon's dot while
// it waits to be opened, and one banner per week and account, held while a
// recording or a nudge is under way.

#include <optional>
#include <string>

#include "notifications/weekly_focus.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/timers.h"

namespace parlune {

class WeeklyFocusHost {
 public:
  // A recording, a recording start or a nudge is under way.
  virtual bool weeklyBusy() const = 0;
  // The signed-in account's id, when there is one.
  virtual std::optional<std::string> weeklyAccount() const = 0;
  virtual void showWeeklyItem(bool shown) = 0;
  virtual void updateStatusIcon() = 0;
  // Clicks on the banner reach the application.
  virtual void listenToNotifications() = 0;

 protected:
  ~WeeklyFocusHost() = default;
};

class WeeklyFocusWatch {
 public:
  WeeklyFocusWatch(NotificationCenter& center, PreferencesStore& store, WeeklyFocusHost& host)
      : center_(center), store_(store), host_(host) {}
  WeeklyFocusWatch(const WeeklyFocusWatch&) = delete;
  WeeklyFocusWatch& operator=(const WeeklyFocusWatch&) = delete;

  // The value of a message's "weeklyFocus" member.
  void receive(const Json* value);
  // The account was reset: nothing of its week stays.
  void reset();
  void consider();
  // After a status answer, a recorder report, a closed nudge or a lost web
  // process: a held banner goes when things are quiet.
  void releaseHold();
  // The icon's dot and the menu item show.
  bool shows() const { return state_.week && state_.week->showsMenuItem(); }
  const WeeklyState& state() const { return state_; }

 private:
  NotificationCenter& center_;
  PreferencesStore& store_;
  WeeklyFocusHost& host_;
  WeeklyState state_;
  Liveness liveness_;
};

}  // namespace parlune
