#pragma once

// Helpers shared by the fuzz targets: the input as text and as JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input as a JSON document, when it is one.
inline std::optional<Json> json(const std::uint8_t* data, std::size_t size) { return parseJson(text(data, size)); }

// Stops the run with a report the fuzzer keeps, when an invariant fails.
#define PARLUNE_FUZZ_CHECK(condition)   \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (false)

}  // namespace parlune::fuzz
