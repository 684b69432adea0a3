#pragma once

#include <optional>
#include <string>

#include "platform/bundle_info.h"
#include "platform/preferences.h"

namespace parlune {

// The preferences store as a JSON object in "preferences.json" under the
// application's configuration folder.
//
// Every write replaces the file atomically (a temporary file in the same
// folder, flushed to disk, renamed over the file, the folder flushed), so a
// crash leaves either the old or the new file, never a mix. A second copy,
// "preferences.json.bak", is written the same way after each save; when the
// main file exists but is not a JSON object (truncated or damaged from
// outside), it is kept aside as "preferences.json.corrupt-<seconds>", the
// copy is read instead (or nothing, when it is no better), and a line is
// logged. Temporary files left by a crash are deleted on opening. The file
// is created with mode 0600, the folder with 0700. The whole dictionary is
// written each time, so keys this version does not know are kept; storing a
// value identical to the stored one writes nothing. A write costs a few
// flushes to disk (milliseconds): settings change rarely. Strings are kept
// as UTF-8; invalid bytes are written as U+FFFD.
//
// The path is chosen by the caller (see defaultDirectory); one process opens
// the file at a time.
class JsonPreferences : public PreferencesStore {
 public:
  // Opens the store in `directory`, reading what is there.
  explicit JsonPreferences(std::string directory);

  // $XDG_CONFIG_HOME/<bundle identifier> when XDG_CONFIG_HOME is an absolute
  // path, else ~/.config/<bundle identifier>. A missing identifier, or one
  // that is not a single folder name, uses "app.parlune".
  static std::string defaultDirectory(const Environment& environment,
                                      const std::optional<std::string>& bundleIdentifier);

  const std::string& directory() const { return directory_; }
  const std::string& path() const { return path_; }
  // Whether the file on disk holds what is in memory: false after a write
  // that could not be saved (the value is kept in memory and the next write
  // tries again).
  bool saved() const { return saved_; }

 protected:
  std::optional<Json> storedObject(const std::string& key) const override;
  void storeObject(const std::string& key, const Json& value) override;
  bool eraseObject(const std::string& key) override;

 private:
  void load();
  bool save();

  std::string directory_;
  std::string path_;
  Json stored_ = Json::object();
  bool saved_ = true;
};

}  // namespace parlune
