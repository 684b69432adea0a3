/*
 * Converts stored JSON into typed preference values and applies the read and write rules above the
 * backend's storage. Typed reads look up a value through objectForKey and pass it to one of the
 * free conversion functions. Writes go through setObject or removeObjectForKey, which change the
 * backend first and then run the observers on the caller's stack, so a slow observer delays the
 * write's return.
 */
#include "platform/preferences.h"

#include <cmath>
#include <limits>
#include <vector>

namespace parlune {

bool preferencesBool(const std::optional<Json>& value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // In this JSON library is_number_integer also holds for unsigned numbers; a non-zero 64-bit
  // value stays non-zero through the cast.
  if (value->is_number_integer()) return value->get<long long>() != 0;
  if (value->is_number_unsigned()) return value->get<unsigned long long>() != 0;
  if (value->is_number_float()) {
    double d = value->get<double>();
    // NaN compares unequal to 0.0, so without the first test it would read as true.
    return !std::isnan(d) && d != 0.0;
  }
  return false;
}

long long preferencesInteger(const std::optional<Json>& value) {
  if (!value) return 0;
  // Unsigned goes first because is_number_integer accepts it too; in the other order 2^63 would
  // turn negative instead of clamping to 2^63 - 1.
  if (value->is_number_unsigned()) {
    auto u = value->get<unsigned long long>();
    constexpr auto top = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    return u > top ? std::numeric_limits<long long>::max() : static_cast<long long>(u);
  }
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; anything at or beyond it clamps.
    constexpr double limit = 9223372036854775808.0;
    // Clamping precedes the cast because casting an out-of-range double is undefined; infinities
    // end here too, while -2.7 passes through and becomes -2.
    if (d >= limit) return std::numeric_limits<long long>::max();
    if (d <= -limit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);  // truncates toward zero
  }
  return 0;
}

double preferencesDouble(const std::optional<Json>& value) {
  if (!value || !value->is_number()) return 0.0;  // is_number is false for a Bool
  return value->get<double>();
}

std::optional<std::string> preferencesString(const std::optional<Json>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void PreferencesStore::registerDefaults(const Json& defaults) {
  if (!defaults.is_object()) return;
  // Replaces whole top-level values without merging nested objects, and notifies no observer.
  for (const auto& [key, value] : defaults.items()) registered_[key] = value;
}

std::optional<Json> PreferencesStore::objectForKey(const std::string& key) const {
  // Tests presence, not the value, so a stored false or 0 still hides the default.
  if (auto stored = storedObject(key)) return stored;
  if (const Json* value = jsonMember(registered_, key)) return *value;
  return std::nullopt;
}

bool PreferencesStore::boolForKey(const std::string& key) const { return preferencesBool(objectForKey(key)); }

long long PreferencesStore::integerForKey(const std::string& key) const {
  return preferencesInteger(objectForKey(key));
}

double PreferencesStore::doubleForKey(const std::string& key) const { return preferencesDouble(objectForKey(key)); }

std::optional<std::string> PreferencesStore::stringForKey(const std::string& key) const {
  return preferencesString(objectForKey(key));
}

void PreferencesStore::setObject(const Json& value, const std::string& key) {
  if (value.is_null() || value.is_discarded()) {
    removeObjectForKey(key);
    return;
  }
  storeObject(key, value);
  notify(key);
}

void PreferencesStore::removeObjectForKey(const std::string& key) {
  // An observer that reads the key back now gets the registered default, if there is one.
  if (eraseObject(key)) notify(key);
}

PreferencesObserverToken PreferencesStore::addObserver(std::function<void(const std::string& key)> onChange) {
  PreferencesObserverToken token = nextToken_++;
  observers_[token] = std::make_shared<std::function<void(const std::string&)>>(std::move(onChange));
  return token;
}

void PreferencesStore::removeObserver(PreferencesObserverToken token) { observers_.erase(token); }

void PreferencesStore::notify(const std::string& key) {
  // Observers may add or remove observers while being called: walk a copy,
  // and skip any that were removed in the meantime.
  std::vector<std::pair<PreferencesObserverToken, std::shared_ptr<std::function<void(const std::string&)>>>> now(
      observers_.begin(), observers_.end());
  // The copied shared pointers keep a callback alive while it removes itself; observers added
  // during the walk wait for the next change.
  for (const auto& [token, callback] : now) {
    if (observers_.count(token) == 0) continue;
    if (*callback) (*callback)(key);
  }
}

}  // namespace parlune
