#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

// What macOS keeps in the application bundle: its identifier and its
// information keys. On Linux they come from the app-info file beside the
// executable.
class BundleInfo {
 public:
  virtual ~BundleInfo() = default;
  virtual std::optional<std::string> identifier() const = 0;
  // The raw value of a key, when the key exists.
  virtual std::optional<Json> object(const std::string& key) const = 0;
  // The value of a key only when it is a string: any other type counts as absent.
  std::optional<std::string> string(const std::string& key) const;
};

// A bundle whose information dictionary is a JSON object held in memory.
class JsonBundleInfo : public BundleInfo {
 public:
  JsonBundleInfo() = default;
  explicit JsonBundleInfo(Json info) : info_(std::move(info)) {}
  std::optional<std::string> identifier() const override;
  std::optional<Json> object(const std::string& key) const override;

 private:
  Json info_ = Json::object();
};

// The process environment.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) { values_[name] = value; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace parlune
