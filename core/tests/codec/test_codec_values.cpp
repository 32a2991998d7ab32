// Value conversions per VR: integers, floats and texts from raw bytes in either byte order, and
// from typed values made by the program.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "codec/values.h"

namespace morva::codec {
namespace {

using Bin = std::string;  // raw value bytes

struct RawCase {
  std::string name;
  VR vr;
  Bin bytes;
  ByteOrder order = ByteOrder::Little;
};

// Builds an element under the fixed tag (0011,1001) whose value points straight into the case's
// `bytes` string, so the element must not outlive the case. The length field is taken from the
// byte count.
Element raw_element(const RawCase& c) {
  return Element{Tag(0x0011, 0x1001), c.vr, static_cast<std::uint32_t>(c.bytes.size()),
                 RawBytes{reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), nullptr}};
}

// ---- integers ----

struct IntCase : RawCase {
  // `std::nullopt` means the conversion must fail as a whole. An empty vector means the value is
  // empty, which is a success.
  std::optional<std::vector<std::int64_t>> expected;
};

// GoogleTest prints parameters with this, so failure messages show the case name instead of a dump
// of its bytes.
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << c.name;
}

class ToInts : public testing::TestWithParam<IntCase> {};

TEST_P(ToInts, Values) {
  const IntCase& c = GetParam();
  // The owner data set supplies the byte order that the raw bytes are read in. For example,
  // us_be's bytes 01 00 02 01 read big-endian give 0x0100 = 256 and 0x0201 = 513.
  DataSet owner(c.order, DEFAULT_CHARSET);
  EXPECT_EQ(to_ints(raw_element(c), owner), c.expected);
}

using I = std::vector<std::int64_t>;
constexpr auto BIG = ByteOrder::Big;

// Worked examples: us_le's 01 00 gives 1 and 02 01 gives 0x0102 = 258; ss_negative's 00 80 gives
// 0x8000 = -32768. A UV of all FF bytes exceeds INT64_MAX and fails. OB and UN yield one value per
// byte, OW one per 16-bit word. IS text is trimmed, may carry a sign, and accepts "5.0" but not
// "1.5". One empty value among several rejects them all. INT64_MAX is the largest value accepted.
// FD never converts to integers. Each name becomes a test-name suffix, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Values, ToInts,
    testing::Values(IntCase{{"us_le", VR::US, Bin("\x01\x00\x02\x01", 4)}, I{1, 258}},
                    IntCase{{"us_be", VR::US, Bin("\x01\x00\x02\x01", 4), BIG}, I{256, 513}},
                    IntCase{{"us_odd_length", VR::US, Bin("\x01\x00\x02", 3)}, std::nullopt},
                    IntCase{{"ss_negative", VR::SS, Bin("\xFF\xFF\x00\x80", 4)}, I{-1, -32768}},
                    IntCase{{"ul_max", VR::UL, Bin("\xFF\xFF\xFF\xFF", 4)}, I{4294967295LL}},
                    IntCase{{"sl_be", VR::SL, Bin("\xFF\xFF\xFF\xFE", 4), BIG}, I{-2}},
                    IntCase{{"sv", VR::SV, Bin("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)}, I{-2}},
                    IntCase{{"uv_small", VR::UV, Bin("\x05\0\0\0\0\0\0\0", 8)}, I{5}},
                    IntCase{{"uv_above_int64", VR::UV, Bin("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
                            std::nullopt},
                    IntCase{{"ob_per_byte", VR::OB, Bin("\x01\xFF\x00", 3)}, I{1, 255, 0}},
                    IntCase{{"un_per_byte", VR::UN, Bin("\x80", 1)}, I{128}},
                    IntCase{{"ow_per_word_be", VR::OW, Bin("\x01\x02", 2), BIG}, I{258}},
                    IntCase{{"empty", VR::US, Bin()}, I{}},
                    IntCase{{"is_multi", VR::IS, Bin(" 12\\-3 ")}, I{12, -3}},
                    IntCase{{"is_plus", VR::IS, Bin("+7 ")}, I{7}},
                    IntCase{{"is_integral_decimal", VR::IS, Bin("5.0 ")}, I{5}},
                    IntCase{{"is_fraction", VR::IS, Bin("1.5 ")}, std::nullopt},
                    IntCase{{"is_huge_decimal", VR::IS, Bin("1e30")}, std::nullopt},
                    IntCase{{"is_nan", VR::IS, Bin("nan ")}, std::nullopt},
                    IntCase{{"is_garbage", VR::IS, Bin("1A")}, std::nullopt},
                    IntCase{{"is_empty_value_among_values", VR::IS, Bin("1\\\\2 ")}, std::nullopt},
                    IntCase{{"is_empty", VR::IS, Bin("  ")}, I{}},
                    IntCase{{"is_int64_max", VR::IS, Bin("9223372036854775807 ")}, I{INT64_MAX}},
                    IntCase{{"is_beyond_int64", VR::IS, Bin("9223372036854775808")}, std::nullopt},
                    IntCase{{"ds_fraction", VR::DS, Bin("1.5 ")}, std::nullopt},
                    IntCase{{"fd_is_not_int", VR::FD, Bin("\0\0\0\0\0\0\xF8\x3F", 8)}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- floats ----

struct FloatCase : RawCase {
  // `std::nullopt` means the conversion must fail as a whole; an empty vector means the value is
  // empty.
  std::optional<std::vector<double>> expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << c.name;
}

class ToFloats : public testing::TestWithParam<FloatCase> {};

TEST_P(ToFloats, Values) {
  const FloatCase& c = GetParam();
  DataSet owner(c.order, DEFAULT_CHARSET);
  auto got = to_floats(raw_element(c), owner);
  // The presence and the size are checked first, so indexing both vectors in the loop below stays
  // in range.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  ASSERT_EQ(got->size(), c.expected->size());
  // EXPECT_DOUBLE_EQ allows a few units in the last place, so 0.1 decoded from bytes may match the
  // literal 0.1.
  for (std::size_t i = 0; i < got->size(); ++i) EXPECT_DOUBLE_EQ((*got)[i], (*c.expected)[i]) << i;
}

using F = std::vector<double>;

// fl_le and fl_be hold the same four bytes in reverse order and expect the same 1.5, showing the
// owner's order is honoured. fd_bad_length fails because 4 bytes are no whole number of 8-byte
// values. DS accepts an exponent and a leading "+." but rejects a comma. us_as_float shows integer
// VRs also convert to floats.
INSTANTIATE_TEST_SUITE_P(
    Values, ToFloats,
    testing::Values(FloatCase{{"fl_le", VR::FL, Bin("\x00\x00\xC0\x3F", 4)}, F{1.5}},
                    FloatCase{{"fl_be", VR::FL, Bin("\x3F\xC0\x00\x00", 4), BIG}, F{1.5}},
                    FloatCase{{"fd_le", VR::FD, Bin("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8)}, F{0.1}},
                    FloatCase{{"fd_be_two", VR::FD,
                               Bin("\x3F\xB9\x99\x99\x99\x99\x99\x9A\xC0\0\0\0\0\0\0\0", 16), BIG},
                              F{0.1, -2}},
                    FloatCase{{"fd_bad_length", VR::FD, Bin("\0\0\0\0", 4)}, std::nullopt},
                    FloatCase{{"of", VR::OF, Bin("\x00\x00\x80\x3F\x00\x00\x00\x40", 8)}, F{1, 2}},
                    FloatCase{{"ds_multi", VR::DS, Bin(" 1.5\\-2e3\\+.25 ")}, F{1.5, -2000, 0.25}},
                    FloatCase{{"ds_bad", VR::DS, Bin("1.5\\x ")}, std::nullopt},
                    FloatCase{{"ds_comma", VR::DS, Bin("1,5 ")}, std::nullopt},
                    FloatCase{{"ds_empty", VR::DS, Bin("")}, F{}},
                    FloatCase{{"us_as_float", VR::US, Bin("\x01\x00\x02\x01", 4)}, F{1, 258}}),
    [](const auto& info) { return info.param.name; });

// ---- texts ----

struct TextCase : RawCase {
  // `std::nullopt` means the conversion must fail as a whole; an empty vector means the value has
  // no strings.
  std::optional<std::vector<std::string>> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ToStrings : public testing::TestWithParam<TextCase> {};

TEST_P(ToStrings, Values) {
  const TextCase& c = GetParam();
  DataSet owner(c.order, DEFAULT_CHARSET);
  const Element e = raw_element(c);
  EXPECT_EQ(to_strings(e, owner), c.expected);
  // The multiplicity must equal the number of strings, and must be 0 where the conversion fails.
  EXPECT_EQ(value_multiplicity(e, owner), c.expected ? c.expected->size() : 0);
}

using S = std::vector<std::string>;

// UI drops its trailing NUL. CS is trimmed at both ends, while PN keeps its leading space. LT and
// UT are never split on backslashes, and UT keeps its leading space. All-space text gives no
// values. AT reads pairs of group and element, so 10 00 10 00 gives (0010,0010). OW 01 02 03 04
// gives 0x0201 = 513 and 0x0403 = 1027. Floats print in their shortest form ("0.1", "2"). UV
// prints as unsigned and SV keeps its minimum.
INSTANTIATE_TEST_SUITE_P(
    Values, ToStrings,
    testing::Values(TextCase{{"ui_nul_padded", VR::UI, Bin("1.2.3\0", 6)}, S{"1.2.3"}},
                    TextCase{{"cs_multi", VR::CS, Bin(" ORIGINAL\\PRIMARY ")}, S{"ORIGINAL", "PRIMARY"}},
                    TextCase{{"pn_leading_space_kept", VR::PN, Bin(" Doe^J\\Roe ")}, S{" Doe^J", "Roe"}},
                    TextCase{{"lo_empty_middle", VR::LO, Bin("a\\\\b")}, S{"a", "", "b"}},
                    TextCase{{"lt_not_split", VR::LT, Bin("a\\b  ")}, S{"a\\b"}},
                    TextCase{{"ut_not_split", VR::UT, Bin(" x\\y")}, S{" x\\y"}},
                    TextCase{{"empty_text", VR::LO, Bin("  ")}, S{}},
                    TextCase{{"da", VR::DA, Bin("20200101")}, S{"20200101"}},
                    TextCase{{"at_le", VR::AT, Bin("\x10\x00\x10\x00\x28\x00\x03\x01", 8)},
                             S{"(0010,0010)", "(0028,0103)"}},
                    TextCase{{"at_be", VR::AT, Bin("\x7F\xE0\x00\x10", 4), BIG}, S{"(7FE0,0010)"}},
                    TextCase{{"at_bad_length", VR::AT, Bin("\x10\x00", 2)}, std::nullopt},
                    TextCase{{"ob_per_byte", VR::OB, Bin("\x00\x7F\xFF", 3)}, S{"0", "127", "255"}},
                    TextCase{{"ow_per_word", VR::OW, Bin("\x01\x02\x03\x04", 4)}, S{"513", "1027"}},
                    TextCase{{"us", VR::US, Bin("\x02\x01", 2)}, S{"258"}},
                    TextCase{{"ss_be", VR::SS, Bin("\xFF\xFE", 2), BIG}, S{"-2"}},
                    TextCase{{"fd", VR::FD, Bin("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8)}, S{"0.1"}},
                    TextCase{{"fl_integral", VR::FL, Bin("\x00\x00\x00\x40", 4)}, S{"2"}},
                    TextCase{{"uv_max", VR::UV, Bin("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
                             S{"18446744073709551615"}},
                    TextCase{{"sv_min", VR::SV, Bin("\0\0\0\0\0\0\0\x80", 8)}, S{"-9223372036854775808"}},
                    TextCase{{"empty_binary", VR::OB, Bin()}, S{}}),
    [](const auto& info) { return info.param.name; });

// Sequences and fragments have no scalar form, and count as non-empty even with no items.
TEST(Values, SequencesAndFragmentsHaveNoScalarForm) {
  DataSet owner;
  Element sq{Tag(0x0008, 0x1140), VR::SQ, 0, Sequence{}};
  EXPECT_EQ(to_strings(sq, owner), std::nullopt);
  EXPECT_EQ(to_ints(sq, owner), std::nullopt);
  EXPECT_EQ(to_floats(sq, owner), std::nullopt);
  EXPECT_FALSE(value_is_empty(sq));
  Element px{PIXEL_DATA_TAG, VR::OB, UNDEFINED_LENGTH, Fragments{}};
  EXPECT_EQ(to_strings(px, owner), std::nullopt);
  EXPECT_FALSE(value_is_empty(px));
}

TEST(Values, TypedValues) {
  DataSet owner;
  // Typed integers convert to both strings and floats.
  Element ints{Tag(0x0028, 0x0010), VR::US, 0, Ints{{5, -1}}};
  EXPECT_EQ(to_ints(ints, owner), (I{5, -1}));
  EXPECT_EQ(to_strings(ints, owner), (S{"5", "-1"}));
  EXPECT_EQ(to_floats(ints, owner), (F{5, -1}));

  Element floats{Tag(0x0018, 0x0050), VR::DS, 0, Floats{{2.0, 0.5}}};
  EXPECT_EQ(to_strings(floats, owner), (S{"2", "0.5"}));
  // One non-integral value rejects the whole list.
  EXPECT_EQ(to_ints(floats, owner), std::nullopt);  // 0.5 is no integer
  Element integral{Tag(0x0018, 0x0050), VR::DS, 0, Floats{{2.0, -3.0}}};
  EXPECT_EQ(to_ints(integral, owner), (I{2, -3}));
  // Floats beyond the 64-bit range, and NaN, are no integers (and no undefined conversion).
  for (double d : {1e30, -1e30, 9.3e18, std::nan(""), HUGE_VAL}) {
    Element big{Tag(0x0018, 0x0050), VR::DS, 0, Floats{{d}}};
    EXPECT_EQ(to_ints(big, owner), std::nullopt) << d;
  }

  // Typed strings are parsed the same way as raw IS text: "5.0" is accepted and " 7 " is trimmed.
  Element strings{Tag(0x0020, 0x0013), VR::IS, 0, Strings{{"5.0", " 7 "}}};
  EXPECT_EQ(to_ints(strings, owner), (I{5, 7}));
  EXPECT_EQ(to_floats(strings, owner), (F{5, 7}));
  Element bad{Tag(0x0020, 0x0013), VR::IS, 0, Strings{{"five"}}};
  EXPECT_EQ(to_ints(bad, owner), std::nullopt);
  // An empty string list counts as empty, but a single empty string is one value.
  EXPECT_TRUE(value_is_empty(Element{Tag(0x0010, 0x0010), VR::PN, 0, Strings{}}));
  EXPECT_FALSE(value_is_empty(Element{Tag(0x0010, 0x0010), VR::PN, 0, Strings{{""}}}));
}

}  // namespace
}  // namespace morva::codec
