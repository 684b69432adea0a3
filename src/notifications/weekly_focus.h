#pragma once

// The weekly focus the page reports: its record, the banner decision with
// its hold for quiet moments, the texts and the per-account memory.

#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

inline constexpr const char* weeklyBannerTitle = "Your weekly focus is ready";
inline constexpr std::size_t weeklyHeardLimit = 40;

// "20270104T0000Z": eight digits, "T", four digits, "Z".
bool isWeeklyWeekId(const std::string& s);
// The phrase when it is non-empty, at most 40 characters and free of control
// characters; otherwise nothing.
std::optional<std::string> cleanWeeklyHeard(const std::string& s);

struct WeeklyFocusMac {
  std::optional<std::string> weekId;
  bool ready = false;  // false whenever there is no week id
  bool opened = false;
  std::optional<std::string> heard;

  // Nothing for a value that is not a complete, valid report.
  static std::optional<WeeklyFocusMac> from(const Json& dictionary);
  bool showsMenuItem() const { return ready && !opened; }
  bool operator==(const WeeklyFocusMac&) const = default;
};

enum class WeeklyBanner { post, hold, none };

WeeklyBanner weeklyBanner(const WeeklyFocusMac& week, const std::optional<std::string>& lastNotified, bool recording,
                          bool allowed);

std::string weeklyBannerBody(const WeeklyFocusMac& week);
// "weeklyFocusNotified." + the account id, or "weeklyFocusNotified" without one.
std::string weeklyNotifiedKey(const std::optional<std::string>& account);

struct WeeklyState {
  std::optional<WeeklyFocusMac> week;
  bool held = false;  // a banner waits for a quiet moment

  // Stores a valid report; true only then.
  bool receive(const Json* value);
  void reset();
  // Nothing when the stored week is not the one `id` names.
  std::optional<WeeklyBanner> decide(const std::string& id, const std::optional<std::string>& lastNotified, bool busy,
                                     bool allowed);
  // True when a held banner may go now (and is no longer held).
  bool release(bool busy);
};

}  // namespace parlune
