#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace parlune {

// JSON-like values from the page and the stores. nlohmann::json keeps Bool,
// integers, floating point, strings, arrays and objects apart: a Boolean is
// never a number and a number never a Boolean.
using Json = nlohmann::json;

// Typed reads that never throw: a value of any other type reads as absent.
std::optional<bool> jsonBool(const Json& object, const std::string& key);
std::optional<double> jsonNumber(const Json& object, const std::string& key);      // integer or floating, not Bool
std::optional<long long> jsonInteger(const Json& object, const std::string& key);  // integral numbers only
std::optional<std::string> jsonString(const Json& object, const std::string& key);
const Json* jsonMember(const Json& object, const std::string& key);

// Parses text, giving nothing for malformed input.
std::optional<Json> parseJson(const std::string& text);

}  // namespace parlune
