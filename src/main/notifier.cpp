/*
 * Reads the notification permission, puts the system's question when it is due, and turns clicks
 * into page openings. Permission replies and clicks arrive through callbacks guarded by liveness_,
 * so one that comes after destruction is dropped.
 */
#include "main/notifier.h"

#include "nudge/meeting_settings.h"

namespace parlune {

Notifier::Notifier(NotificationCenter& center, PreferencesStore& store, NotifierHost& host)
    : center_(center),
      store_(store),
      host_(host),
      ask_(NotificationAsk::restored(store.boolForKey(MeetingKey::notificationsAsked))) {}

void Notifier::listen() {
  center_.setClickHandler(liveness_.guard([this](const std::string& identifier) { clicked(identifier); }));
}

void Notifier::readPermission(std::function<void(NotificationPermission)> done) {
  center_.readPermission(liveness_.guard([done = std::move(done)](NotificationPermission permission) {
    if (done) done(permission);
  }));
}

void Notifier::showStep(NotificationPermission permission, bool asked) {
  host_.showNotificationLine(notificationStep(permission, asked) == NotificationStep::explain);
}

void Notifier::askIfNeeded(std::function<void(bool)> then) {
  readPermission([this, then = std::move(then)](NotificationPermission permission) mutable {
    const NotificationStep step = notificationStep(permission, ask_.asked);
    showStep(permission, ask_.asked);
    if (step == NotificationStep::post) {
      if (then) then(true);
      return;
    }
    // When send() refuses, control falls through to the end and the caller hears false without
    // waiting for an answer.
    if (step == NotificationStep::ask && ask_.send()) {
      // The answer's own flag is ignored; the permission is read again and that reading decides
      // what `then` hears.
      center_.requestAuthorization(liveness_.guard([this, then = std::move(then)](bool) {
        ask_.finished();
        // Written only once the answer is in, so an application that ends with the question still
        // open leaves the flag unset.
        store_.setBool(true, MeetingKey::notificationsAsked);
        readPermission([this, then](NotificationPermission now) {
          showStep(now, true);
          if (then) then(now == NotificationPermission::authorized);
        });
      }));
      return;
    }
    if (then) then(false);
  });
}

void Notifier::refreshLine() {
  readPermission([this](NotificationPermission permission) { showStep(permission, ask_.asked); });
}

void Notifier::post(const NotificationRequest& request) {
  // Set again before each post, so a click finds its receiver even if listen() was not called
  // earlier.
  listen();
  center_.post(request);
}

void Notifier::clicked(const std::string& identifier) {
  // An identifier that yields no hash opens nothing.
  if (const std::optional<std::string> hash = notificationClickHash(identifier)) host_.openPage(*hash);
}

void Notifier::openSettings() {
  if (!center_.openSettings()) host_.explainNotificationSettings();
}

}  // namespace parlune
