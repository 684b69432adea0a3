#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

// Identifies one change observer of a preferences store.
using PreferencesObserverToken = std::uint64_t;

// The per-user preferences store: a dictionary from key to JSON value that
// survives restarts, with a second, in-memory dictionary of registration
// defaults underneath it.
//
// Semantics every backend shares (they are implemented here, once; a
// backend only keeps the stored dictionary):
// - Registration defaults are held in memory only and never written to the
//   stored dictionary. A value stored under the same key wins over them,
//   whatever its type. Registering again merges: a key registered later
//   replaces the earlier registration of that key.
// - `objectForKey` gives the stored value, else the registered default, else
//   nothing.
// - Typed reads go through `objectForKey` and convert like the macOS user
//   defaults, with one deliberate difference: a string is never converted.
//     boolForKey     a Bool as is; a number is true when it is non-zero;
//                    anything else (missing, string, null, array, object)
//                    is false.
//     integerForKey  an integral number as is; a floating number truncated
//                    toward zero and clamped to the 64-bit range (NaN is 0);
//                    anything else, including a Bool and a string, is 0.
//     doubleForKey   any number; anything else, including a Bool and a
//                    string, is 0.
//     stringForKey   a string; anything else is absent (a number is not
//                    turned into text).
//   So "10" stored as a string is not the number 10, and true is not 1.
// - Writes replace the stored value at once; a backend that keeps a file
//   writes it before the call returns. Storing a null JSON value removes the
//   key, as storing nil does on macOS.
// - Observers are called synchronously after every write or removal that
//   touched the stored dictionary, with the key. Removing a key that was not
//   stored calls no one. An observer may remove itself or others while
//   being called; removed observers are not called again.
// - One thread: a store is used from the main thread only.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // Merges an object of defaults into the registration table; anything that
  // is not an object is ignored.
  void registerDefaults(const Json& defaults);
  const Json& registeredDefaults() const { return registered_; }

  std::optional<Json> objectForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  long long integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;

  void setObject(const Json& value, const std::string& key);
  void setBool(bool value, const std::string& key) { setObject(Json(value), key); }
  void setInteger(long long value, const std::string& key) { setObject(Json(value), key); }
  void setDouble(double value, const std::string& key) { setObject(Json(value), key); }
  void setString(const std::string& value, const std::string& key) { setObject(Json(value), key); }
  void removeObjectForKey(const std::string& key);

  PreferencesObserverToken addObserver(std::function<void(const std::string& key)> onChange);
  void removeObserver(PreferencesObserverToken token);

 protected:
  // The stored dictionary of the backend.
  virtual std::optional<Json> storedObject(const std::string& key) const = 0;
  virtual void storeObject(const std::string& key, const Json& value) = 0;
  // Returns whether the key was stored.
  virtual bool eraseObject(const std::string& key) = 0;

 private:
  void notify(const std::string& key);

  Json registered_ = Json::object();
  std::map<PreferencesObserverToken, std::shared_ptr<std::function<void(const std::string&)>>> observers_;
  PreferencesObserverToken nextToken_ = 1;
};

// Typed conversions of a value as the typed reads above apply them, for code
// that already holds a value (an absent value converts like a missing key).
bool preferencesBool(const std::optional<Json>& value);
long long preferencesInteger(const std::optional<Json>& value);
double preferencesDouble(const std::optional<Json>& value);
std::optional<std::string> preferencesString(const std::optional<Json>& value);

}  // namespace parlune
