#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/number_text.h"

namespace morva::support {
namespace {

struct FloatCase {
  double value;
  std::string text;
};

class FormatFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloat, ShortestDigitsPositionally) {
  EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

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

}  // namespace
}  // namespace morva::support
