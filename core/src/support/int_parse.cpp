/*
 * Parses an unsigned integer of a given radix, with an optional leading '+'. Digits are read left
 * to right, and an overflow past `max` is refused before the multiply-add could overflow.
 */
#include "support/int_parse.h"

namespace morva::support {

namespace {

int digit_value(char c, unsigned radix) {
  unsigned d;
  if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A') + 10;
  else return -1;
  // A letter is a digit only below the radix; with radix 16, 'g' gives 16 and is refused.
  return d < radix ? static_cast<int>(d) : -1;
}

}  // namespace

Result<std::uint64_t> parse_unsigned(std::string_view s, unsigned radix, std::uint64_t max) {
  if (s.empty()) return Error{INT_EMPTY_TEXT};
  if (s.front() == '+') {
    s.remove_prefix(1);
    // A lone sign has no digits: a bad digit, not an empty text.
    if (s.empty()) return Error{INT_INVALID_DIGIT_TEXT};
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = digit_value(c, radix);
    if (d < 0) return Error{INT_INVALID_DIGIT_TEXT};
    const auto du = static_cast<std::uint64_t>(d);
    // value·radix + d ≤ max holds exactly when value ≤ (max − d) / radix. Example: max 0xFFFF,
    // text "10000": before the last '0' the value is 4096, which is above 65535 / 16 = 4095, so
    // the text is too large. Checking du > max first keeps max − du from wrapping.
    if (du > max || value > (max - du) / radix) return Error{INT_TOO_LARGE_TEXT};
    value = value * radix + du;
  }
  return value;
}

}  // namespace morva::support
