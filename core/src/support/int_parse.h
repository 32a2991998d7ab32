// Strict integer parsing with the failure texts the module reports to users.
//
//   parse_unsigned("1f", 16, 0xFFFF)   -> 31
//   parse_unsigned("", 16, 0xFFFF)     -> "cannot parse integer from empty string"
//   parse_unsigned("1g", 16, 0xFFFF)   -> "invalid digit found in string"
//   parse_unsigned("10000", 16, 0xFFFF) -> "number too large to fit in target type"
//
// The whole text must be digits of `radix`, optionally after one leading "+"; no spaces, no "0x".
// Digits are read left to right and the first fault decides the error: a bad digit before the value
// overflows gives "invalid digit found in string", an overflow first gives "number too large ...".
// Leading zeros never overflow ("000000010" fits 16 bits).
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace morva::support {

inline constexpr const char* INT_EMPTY_TEXT = "cannot parse integer from empty string";
inline constexpr const char* INT_INVALID_DIGIT_TEXT = "invalid digit found in string";
inline constexpr const char* INT_TOO_LARGE_TEXT = "number too large to fit in target type";

// Parses `s` as an unsigned integer of base `radix` (2..36) no greater than `max`.
Result<std::uint64_t> parse_unsigned(std::string_view s, unsigned radix, std::uint64_t max);

}  // namespace morva::support
