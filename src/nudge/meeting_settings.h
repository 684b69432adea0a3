#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/types.h"
#include "platform/preferences.h"

namespace parlune {

// Keys of the meeting settings and one-time flags in the preferences store.
struct MeetingKey {
  static constexpr const char* autoStart = "startAfterCountdown";                    // Bool, registered true
  static constexpr const char* stopAtEnd = "stopOnMeetingEnd";                       // Bool, registered true
  static constexpr const char* seconds = "meetingPromptSeconds";                     // Int, registered 10
  static constexpr const char* promptsDisabled = "meetingPromptsDisabled";           // Bool
  static constexpr const char* pagePrerolls = "pagePrerolls";                        // Bool
  static constexpr const char* pageCutsMeetings = "pageCutsMeetings";                // Bool, never cleared once true
  static constexpr const char* startAtLoginOffered = "startAtLoginOffered";          // Bool
  static constexpr const char* notificationsAsked = "notificationsAsked";            // Bool
  static constexpr const char* menuBarIntroShown = "menuBarIntroShown";              // Bool
  static constexpr const char* microphoneHelpShown = "microphoneHelpShown";          // Double, seconds since 1970
  static constexpr const char* moveToApplicationsAsked = "moveToApplicationsAsked";  // Bool
};

// The registration defaults of the meeting settings, registered at start-up
// before any setting is read: "startAfterCountdown" true, "stopOnMeetingEnd"
// true, "meetingPromptSeconds" 10.
Json meetingDefaults();

// The meeting settings the nudge reads.
class MeetingPreferences {
 public:
  explicit MeetingPreferences(const PreferencesStore& store) : store_(store) {}

  const PreferencesStore& store() const { return store_; }
  bool autoStart() const;
  bool stopAtEnd() const;
  // The countdown length of start nudges: the stored choice when it is one of
  // the offered lengths, otherwise the default.
  double seconds() const;

 private:
  const PreferencesStore& store_;
};

// The sentence under the "When the countdown ends" choice; `held` is the
// "pagePrerolls" setting.
std::string meetingStartPreferenceText(bool autoStart, bool held);

// The sentence under the finish-at-end setting; `cuts` is the
// "pageCutsMeetings" setting.
std::string meetingEndPreferenceText(bool cuts);

// Whether to show the microphone help when a recording cannot start for want
// of microphone permission: always for a start by the user, and for an
// automatic start at most once a day.
bool microphoneHelpOnStart(bool automatic, std::optional<TimeSeconds> lastShown, TimeSeconds now);

}  // namespace parlune
