/*
 * Keeps preferences in a JSON object in memory and counts the changes made to it.
 */
#include "platform/sim/sim_preferences.h"

namespace parlune {

std::optional<Json> SimPreferences::storedObject(const std::string& key) const {
  if (const Json* value = jsonMember(stored, key)) return *value;
  return std::nullopt;
}

void SimPreferences::storeObject(const std::string& key, const Json& value) {
  if (!stored.is_object()) stored = Json::object();
  stored[key] = value;
  ++writes;
}

bool SimPreferences::eraseObject(const std::string& key) {
  // Erasing an absent key reports false and leaves the write count alone.
  if (!stored.is_object() || stored.erase(key) == 0) return false;
  ++writes;
  return true;
}

}  // namespace parlune
