#pragma once

#include "platform/preferences.h"

namespace parlune {

// An in-memory preferences store with the same semantics as the file-backed
// one. `stored` is the dictionary a file would hold: tests seed it and read
// it back to see what would have been written.
class SimPreferences : public PreferencesStore {
 public:
  SimPreferences() = default;
  explicit SimPreferences(Json initial) : stored(initial.is_object() ? std::move(initial) : Json::object()) {}

  Json stored = Json::object();
  int writes = 0;  // stores and removals that reached the dictionary

 protected:
  std::optional<Json> storedObject(const std::string& key) const override;
  void storeObject(const std::string& key, const Json& value) override;
  bool eraseObject(const std::string& key) override;
};

}  // namespace parlune
