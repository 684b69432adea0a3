/*
 * Looks up bundle keys and environment variables in data held in memory, giving an absent result
 * for a missing entry.
 */
#include "platform/bundle_info.h"

namespace parlune {

std::optional<std::string> BundleInfo::string(const std::string& key) const {
  // Goes through the virtual object(), so an implementation supplies raw values and the type check
  // stays here.
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> JsonBundleInfo::identifier() const {
  if (const Json* v = jsonMember(info_, "CFBundleIdentifier"); v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<Json> JsonBundleInfo::object(const std::string& key) const {
  if (const Json* v = jsonMember(info_, key)) return *v;
  return std::nullopt;
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
  // Uses find so that a variable set to empty text stays distinct from an unset one.
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace parlune
