// Strict number parsers: the whole text must be the number, with no white space around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morva::support {

// An optional "+" or "-" followed by ASCII decimal digits only; nullopt on overflow.
std::optional<std::int64_t> parse_int64_strict(std::string_view s);

// An optional sign, then either digits with an optional fraction and exponent ("12", "1.5", ".5",
// "5.", "1e3", "2.5E-3") or one of the words "inf", "infinity", "nan" in any letter case. A value
// too large for a double reads as an infinity, a value too small as zero.
std::optional<double> parse_double_strict(std::string_view s);

}  // namespace morva::support
