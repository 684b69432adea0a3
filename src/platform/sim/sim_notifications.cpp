/*
 * Answers permission queries through the loop, so a callback never runs inside the call that
 * asked, while posts and clicks take effect at once. The public permission and answer settings
 * decide each result, and the trace records questions, posts, clicks and attempts to open the
 * settings.
 */
#include "platform/sim/sim_notifications.h"

namespace parlune {

const char* notificationPermissionName(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::notDetermined:
      return "notDetermined";
    case NotificationPermission::denied:
      return "denied";
    case NotificationPermission::authorized:
      return "authorized";
  }
  return "notDetermined";
}

void SimNotificationCenter::readPermission(std::function<void(NotificationPermission)> done) {
  // Taken at the call: a change made before the callback runs is not reported.
  const NotificationPermission now = permission;
  loop_.post([done = std::move(done), now] {
    if (done) done(now);
  });
}

void SimNotificationCenter::requestAuthorization(std::function<void(bool granted)> done) {
  ++questions;
  trace_.add("notificationQuestion");
  // Only an undecided permission takes the scripted answer. If it is already denied, the reply is
  // false even with grantsWhenAsked set, though the question is still counted and traced.
  if (permission == NotificationPermission::notDetermined) {
    permission = grantsWhenAsked ? NotificationPermission::authorized : NotificationPermission::denied;
  }
  const bool granted = permission == NotificationPermission::authorized;
  loop_.post([done = std::move(done), granted] {
    if (done) done(granted);
  });
}

void SimNotificationCenter::post(const NotificationRequest& request) {
  posted.push_back(request);
  trace_.add("notification", Json{{"id", request.identifier}, {"title", request.title}, {"body", request.body}});
}

void SimNotificationCenter::setClickHandler(std::function<void(const std::string&)> clicked) {
  clicked_ = std::move(clicked);
}

bool SimNotificationCenter::openSettings() {
  trace_.add("notificationSettings", Json{{"opened", hasSettings}});
  return hasSettings;
}

// The identifier is not checked against the posted requests, so a click on an unknown one reaches
// the handler too.
void SimNotificationCenter::click(const std::string& identifier) {
  trace_.add("notificationClick", Json{{"id", identifier}});
  if (clicked_) clicked_(identifier);
}

}  // namespace parlune
