#pragma once

#include <cstdint>
#include <string>

namespace parlune {

// Random numbers: the system's generator on the desktop, a seeded one in the
// simulation so that every run of a scenario is the same.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // 64 uniformly distributed bits.
  virtual std::uint64_t next() = 0;
};

// A version-4 UUID from `random`, in its standard upper-case text form.
inline std::string randomUUID(RandomSource& random) {
  std::uint64_t high = random.next();
  std::uint64_t low = random.next();
  high = (high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};          // version 4
  low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  const auto put = [&](std::uint64_t bits, int from, int count) {
    for (int i = from; i < from + count; ++i) text.push_back(digits[(bits >> (60 - 4 * i)) & 0xF]);
  };
  put(high, 0, 8);
  text.push_back('-');
  put(high, 8, 4);
  text.push_back('-');
  put(high, 12, 4);
  text.push_back('-');
  put(low, 0, 4);
  text.push_back('-');
  put(low, 4, 12);
  return text;
}

}  // namespace parlune
