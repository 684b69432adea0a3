#pragma once

#include "platform/random.h"

namespace parlune {

// The kernel's generator (getrandom), the same source the C library's UUIDs use.
class SystemRandom : public RandomSource {
 public:
  std::uint64_t next() override;
};

}  // namespace parlune
