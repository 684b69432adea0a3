/*
 * Keeps a cached login item status in step with the system: changes made here are followed by a
 * re-read, and onChange fires only when the value read differs from the cached one.
 */
#include "install/login_item.h"

#include "nudge/meeting_settings.h"

namespace parlune {

LoginItem::LoginItem(LoginItems& items, PreferencesStore& store, bool installed)
    : items_(items), store_(store), installed_(installed) {
  items_.onChange = [this] { refresh(); };
  // No onChange can be set yet, so this first read is silent.
  refresh();
}

LoginItem::~LoginItem() { items_.onChange = nullptr; }

void LoginItem::refresh() {
  const LoginItemStatus now = items_.status();
  const bool changed = now != status_;
  status_ = now;
  if (changed && onChange) onChange();
}

void LoginItem::registerOnFirstLaunch(const std::optional<Url>& origin, PreferencesStore& store) {
  const bool offered = store.boolForKey(MeetingKey::startAtLoginOffered);
  if (shouldRegisterLoginItem(origin, offered, installed_)) {
    items_.registerItem();
    refresh();
    // Marked only once the status reads as on, so a registration that did not take is tried again
    // at the next launch.
    if (loginItemIsOn(status_)) store.setBool(true, MeetingKey::startAtLoginOffered);
  }
  refresh();
}

void LoginItem::set(bool on) {
  store_.setBool(true, MeetingKey::startAtLoginOffered);
  if (on) {
    items_.registerItem();
  } else {
    items_.unregisterItem();
  }
  refresh();
}

void LoginItem::openSettings() { items_.openSettings(); }

}  // namespace parlune
