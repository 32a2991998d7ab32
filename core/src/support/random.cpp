#include "support/random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace morva::support {

namespace {
std::uint64_t random_u64() {
  std::uint64_t v = 0;
  // RAND_bytes fails only when the generator cannot be seeded; no draw is better than a weak one (the binding
  // turns this into an error).
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    throw std::runtime_error("the random source could not be seeded");
  return v;
}
}  // namespace

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) return random_u64();
  // Reject the top partial copy of [0, bound) so every value is equally likely.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  for (;;) {
    std::uint64_t v = random_u64();
    if (v <= limit) return v % bound;
  }
}

double random_unit_closed() {
  constexpr std::uint64_t steps = std::uint64_t(1) << 53;
  std::uint64_t k = random_below(steps + 1);  // 0..2^53
  return static_cast<double>(k) / static_cast<double>(std::uint64_t(1) << 52) - 1.0;
}

}  // namespace morva::support
