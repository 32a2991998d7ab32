// Number text: the shortest decimal text of a double that reads back as the same double, written
// positionally (no exponent), and the one family of number parsers. A parser's name says how much
// it forgives: `_strict` takes the whole text as the number, no white space around it; `_trimmed`
// first trims ASCII white space at both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morva::support {

// 2.0 -> "2", 0.1 -> "0.1", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_float(double v);
void append_float(std::string& out, double v);

// Unsigned integers of any base, with the failure texts the module reports to users:
//
//   parse_unsigned_strict("1f", 16, 0xFFFF)    -> 31
//   parse_unsigned_strict("", 16, 0xFFFF)      -> "cannot parse integer from empty string"
//   parse_unsigned_strict("1g", 16, 0xFFFF)    -> "invalid digit found in string"
//   parse_unsigned_strict("10000", 16, 0xFFFF) -> "number too large to fit in target type"
//
// The whole text must be digits of `radix` (2..36), optionally after one leading "+"; no spaces, no
// "0x". Digits are read left to right and the first fault decides the error: a bad digit before the
// value overflows gives "invalid digit found in string", an overflow first gives "number too large
// ...". Leading zeros never overflow ("000000010" fits 16 bits).
inline constexpr const char* INT_EMPTY_TEXT = "cannot parse integer from empty string";
inline constexpr const char* INT_INVALID_DIGIT_TEXT = "invalid digit found in string";
inline constexpr const char* INT_TOO_LARGE_TEXT = "number too large to fit in target type";
Result<std::uint64_t> parse_unsigned_strict(std::string_view s, unsigned radix, std::uint64_t max);

// An optional "+" or "-" followed by ASCII decimal digits only; nullopt on overflow.
std::optional<std::int64_t> parse_int64_strict(std::string_view s);
// An optional sign, then either digits with an optional fraction and exponent ("12", "1.5", ".5",
// "5.", "1e3", "2.5E-3") or one of the words "inf", "infinity", "nan" in any letter case. A value
// too large for a double reads as an infinity, a value too small as zero.
std::optional<double> parse_double_strict(std::string_view s);

// A signed decimal integer after trimming ("+" allowed).
std::optional<std::int64_t> parse_int64_trimmed(std::string_view s);
// A decimal float after trimming ("+" allowed, exponent allowed, "nan"/"inf" allowed
// case-insensitively).
std::optional<double> parse_double_trimmed(std::string_view s);
// `v` as an integer when it is integral and within the 64-bit signed range; nullopt otherwise.
std::optional<std::int64_t> exact_int64(double v);
// `v` truncated toward zero and clamped to the 64-bit signed range (NaN gives 0).
std::int64_t saturating_int64(double v);
// Trims ASCII whitespace (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii(std::string_view s);

}  // namespace morva::support
