/*
 * Turns what the page and the desktop report about notifications into plain values: whether to
 * ask, post or explain, what a banner says, where a click leads and which settings program to
 * open. A recording-ready message passes through the id check and the length reading, then becomes
 * a request whose identifier prefix the click handling later recognises. The functions keep no
 * state between calls; NotificationAsk is the one piece of state, and its caller pairs a
 * successful send() with finished().
 */
#include "notifications/notifications.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "menubar/menu_model.h"
#include "page/scripts_text.h"

namespace parlune {

bool NotificationAsk::send() {
  // An open question blocks a second one just as an answered one does, so until finished() runs
  // every further call returns false.
  if (asked || open) return false;
  open = true;
  return true;
}

void NotificationAsk::finished() {
  asked = true;
  open = false;
}

// The desktop's own answer wins whatever `asked` says. The flag matters only while permission is
// undetermined: the first time leads to the question, later times to the explanation.
NotificationStep notificationStep(NotificationPermission permission, bool asked) {
  switch (permission) {
    case NotificationPermission::authorized:
      return NotificationStep::post;
    case NotificationPermission::denied:
      return NotificationStep::explain;
    case NotificationPermission::notDetermined:
      break;
  }
  return asked ? NotificationStep::explain : NotificationStep::ask;
}

std::optional<std::string> readyRecordingId(const Json& body) {
  const std::optional<std::string> id = jsonString(body, "recordingId");
  if (!id || id->empty() || characterCount(*id) > recordingIdLimit) return std::nullopt;
  return id;
}

long long readySeconds(const Json& body) {
  const Json* member = jsonMember(body, "seconds");
  if (!member) return 0;
  if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
  if (member->is_number_integer()) {
    // Lengths beyond a few thousand years are not lengths; keep the sums below in range.
    constexpr long long limit = 1'000'000'000'000LL;
    // An unsigned value is capped before the cast, because one above the long long maximum would
    // not fit the signed type.
    const long long value =
        member->is_number_unsigned()
            ? static_cast<long long>(std::min<unsigned long long>(member->get<unsigned long long>(), limit))
            : member->get<long long>();
    return std::clamp(value, -limit, limit);
  }
  if (member->is_number_float()) {
    const double value = member->get<double>();
    if (!std::isfinite(value)) return 0;
    // The fraction is dropped, so 89.9 gives 89. Clamping comes before the cast since converting a
    // double outside the integer's range is undefined.
    return static_cast<long long>(std::clamp(std::trunc(value), -1e12, 1e12));
  }
  return 0;
}

std::string recordingReadyBody(long long seconds) {
  // Lengths from 30 seconds up round to the nearest minute: 89 gives 119 / 60 = 1, "1 minute", and
  // 90 gives 120 / 60 = 2, "2 minutes". Negative lengths also land in this first branch.
  if (seconds + 30 < 60) return "Ready to open";
  const long long minutes = (seconds + 30) / 60;
  return std::to_string(minutes) + (seconds - 30 < 60 ? " minute" : " minutes") + ", ready to open";
}

// Only a bad id prevents the notification; a missing or unusable length still yields one that says
// "Ready to open".
std::optional<NotificationRequest> recordingReadyNotification(const Json& body) {
  const std::optional<std::string> id = readyRecordingId(body);
  if (!id) return std::nullopt;
  return NotificationRequest{readyNotificationPrefix + *id, recordingReadyTitle,
                             recordingReadyBody(readySeconds(body))};
}

std::optional<std::string> notificationClickHash(const std::string& identifier) {
  // Searching backwards from position 0 can match only at the start, so a prefix further inside
  // the identifier does not count.
  const auto startsWith = [&](const char* prefix) { return identifier.rfind(prefix, 0) == 0; };
  if (startsWith(weeklyNotificationPrefix)) return menuPageHash(MenuBarCommand::weeklyFocus);
  if (startsWith(readyNotificationPrefix) || startsWith(endedNotificationPrefix)) return std::string("recordings");
  return std::nullopt;
}

std::string notificationMarkupEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input means the "&" of an entity just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string gnomeNotificationSettingsPath(const std::string& appId) {
  std::string canonical;
  // Works byte by byte: "org.Example_App" becomes "org-example-app", and a character of several
  // UTF-8 bytes becomes one "-" per byte.
  for (const char c : appId) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-';
    canonical += kept ? lower : '-';
  }
  return "/org/gnome/desktop/notifications/application/" + canonical + "/";
}

std::vector<std::string> notificationSettingsCommand(const std::string& currentDesktop,
                                                     const std::function<bool(const std::string&)>& installed) {
  // Each desktop's own settings program, opened on its notifications page.
  struct Known {
    const char* desktop;
    std::vector<std::string> command;
  };
  static const std::vector<Known> known = {
      {"gnome", {"gnome-control-center", "notifications"}},
      {"unity", {"gnome-control-center", "notifications"}},
      {"budgie", {"gnome-control-center", "notifications"}},
      {"kde", {"systemsettings", "kcm_notifications"}},
      {"xfce", {"xfce4-notifyd-config"}},
      {"x-cinnamon", {"cinnamon-settings", "notifications"}},
      {"cinnamon", {"cinnamon-settings", "notifications"}},
      {"mate", {"mate-notification-properties"}},
      {"lxqt", {"lxqt-config-notificationd"}},
  };
  std::istringstream names(currentDesktop);
  for (std::string name; std::getline(names, name, ':');) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Known& entry : known) {
      // With "ubuntu:GNOME" the first name matches nothing and the second picks
      // gnome-control-center. A known desktop whose program is not installed does not end the
      // search; later names still get their turn.
      if (name == entry.desktop && installed(entry.command.front())) return entry.command;
    }
  }
  return {};
}

}  // namespace parlune
