/*
 * Checks the weekly report from the page and decides whether its banner is posted, held back or
 * dropped. A report goes through WeeklyFocusMac::from, which accepts it whole or not at all, and
 * WeeklyState keeps the latest accepted one. decide() then sets or clears the held flag, and
 * release() uses that flag up once the busy time is over.
 */
#include "notifications/weekly_focus.h"

#include "page/scripts_text.h"

namespace parlune {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Control characters: C0, DEL and C1, the line and paragraph separators, and
// the bidirectional controls that could turn the rest of a banner around.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Checks the shape only, not the calendar: "20279999T9999Z" passes.
bool isWeeklyWeekId(const std::string& s) {
  if (s.size() != 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    const char c = s[i];
    if (i == 8) {
      if (c != 'T') return false;
    } else if (i == 13) {
      if (c != 'Z') return false;
    } else if (!isDigit(c)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> cleanWeeklyHeard(const std::string& s) {
  // Text that validUtf8 would change is refused rather than repaired, and this runs before the
  // scalars are examined one by one.
  if (s.empty() || validUtf8(s) != s || characterCount(s) > weeklyHeardLimit) return std::nullopt;
  for (const char32_t c : unicodeScalars(s)) {
    if (isControl(c)) return std::nullopt;
  }
  return s;
}

std::optional<WeeklyFocusMac> WeeklyFocusMac::from(const Json& dictionary) {
  if (!dictionary.is_object()) return std::nullopt;
  const Json* weekId = jsonMember(dictionary, "weekId");
  const Json* ready = jsonMember(dictionary, "ready");
  const Json* opened = jsonMember(dictionary, "opened");
  const Json* heard = jsonMember(dictionary, "heard");
  // All four keys must be present. A null is accepted for weekId and heard, but a missing key
  // rejects the report.
  if (!weekId || !ready || !opened || !heard) return std::nullopt;
  WeeklyFocusMac week;
  if (weekId->is_string()) {
    const std::string id = weekId->get<std::string>();
    if (!isWeeklyWeekId(id)) return std::nullopt;
    week.weekId = id;
  } else if (!weekId->is_null()) {
    return std::nullopt;
  }
  if (!ready->is_boolean() || !opened->is_boolean()) return std::nullopt;
  if (heard->is_string()) {
    week.heard = cleanWeeklyHeard(heard->get<std::string>());
    // An unacceptable phrase rejects the entire report instead of just being left out.
    if (!week.heard) return std::nullopt;
  } else if (!heard->is_null()) {
    return std::nullopt;
  }
  week.ready = ready->get<bool>() && week.weekId.has_value();
  week.opened = opened->get<bool>();
  return week;
}

WeeklyBanner weeklyBanner(const WeeklyFocusMac& week, const std::optional<std::string>& lastNotified, bool recording,
                          bool allowed) {
  if (!week.ready || week.opened || !week.weekId) return WeeklyBanner::none;
  // The week id is known to be set here, so an empty lastNotified cannot match it.
  if (lastNotified == week.weekId) return WeeklyBanner::none;
  if (!allowed) return WeeklyBanner::none;
  // Recording is looked at last, so hold is returned only for a banner that would otherwise be
  // posted.
  return recording ? WeeklyBanner::hold : WeeklyBanner::post;
}

std::string weeklyBannerBody(const WeeklyFocusMac& week) {
  if (week.heard) return *week.heard + " of your English this week.";
  return "Open Parlune to see it.";
}

std::string weeklyNotifiedKey(const std::optional<std::string>& account) {
  return account ? "weeklyFocusNotified." + *account : "weeklyFocusNotified";
}

bool WeeklyState::receive(const Json* value) {
  if (!value) return false;
  // Parsing into a local first keeps the previously stored week when the new value is invalid. The
  // held flag is not touched either way.
  std::optional<WeeklyFocusMac> parsed = WeeklyFocusMac::from(*value);
  if (!parsed) return false;
  week = std::move(parsed);
  return true;
}

void WeeklyState::reset() {
  week.reset();
  held = false;
}

std::optional<WeeklyBanner> WeeklyState::decide(const std::string& id, const std::optional<std::string>& lastNotified,
                                                bool busy, bool allowed) {
  // A mismatched id returns before `held` is changed, so a question about another week cannot
  // cancel a waiting banner.
  if (!week || !week->weekId || *week->weekId != id) return std::nullopt;
  // Once the week is opened, already notified or not allowed, an earlier hold is dropped too, and
  // release() will not let it through later.
  if (!week->showsMenuItem() || lastNotified == week->weekId || !allowed) {
    held = false;
    return WeeklyBanner::none;
  }
  if (busy) {
    held = true;
    return WeeklyBanner::hold;
  }
  held = false;
  return WeeklyBanner::post;
}

bool WeeklyState::release(bool busy) {
  if (!held || busy) return false;
  // Clearing the flag makes one hold give true just once.
  held = false;
  return true;
}

}  // namespace parlune
