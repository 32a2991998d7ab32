// The pure functions of the field actions: DS formatting, the VR check, hashing and jitter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "dcm/deid/actions.h"
#include "dcm/deid/hash.h"

namespace morva::dcm::deid {
namespace {

using codec::VR;

// Folds the DS text or the error into one string so every row compares a single value.
std::string ds_text(double x) {
  auto r = format_ds(x);
  return r ? *r : "ERROR " + r.error();
}

struct DsCase {
  double x;
  const char* expect;
};

void PrintTo(const DsCase& c, std::ostream* os) {
  *os << c.expect;
}

class FormatDs : public ::testing::TestWithParam<DsCase> {};

// Checks the rules every successful text keeps: at most 16 characters (the DICOM DS limit), no "+"
// in an exponent, and a round trip within ten significant digits.
TEST_P(FormatDs, ShortestFaithfulTextWithin16) {
  const auto& c = GetParam();
  const std::string got = ds_text(c.x);
  EXPECT_EQ(got, c.expect);
  // A prefix test: rfind at position 0 only matches "ERROR" at the start.
  if (got.rfind("ERROR", 0) != 0) {
    EXPECT_LE(got.size(), 16u);
    EXPECT_EQ(got.find('+'), std::string::npos);
    // Never further from x than the ten significant digits every candidate keeps (the text of the
    // largest double rounds up past it; a subnormal has fewer digits than that).
    const double back = std::strtod(got.c_str(), nullptr);
    // strtod of the largest double's text overflows to infinity, and numeric_limits::min is the
    // smallest normal value, so both of those cases skip the closeness check.
    if (std::isfinite(back) && std::fabs(c.x) >= std::numeric_limits<double>::min()) {
      EXPECT_NEAR(back, c.x, std::fabs(c.x) * 1e-9);
    }
  }
}

// Faithful short texts are kept whole, like 1.5 and -1234.5678; longer ones are cut to fit 16
// characters, and a minus sign costs a digit (1.7976931349e308 against -1.797693135e308). -0 keeps
// its sign. 1e15 fits fixed in exactly 16 characters, while 1e16 switches to exponent form;
// 99999999999999.99 rounds up to 1e14. Infinities and NaN are errors.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FormatDs,
    ::testing::Values(
        DsCase{0.1234567890123456, "0.12345678901235"}, DsCase{123456789012345678.0, "1.23456789012e17"},
        DsCase{1e20, "1e20"}, DsCase{5.0, "5"}, DsCase{-0.0, "-0"}, DsCase{1e-7, "0.0000001"},
        DsCase{0.0, "0"}, DsCase{1.5, "1.5"}, DsCase{-1234.5678, "-1234.5678"},
        // Exponent form with fewer digits: no "+", no zero padding, also when cut.
        DsCase{1.2345678901234567e-7, "1.23456789012e-7"}, DsCase{-1.2345678901234567e-7, "-1.2345678901e-7"},
        DsCase{1.2345678901234567e100, "1.2345678901e100"}, DsCase{-1.5e300, "-1.5e300"},
        DsCase{1e-300, "1e-300"}, DsCase{std::numeric_limits<double>::denorm_min(), "5e-324"},
        DsCase{std::numeric_limits<double>::max(), "1.7976931349e308"},
        DsCase{-std::numeric_limits<double>::max(), "-1.797693135e308"},
        // Fixed form: as many fraction digits as 16 characters hold.
        DsCase{3.141592653589793, "3.14159265358979"}, DsCase{-3.141592653589793, "-3.1415926535898"},
        DsCase{12345678901234.56, "12345678901234.6"}, DsCase{-1234567890123.456, "-1234567890123.5"},
        DsCase{99999999999999.99, "1e14"}, DsCase{0.000123456789012345, "0.00012345678901"},
        DsCase{1e15, "1000000000000000"}, DsCase{1e16, "1e16"},
        DsCase{std::numeric_limits<double>::infinity(), "ERROR inf cannot be represented as DS"},
        DsCase{-std::numeric_limits<double>::infinity(), "ERROR -inf cannot be represented as DS"},
        DsCase{std::nan(""), "ERROR NaN cannot be represented as DS"}));

// The text form of a checked value, or the error.
std::string checked(VR vr, std::string_view text) {
  // Reduces the converted value to a tag letter plus "|"-joined values, so one string shows both
  // the stored kind and the contents.
  auto r = validate_vr_value(vr, text);
  if (!r) return "ERROR " + r.error();
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        std::string out;
        if constexpr (std::is_same_v<V, codec::Strings>) {
          out = "S";
          for (const auto& s : v.values) out += "|" + s;
        } else if constexpr (std::is_same_v<V, codec::Ints>) {
          out = "I";
          for (auto i : v.values) out += "|" + std::to_string(i);
        } else if constexpr (std::is_same_v<V, codec::Floats>) {
          out = "F";
          // std::to_string writes doubles with six decimals, hence "1.500000", and writes infinity
          // as "inf".
          for (double d : v.values) out += "|" + std::to_string(d);
        } else if constexpr (std::is_same_v<V, codec::RawBytes>) {
          // Empty raw bytes mark text converted to an empty value, as each VR's "" row shows.
          out = v.size == 0 ? "EMPTY" : "RAW";
        } else {
          out = "OTHER";
        }
        return out;
      },
      *r);
}

struct VrCase {
  VR vr;
  const char* text;
  const char* expect;
};

void PrintTo(const VrCase& c, std::ostream* os) {
  *os << codec::vr_name(c.vr) << " " << c.text;
}

class ValidateVrValue : public ::testing::TestWithParam<VrCase> {};

TEST_P(ValidateVrValue, ChecksAndConverts) {
  const auto& c = GetParam();
  EXPECT_EQ(checked(c.vr, c.text), c.expect) << codec::vr_name(c.vr) << " " << c.text;
}

// DS trims spaces and normalises the numbers but stays strings; a trailing backslash makes an
// empty value and fails. IS takes spaces and a leading "+" within the int64 range; SS, US, UL and
// SL check their own ranges. FD and FL accept overflow to infinity. DA checks the calendar
// (20240230 fails). DT takes a date, minutes, fractions and offsets, but not an hour-only time or
// offset +2500. TM needs at least hhmm, and hour 24 or minute 60 fails. CS and UI text pass
// unchecked, and SQ text is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateVrValue,
    ::testing::Values(
        VrCase{VR::DS, " 1.50 \\ 2 ", "S|1.5|2"}, VrCase{VR::DS, "1e20", "S|1e20"},
        VrCase{VR::DS, "x", "ERROR x cannot be parsed as DS"},
        VrCase{VR::DS, "1\\", "ERROR 1\\ cannot be parsed as DS"},
        VrCase{VR::DS, "inf", "ERROR inf cannot be represented as DS"},
        VrCase{VR::DS, "nan", "ERROR NaN cannot be represented as DS"},
        VrCase{VR::IS, "1\\x", "ERROR 1\\x cannot be parsed as IS"}, VrCase{VR::IS, " -7 \\+3", "I|-7|3"},
        VrCase{VR::IS, "9223372036854775807", "I|9223372036854775807"},
        VrCase{VR::IS, "9223372036854775808", "ERROR 9223372036854775808 cannot be parsed as IS"},
        VrCase{VR::IS, "1.5", "ERROR 1.5 cannot be parsed as IS"}, VrCase{VR::SS, "-32768", "I|-32768"},
        VrCase{VR::SS, "32768", "ERROR 32768 cannot be parsed as SS"}, VrCase{VR::US, "65535", "I|65535"},
        VrCase{VR::US, "-1", "ERROR -1 cannot be parsed as US"}, VrCase{VR::UL, "4294967295", "I|4294967295"},
        VrCase{VR::UL, "4294967296", "ERROR 4294967296 cannot be parsed as UL"},
        VrCase{VR::SL, "-2147483649", "ERROR -2147483649 cannot be parsed as SL"},
        VrCase{VR::FD, "1.5\\-2", "F|1.500000|-2.000000"},
        VrCase{VR::FL, "abc", "ERROR abc cannot be parsed as FL"}, VrCase{VR::FD, "Infinity", "F|inf"},
        VrCase{VR::FL, "1e39", "F|inf"}, VrCase{VR::DA, "20240229", "S|20240229"},
        VrCase{VR::DA, "20240230", "ERROR 20240230 cannot be parsed as DA"},
        VrCase{VR::DA, "2024-01-01", "ERROR 2024-01-01 cannot be parsed as DA"},
        VrCase{VR::DT, "20240101", "S|20240101"}, VrCase{VR::DT, "202401011230", "S|202401011230"},
        VrCase{VR::DT, "20240101123045.123456", "S|20240101123045.123456"},
        VrCase{VR::DT, "2024010112", "ERROR 2024010112 cannot be parsed as DT"},
        VrCase{VR::DT, "20240101120000.000000000+0100", "S|20240101120000.000000000+0100"},
        VrCase{VR::DT, "20240101+0100", "S|20240101+0100"},
        VrCase{VR::DT, "20240101+2500", "ERROR 20240101+2500 cannot be parsed as DT"},
        VrCase{VR::TM, "1230", "S|1230"}, VrCase{VR::TM, "123045.5", "S|123045.5"},
        VrCase{VR::TM, "12", "ERROR 12 cannot be parsed as TM"},
        VrCase{VR::TM, "2460", "ERROR 2460 cannot be parsed as TM"}, VrCase{VR::CS, "A\\B", "S|A\\B"},
        VrCase{VR::UI, "not a uid", "S|not a uid"}, VrCase{VR::SQ, "x", "ERROR x cannot be parsed as SQ"},
        VrCase{VR::SQ, "", "EMPTY"}, VrCase{VR::DA, "", "EMPTY"}, VrCase{VR::US, "", "EMPTY"},
        VrCase{VR::DS, "", "EMPTY"}));

TEST(Hash, DigestForms) {
  // SHA-256("abc").
  EXPECT_EQ(hash("abc", "hex", std::nullopt),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An unrecognised format name, such as "anything", yields the hex form.
  EXPECT_EQ(hash("abc", "anything", std::nullopt), hash("abc", "hex", std::nullopt));
  // The salt is put before the value, with no separator.
  EXPECT_EQ(hash("c", "hex", "ab"), hash("abc", "hex", std::nullopt));
  // Each digest byte is written as a decimal number with no separators: ba becomes 186, then 78
  // becomes 120.
  EXPECT_EQ(hash("abc", "dec", std::nullopt),
            "186120221911431207234656564222931743435176397163150231221561801625597242021173");
}

// prefix and suffix are component counts; a null name and a null salt become nullopt through the
// helper in the test.
struct UidCase {
  const char* uid;
  std::optional<std::uint64_t> prefix, suffix;
  const char* name;
  const char* salt;
  const char* expect;
};

void PrintTo(const UidCase& c, std::ostream* os) {
  *os << c.uid;
}

class HashUid : public ::testing::TestWithParam<UidCase> {};

TEST_P(HashUid, Vectors) {
  const auto& c = GetParam();
  auto opt = [](const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
  // Every successful result must also fit the 64-character DICOM UID limit.
  auto r = hash_uid(c.uid, c.prefix, c.suffix, opt(c.name), opt(c.salt));
  const std::string got = r ? *r : "ERROR " + r.error();
  EXPECT_EQ(got, c.expect);
  if (r) {
    EXPECT_LE(r->size(), 64u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HashUid,
    ::testing::Values(
        UidCase{"1.2.3.4.5", {}, {}, nullptr, nullptr, "1.2.3.4.184185.242108.138122.910713.747142.205198.5"},
        UidCase{"1.2.3.4.0", {}, {}, nullptr, nullptr, "1.2.3.4.211217.432522.622824.124361.129371.352512.0"},
        UidCase{"1.2.3.4", {}, {}, nullptr, nullptr, "ERROR UID is too short to be hashed"},
        UidCase{"1.2.3.4.5",
                {},
                {},
                "1.2.3",
                nullptr,
                "ERROR Registered OID numeric name must have exactly 4 fields"},
        UidCase{"1.2.840.113619.2.55.3.604688119.969.1268071029.320", 9, 2, nullptr, nullptr,
                "1.2.840.113619.2.55.3.604688119.969.209166.551614.715411.414.320"},
        // A huge count cannot wrap the length test.
        UidCase{"1.2.3.4.5", 1, UINT64_MAX, nullptr, nullptr, "ERROR UID is too short to be hashed"},
        UidCase{"1.2.3.4.5", UINT64_MAX, 1, nullptr, nullptr, "ERROR UID is too short to be hashed"}));

TEST(HashUid, NumericNameReplacesThePrefix) {
  // The plain hash keeps no prefix, so the named form should be the name, a dot, and that same
  // hash.
  auto plain = hash_uid("1.2.3.4", 0, 1, std::nullopt, std::nullopt);
  auto named = hash_uid("1.2.3.4", std::nullopt, std::nullopt, "9.8.7.6", std::nullopt);
  ASSERT_TRUE(plain && named);
  EXPECT_EQ(*named, "9.8.7.6." + *plain);
}

TEST(HashUid, LongComponentsKeepTheLastAndFit) {
  // Every component long: the result is cut from the right, the last component always kept.
  std::string uid;
  // Component i is 30 copies of the digit '1' + i % 9, so the last one (i = 19) is all '2's; the
  // check expects six of them after the final dot.
  for (int i = 0; i < 20; ++i) uid += (i ? "." : "") + std::string(30, char('1' + i % 9));
  for (std::uint64_t prefix : {0, 4, 19}) {
    auto r = hash_uid(uid, prefix, 1, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LE(r->size(), 64u);
    EXPECT_TRUE(r->ends_with("." + std::string(6, char('1' + 19 % 9)))) << *r;
  }
  // A last component longer than 64 characters can only come from a numeric-name-free suffix of
  // one component: it is kept whole (6 characters at most by construction).
  auto many = hash_uid(std::string(5000, '.'), 4, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(many);
  EXPECT_LE(many->size(), 64u);
}

TEST(HashUid, MultiByteTextDoesNotCrash) {
  // The last component holds UTF-8 bytes that are not digits; the result must still be produced
  // and fit.
  auto r = hash_uid("1.2.3.4.\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_LE(r->size(), 64u);
}

TEST(Jitter, BoundsAndRefusals) {
  for (int i = 0; i < 200; ++i) {
    // Int jitter of range 1 around 10 gives 9 or 11, never 10; float jitter stays within ±0.5 but
    // is never exactly 10.
    auto v = jitter(JitterType::Int, 10, 1, std::nullopt, std::nullopt);
    ASSERT_TRUE(v);
    EXPECT_TRUE(*v == 9 || *v == 11) << *v;
    auto f = jitter(JitterType::Float, 10, 0.5, std::nullopt, std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_TRUE(*f >= 9.5 && *f <= 10.5 && *f != 10) << *f;
    auto n = jitter(JitterType::Int, 0, 3, -1.0, std::nullopt);
    ASSERT_TRUE(n);
    EXPECT_TRUE(*n >= -1 && *n <= 3 && *n != 0) << *n;
    // Min 50 above max 20: the result is always 20, so the max is applied after the min.
    auto clamped = jitter(JitterType::Float, 10, 100, 50.0, 20.0);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(*clamped, 20.0);
  }
  auto zero = jitter(JitterType::Float, 1, 0, std::nullopt, std::nullopt);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "jitter_range cannot be 0");
  // No whole number to draw: an error, never a hang.
  EXPECT_FALSE(jitter(JitterType::Int, 1, 0.5, std::nullopt, std::nullopt));
  // A negative range holds no whole number to draw either.
  EXPECT_FALSE(jitter(JitterType::Int, 1, -3, std::nullopt, std::nullopt));
  // The widest ranges draw without overflow.
  EXPECT_TRUE(jitter(JitterType::Int, 0, 1e300, std::nullopt, std::nullopt));
  // Ranges near the double limit must draw without overflow.
  EXPECT_TRUE(jitter(JitterType::Float, 0, 1e308, std::nullopt, std::nullopt));
}

TEST(Jitter, IntDrawsCoverTheWholeRange) {
  std::set<double> seen;
  // 400 draws make it very unlikely that any of the six values is missed; the expected set
  // excludes zero.
  for (int i = 0; i < 400; ++i) seen.insert(*jitter(JitterType::Int, 0, 3, std::nullopt, std::nullopt));
  EXPECT_EQ(seen, (std::set<double>{-3, -2, -1, 1, 2, 3}));
}

}  // namespace
}  // namespace morva::dcm::deid
