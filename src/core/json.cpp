/*
 * Reads typed members out of JSON values without throwing. Each typed reader fetches its member
 * through jsonMember and checks the stored type before converting, so a missing key, a wrong type
 * and a value that is not an object all read as absent.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

namespace parlune {

const Json* jsonMember(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into `object` itself, so it holds only while that object lives and is not
  // changed.
  return it == object.end() ? nullptr : &*it;
}

std::optional<bool> jsonBool(const Json& object, const std::string& key) {
  const Json* v = jsonMember(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> jsonNumber(const Json& object, const std::string& key) {
  const Json* v = jsonMember(object, key);
  if (!v || !v->is_number()) return std::nullopt;  // is_number is false for Booleans
  return v->get<double>();
}

std::optional<long long> jsonInteger(const Json& object, const std::string& key) {
  const Json* v = jsonMember(object, key);
  if (!v) return std::nullopt;
  // The parser keeps non-negative integers unsigned: beyond the signed
  // range they clamp rather than wrap to negative numbers.
  if (v->is_number_unsigned()) {
    constexpr auto top = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    const auto u = v->get<unsigned long long>();
    return u > top ? std::numeric_limits<long long>::max() : static_cast<long long>(u);
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // 3.0 reads as 3, while 3.5 and infinities read as absent. The bound lies just under 2^53
    // (about 9.007e15), where doubles still hold each integer exactly and the cast cannot
    // overflow.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::optional<std::string> jsonString(const Json& object, const std::string& key) {
  const Json* v = jsonMember(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<Json> parseJson(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace parlune
