#pragma once

// Notification permission, the ask-once rule, the recording-ready texts and
// where a click on a notification leads.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace parlune {

// What the desktop lets this application do with notifications.
enum class NotificationPermission { notDetermined, denied, authorized };

// What to do with a notification that is about to matter.
enum class NotificationStep { post, ask, explain };

// The permission question: asked at most once per installation.
struct NotificationAsk {
  bool asked = false;  // the question has been put, in this run or an earlier one
  bool open = false;   // a question is being answered right now

  static NotificationAsk restored(bool asked) { return NotificationAsk{asked, false}; }
  // Starts a question when none was put yet and none is open; true only then.
  bool send();
  // The answer arrived.
  void finished();
  bool operator==(const NotificationAsk&) const = default;
};

NotificationStep notificationStep(NotificationPermission permission, bool asked);

// Identifier prefixes: they decide where a click on a notification leads.
inline constexpr const char* readyNotificationPrefix = "ready-";
inline constexpr const char* endedNotificationPrefix = "ended-";
inline constexpr const char* weeklyNotificationPrefix = "weekly-";

inline constexpr const char* recordingReadyTitle = "Your recording is ready";
inline constexpr std::size_t recordingIdLimit = 128;

// The shown footer line when the desktop has no notification settings to open.
inline constexpr const char* notificationSettingsMissingLine =
    "Notifications are off. Start your desktop’s notification service or allow Parlune in its settings.";

// One notification to show at once.
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  bool operator==(const NotificationRequest&) const = default;
};

// The recording id of a recording-ready message: a non-empty string of at
// most 128 characters, else nothing.
std::optional<std::string> readyRecordingId(const Json& body);
// The recording length of a recording-ready message in whole seconds: a
// number's integer part (a Bool counts as 0 or 1), 0 when missing.
long long readySeconds(const Json& body);
// "Ready to open" under half a minute, otherwise "<m> minute(s), ready to open"
// with the length rounded to whole minutes.
std::string recordingReadyBody(long long seconds);
std::optional<NotificationRequest> recordingReadyNotification(const Json& body);

// The page a click on the notification with this identifier opens:
// "this-week" for the weekly focus, "recordings" for a ready or ended take.
std::optional<std::string> notificationClickHash(const std::string& identifier);

// The text with the characters a markup-reading notification server would
// take for markup written as entities ("&", "<", ">", quotes).
std::string notificationMarkupEscaped(const std::string& text);

// The settings path GNOME keeps this application's notification switch
// under: the id in lower case with every other character than a-z, 0-9 and
// "-" made "-", between "/org/gnome/desktop/notifications/application/" and "/".
std::string gnomeNotificationSettingsPath(const std::string& appId);

// The program that opens the desktop's notification settings, picked by the
// desktop named in XDG_CURRENT_DESKTOP (a colon-separated list) among the
// programs that `installed` reports; empty when there is none.
std::vector<std::string> notificationSettingsCommand(const std::string& currentDesktop,
                                                     const std::function<bool(const std::string& program)>& installed);

}  // namespace parlune
