/*
 * Keeps the page's weekly report in state_, refreshes the menu item and icon, then considers a
 * banner. The decision falls in the permission callback, which reads the account, last stored week
 * and busy state at that moment.
 */
#include "main/weekly_focus_watch.h"

#include "notifications/notifications.h"

namespace parlune {

void WeeklyFocusWatch::receive(const Json* value) {
  if (!state_.receive(value)) return;
  host_.showWeeklyItem(shows());
  host_.updateStatusIcon();
  consider();
}

void WeeklyFocusWatch::reset() {
  state_.reset();
  host_.showWeeklyItem(false);
  host_.updateStatusIcon();
}

void WeeklyFocusWatch::consider() {
  if (!state_.week || !state_.week->weekId) return;
  // A copy, since state_.week may be gone when the answer arrives.
  const std::string id = *state_.week->weekId;
  // The weekly banner never asks: it posts only where notifications are allowed.
  center_.readPermission(liveness_.guard([this, id](NotificationPermission permission) {
    const std::string key = weeklyNotifiedKey(host_.weeklyAccount());
    const std::optional<std::string> last = store_.stringForKey(key);
    const std::optional<WeeklyBanner> decision =
        state_.decide(id, last, host_.weeklyBusy(), permission == NotificationPermission::authorized);
    // A reset in the meantime leaves no week to build the body from.
    if (decision != WeeklyBanner::post || !state_.week) return;
    store_.setString(id, key);
    host_.listenToNotifications();
    center_.post({weeklyNotificationPrefix + id, weeklyBannerTitle, weeklyBannerBody(*state_.week)});
  }));
}

void WeeklyFocusWatch::releaseHold() {
  if (state_.release(host_.weeklyBusy())) consider();
}

}  // namespace parlune
