// Number text: the shortest decimal text of a double that reads back as the same double, written
// positionally (no exponent), and strict parsers for decimal integers and floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morva::support {

// 2.0 -> "2", 0.1 -> "0.1", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_float(double v);
void append_float(std::string& out, double v);
// Parses the whole of `s` (after trimming ASCII spaces) as a signed decimal integer ("+" allowed).
std::optional<std::int64_t> parse_int64(std::string_view s);
// Parses the whole of `s` (after trimming ASCII spaces) as a decimal float ("+" allowed, exponent
// allowed, "nan"/"inf" allowed case-insensitively).
std::optional<double> parse_double(std::string_view s);
// `v` as an integer when it is integral and within the 64-bit signed range; nullopt otherwise.
std::optional<std::int64_t> exact_int64(double v);
// `v` truncated toward zero and clamped to the 64-bit signed range (NaN gives 0).
std::int64_t saturating_int64(double v);
// Trims ASCII whitespace (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii(std::string_view s);

}  // namespace morva::support
