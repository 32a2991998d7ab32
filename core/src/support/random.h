// Random draws from a cryptographically strong source (OpenSSL's generator, seeded by the operating
// system and reseeded by OpenSSL itself; it keeps its state per thread, so no lock of ours is needed).
//
//   std::uint64_t k = random_below(11);        // 0..10
//   double u = random_unit_closed();           // [-1.0, 1.0], both ends possible
#pragma once

#include <cstdint>

namespace morva::support {

// Uniform in [0, bound) by rejection; bound 0 means the whole 64-bit range.
std::uint64_t random_below(std::uint64_t bound);
// Uniform over the 2^53 + 1 evenly spaced doubles of [-1.0, 1.0], both ends included.
double random_unit_closed();

}  // namespace morva::support
