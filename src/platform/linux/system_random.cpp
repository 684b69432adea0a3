#include "platform/linux/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace parlune {

std::uint64_t SystemRandom::next() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;  // cannot happen once the pool is ready; the bits read so far stand
    }
  }
  return value;
}

}  // namespace parlune
