/*
 * format_float writes a double's shortest round-trip digits in plain positional form, never with
 * an exponent, and spells NaN and the infinities as words. parse_double_trimmed is checked against
 * std::from_chars over hand-picked texts and 200000 generated ones, with results compared bit for
 * bit.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/number_text.h"

namespace morva::support {
namespace {

// One row: the double given and the exact text expected.
struct FloatCase {
  double value;
  std::string text;
};

class FormatFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloat, ShortestDigitsPositionally) {
  EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

// 9007199254740993 is 2^53 + 1, which no double holds, so it reads as 2^53 and prints as such.
// 5e-324, the smallest subnormal, needs 323 zeros after the point. The largest double prints 17
// digits and then 292 zeros.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatFloat,
    ::testing::Values(FloatCase{2.0, "2"}, FloatCase{0.1, "0.1"}, FloatCase{1e-7, "0.0000001"},
                      FloatCase{1e21, "1000000000000000000000"}, FloatCase{-0.0, "-0"}, FloatCase{0.0, "0"},
                      FloatCase{-2.5, "-2.5"}, FloatCase{123.456, "123.456"}, FloatCase{70.0, "70"},
                      // The shortest digits, then zeros: not the exact binary value.
                      FloatCase{1e23, "100000000000000000000000"},
                      FloatCase{2.720193553062389e16, "27201935530623890"},
                      FloatCase{9007199254740993.0, "9007199254740992"},
                      FloatCase{5e-324, "0." + std::string(323, '0') + "5"},
                      FloatCase{1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf"}));

// Decimal texts of every shape near the fast path's limits read to the very double from_chars
// gives (compared bit for bit, so that -0 and the last bit of rounding count).
TEST(ParseDouble, AgreesWithFromChars) {
  // A fixed seed makes every run try the same texts, so a failure reproduces.
  std::mt19937_64 rng(20261213);
  // from_chars refuses a leading '+', so one is stripped here. A text counts as a number only if
  // from_chars consumes all of it. That makes "1 2", "1.2.3" and "0x10" (read as 0, then stopped
  // at 'x') give no value.
  auto reference = [](const std::string& t) -> std::optional<double> {
    std::string_view s = t;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
  };
  // Comparing the bytes tells -0 from 0, which == would not.
  auto bits = [](double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0",
                                    "5.",
                                    ".5",
                                    "-.5",
                                    "-",
                                    ".",
                                    "1.2.3",
                                    "1e3",
                                    "0x10",
                                    "9007199254740993",
                                    "123456789012345",
                                    "0.123456789012345",
                                    "1234567890123456",
                                    "+7.25",
                                    "00012.500",
                                    "1 2"};
  // Each text is an optional '-', 1 to 18 digits, and a point before digit number point. The point
  // values -1, 0 and digits leave no point. With digits 3 and point 1, the shape is "5.07".
  for (int n = 0; n < 200000; ++n) {
    std::string t;
    if (rng() % 4 == 0) t += '-';
    const int digits = 1 + static_cast<int>(rng() % 18);
    const int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: none
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      // The first digit is 1 to 9 two times in three and any digit otherwise, so leading zeros
      // such as "007" also occur.
      t += static_cast<char>('0' + (d == 0 && rng() % 3 ? 1 + rng() % 9 : rng() % 10));
    }
    texts.push_back(t);
  }
  // ASSERT stops at the first disagreement and prints the offending text.
  for (const auto& t : texts) {
    const auto got = parse_double_trimmed(t);
    const auto want = reference(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (got) {
      ASSERT_EQ(bits(*got), bits(*want)) << t;
    }
  }
}

}  // namespace
}  // namespace morva::support
