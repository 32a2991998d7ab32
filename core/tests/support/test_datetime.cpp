/*
 * Checks the date-time support code: pattern-driven parsing with exact error texts, date-only and
 * offset parsing, formatting with fraction and offset directives, RFC 3339 reading and writing,
 * and `DateTime` arithmetic. The helper `fmt` turns a formatting error into "ERROR " plus its
 * text, so success and failure can sit in the same string tables. The helper `at` builds a
 * `DateTime` from its parts. Parse results are checked by formatting them back, so these tests
 * also rely on `format` being right.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/datetime.h"

namespace morva::support {
namespace {

// A default `FixedOffset` writes as "+0000" in the Offsets test, so the default call formats with
// a zero offset.
std::string fmt(const DateTime& dt, std::string_view f, FixedOffset o = {}) {
  auto r = format(dt, f, o);
  return r ? *r : "ERROR " + r.error();
}

// The `from_parts` result is dereferenced without a check, so callers must pass a real calendar
// date and time.
DateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            std::uint32_t ns = 0) {
  return *DateTime::from_parts(y, mo, d, h, mi, s, ns);
}

struct ParseCase {
  const char* text;
  const char* format;
  const char* expect;  // "%Y-%m-%dT%H:%M:%S.%f" of the result, or the error text
};

class ParseDatetime : public ::testing::TestWithParam<ParseCase> {};

// A successful parse is formatted with nine fraction digits, and a failure yields its error text,
// so both are compared with the same `expect` field.
TEST_P(ParseDatetime, GivesDateTimeOrError) {
  const auto& c = GetParam();
  auto r = parse_datetime(c.text, c.format);
  std::string got = r ? fmt(*r, "%Y-%m-%dT%H:%M:%S.%f") : r.error();
  EXPECT_EQ(got, c.expect) << c.text << " / " << c.format;
}

// The rows show the parsing rules. "%.f" accepts an optional dot with any number of digits but
// keeps only nine, and "1234567891234" gives 123456789. Numeric fields may be shorter than their
// usual width, as in "2024-1-2T3:4:5". "%%" matches a literal "%". A leading space or "+" counts
// as an invalid character. An unknown directive or a trailing lone "%" is a bad format.
INSTANTIATE_TEST_SUITE_P(
    Formats, ParseDatetime,
    ::testing::Values(
        ParseCase{"20240102030405", "%Y%m%d%H%M%S", "2024-01-02T03:04:05.000000000"},
        ParseCase{"20240102030405.5", "%Y%m%d%H%M%S%.f", "2024-01-02T03:04:05.500000000"},
        ParseCase{"20240102030405", "%Y%m%d%H%M%S%.f", "2024-01-02T03:04:05.000000000"},
        ParseCase{"20240102030405.1234567891234", "%Y%m%d%H%M%S%.f", "2024-01-02T03:04:05.123456789"},
        ParseCase{"202401020304", "%Y%m%d%H%M", "2024-01-02T03:04:00.000000000"},
        ParseCase{"2024-01-02T03-04-05", "%Y-%m-%dT%H-%M-%S", "2024-01-02T03:04:05.000000000"},
        ParseCase{"2024-01-02 03:04:05", "%Y-%m-%d %H:%M:%S", "2024-01-02T03:04:05.000000000"},
        ParseCase{"2024-01-02T03:04:05.250Z", "%Y-%m-%dT%H:%M:%S%.3fZ", "2024-01-02T03:04:05.250000000"},
        ParseCase{"2024-1-2T3:4:5", "%Y-%m-%dT%H:%M:%S", "2024-01-02T03:04:05.000000000"},
        ParseCase{"2024-01-02T03:04:05", "%FT%T", "2024-01-02T03:04:05.000000000"},
        ParseCase{"20240102030405.5", "%Y%m%d%H%M%S.%f", "2024-01-02T03:04:05.500000000"},
        ParseCase{"100%20240102 0304", "100%%%Y%m%d %H%M", "2024-01-02T03:04:00.000000000"},
        // A leap second is the first second of the next minute.
        ParseCase{"20241231235960", "%Y%m%d%H%M%S", "2025-01-01T00:00:00.000000000"},
        // Hours without minutes is not a time.
        ParseCase{"2024010203", "%Y%m%d%H", "input is not enough for a unique date and time"},
        ParseCase{"20240102", "%Y%m%d", "input is not enough for a unique date and time"},
        ParseCase{"202401020304", "%Y%m%d%H%M%S", "premature end of input"},
        ParseCase{"20240102030405.5", "%Y%m%d%H%M%S", "trailing input"},
        ParseCase{"2024010203040x", "%Y%m%d%H%M%S", "trailing input"},
        ParseCase{"x0240102030405", "%Y%m%d%H%M%S", "input contains invalid characters"},
        ParseCase{" 20240102030405", "%Y%m%d%H%M%S", "input contains invalid characters"},
        ParseCase{"+20240102030405", "%Y%m%d%H%M%S", "input contains invalid characters"},
        ParseCase{"20240230030405", "%Y%m%d%H%M%S", "input is out of range"},
        ParseCase{"20241301030405", "%Y%m%d%H%M%S", "input is out of range"},
        ParseCase{"20240102240000", "%Y%m%d%H%M%S", "input is out of range"},
        ParseCase{"20240102236000", "%Y%m%d%H%M%S", "input is out of range"},
        ParseCase{"20240102030405.", "%Y%m%d%H%M%S%.f", "premature end of input"},
        ParseCase{"20240102030405", "%Y%m%d%H%M%q", "bad or unsupported format string"},
        ParseCase{"2024", "%Y%", "bad or unsupported format string"}));

// Leap years are checked: 29 February 2024 parses, but 2023 has no 29 February and is out of
// range.
TEST(ParseDate, DateAloneAtMidnight) {
  auto d = parse_date("20240229", "%Y%m%d");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, at(2024, 2, 29));
  EXPECT_EQ(parse_date("20230229", "%Y%m%d").error(), "input is out of range");
  EXPECT_EQ(parse_date("2023", "%Y").error(), "input is not enough for a unique date and time");
  // Time fields in the format are read and then ignored.
  EXPECT_EQ(*parse_date("20240102 1230", "%Y%m%d %H%M"), at(2024, 1, 2));
}

// The offset is subtracted to get UTC. For example, 03:04:05 at +01:30 (5400 seconds) becomes
// 01:34:05, and 00:30 at -05:00 becomes 05:30. Without "%z" no instant can be fixed, and "+2400"
// is out of range.
TEST(ParseOffsetDatetime, OffsetFormsGiveInstant) {
  auto a = parse_offset_datetime("20240102030405+0130", "%Y%m%d%H%M%S%z");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->utc, at(2024, 1, 2, 1, 34, 5));
  EXPECT_EQ(a->offset.seconds(), 5400);
  auto b = parse_offset_datetime("2024-01-02T00:30:00-05:00", "%Y-%m-%dT%H:%M:%S%:z");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->utc, at(2024, 1, 2, 5, 30));
  EXPECT_EQ(parse_offset_datetime("20240102030405", "%Y%m%d%H%M%S").error(),
            "input is not enough for a unique date and time");
  EXPECT_EQ(parse_offset_datetime("20240102030405+2400", "%Y%m%d%H%M%S%z").error(), "input is out of range");
}

struct FormatCase {
  std::uint32_t nanos;
  const char* format;
  const char* expect;
};

class FormatFraction : public ::testing::TestWithParam<FormatCase> {};

// "%.f" writes nothing for zero nanoseconds. Otherwise it writes the shortest of 3, 6 or 9 digits
// that holds the value: 500,000,000 gives ".500" and 1 gives ".000000001". "%.3f" and "%.6f" cut
// rather than round, so 123,999,999 gives ".123". "%f" alone always writes nine digits.
TEST_P(FormatFraction, Writes) {
  const auto& c = GetParam();
  EXPECT_EQ(fmt(at(2024, 1, 2, 3, 4, 5, c.nanos), c.format), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Fractions, FormatFraction,
    ::testing::Values(FormatCase{0, "%S%.f", "05"}, FormatCase{500'000'000, "%S%.f", "05.500"},
                      FormatCase{123'456'000, "%S%.f", "05.123456"}, FormatCase{1, "%S%.f", "05.000000001"},
                      FormatCase{0, "%S%.3f", "05.000"}, FormatCase{123'999'999, "%S%.3f", "05.123"},
                      FormatCase{123'456'789, "%S%.6f", "05.123456"}, FormatCase{5, "%S%.9f", "05.000000005"},
                      FormatCase{5, "%S.%f", "05.000000005"},
                      FormatCase{0, "%Y%m%d%H%M%S.%f", "20240102030405.000000000"},
                      FormatCase{0, "%Y-%m-%dT%H-%M-%S", "2024-01-02T03-04-05"},
                      FormatCase{0, "%F %T 100%%", "2024-01-02 03:04:05 100%"},
                      FormatCase{0, "%Q", "ERROR bad or unsupported format string"}));

// Years 0 to 9999 are zero-padded to four digits. Negative years get "-", and years above 9999 get
// "+".
TEST(Format, YearsOutsideFourDigitsCarryASign) {
  EXPECT_EQ(fmt(at(7, 1, 1), "%Y"), "0007");
  EXPECT_EQ(fmt(at(-1, 1, 1), "%Y"), "-0001");
  EXPECT_EQ(fmt(at(12345, 1, 1), "%Y"), "+12345");
}

// `east` takes seconds east of UTC and accepts only values strictly between -86400 and 86400. Here
// -(5*3600+30*60) is -19800, which writes as "-0530" or "-05:30".
TEST(Format, Offsets) {
  auto o = *FixedOffset::east(-(5 * 3600 + 30 * 60));
  EXPECT_EQ(fmt(at(2024, 1, 2), "%z|%:z", o), "-0530|-05:30");
  EXPECT_EQ(fmt(at(2024, 1, 2), "%z|%:z"), "+0000|+00:00");
  EXPECT_FALSE(FixedOffset::east(86400));
  EXPECT_FALSE(FixedOffset::east(-86400));
  EXPECT_TRUE(FixedOffset::east(86399));
}

struct Rfc3339Case {
  const char* text;
  const char* utc;  // "%Y-%m-%dT%H:%M:%S.%f" in UTC, or "" when rejected
  int offset;
};

class Rfc3339Parse : public ::testing::TestWithParam<Rfc3339Case> {};

// An empty `utc` string means the text must be rejected, and the offset is then not checked.
TEST_P(Rfc3339Parse, GivesInstant) {
  const auto& c = GetParam();
  auto r = parse_rfc3339(c.text);
  if (*c.utc == '\0') {
    EXPECT_FALSE(r) << c.text;
    return;
  }
  ASSERT_TRUE(r) << c.text;
  EXPECT_EQ(fmt(r->utc, "%Y-%m-%dT%H:%M:%S.%f"), c.utc);
  EXPECT_EQ(r->offset.seconds(), c.offset);
}

// "t" and "z" may be lowercase. The date must use "T", the month needs two digits, the offset
// needs a colon, and a fraction needs at least one digit. Fractions beyond nine digits are cut.
// Trailing space and empty text are rejected. A negative offset of -00:30 adds 30 minutes to reach
// UTC.
INSTANTIATE_TEST_SUITE_P(
    Texts, Rfc3339Parse,
    ::testing::Values(Rfc3339Case{"2024-01-02T03:04:05Z", "2024-01-02T03:04:05.000000000", 0},
                      Rfc3339Case{"2024-01-02t03:04:05z", "2024-01-02T03:04:05.000000000", 0},
                      Rfc3339Case{"2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05.000000000", 7200},
                      Rfc3339Case{"2024-01-02T00:04:05-00:30", "2024-01-02T00:34:05.000000000", -1800},
                      Rfc3339Case{"2024-01-01T01:00:00+02:00", "2023-12-31T23:00:00.000000000", 7200},
                      Rfc3339Case{"2024-01-02T03:04:05.123456789123Z", "2024-01-02T03:04:05.123456789", 0},
                      Rfc3339Case{"2024-01-02T03:04:05.5+00:00", "2024-01-02T03:04:05.500000000", 0},
                      Rfc3339Case{"2024-01-02 03:04:05Z", "", 0}, Rfc3339Case{"2024-01-02T03:04:05", "", 0},
                      Rfc3339Case{"2024-01-02T03:04:05+0200", "", 0},
                      Rfc3339Case{"2024-01-02T03:04:05.Z", "", 0}, Rfc3339Case{"2024-1-02T03:04:05Z", "", 0},
                      Rfc3339Case{"2024-02-30T03:04:05Z", "", 0},
                      Rfc3339Case{"2024-01-02T03:04:05+24:00", "", 0},
                      Rfc3339Case{"2024-01-02T03:04:05Z ", "", 0}, Rfc3339Case{"", "", 0}));

// The fraction is omitted when zero and otherwise written in groups of three digits. UTC is
// written "+00:00", not "Z".
TEST(Rfc3339Write, FractionInGroupsOfThreeAndColonOffset) {
  auto utc = FixedOffset::utc();
  EXPECT_EQ(to_rfc3339({at(2024, 1, 2, 3, 4, 5), utc}), "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(to_rfc3339({at(2024, 1, 2, 3, 4, 5, 120'000'000), utc}), "2024-01-02T03:04:05.120+00:00");
  EXPECT_EQ(to_rfc3339({at(2024, 1, 2, 3, 4, 5, 120'500'000), utc}), "2024-01-02T03:04:05.120500+00:00");
  EXPECT_EQ(to_rfc3339({at(2024, 1, 2, 3, 4, 5, 7), utc}), "2024-01-02T03:04:05.000000007+00:00");
  // Written in its own offset.
  auto odt = OffsetDateTime::from_local(at(2024, 1, 2, 0, 30), *FixedOffset::east(3600));
  EXPECT_EQ(odt.utc, at(2024, 1, 1, 23, 30));
  EXPECT_EQ(to_rfc3339(odt), "2024-01-02T00:30:00+01:00");
  auto back = parse_rfc3339(to_rfc3339(odt));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odt);
}

// `seconds_since` drops the fraction toward zero. 86399.000000999 seconds gives 86399, and
// -1.000000005 gives -1, not -2. From 1900 to 2000 there are 36524 days, since 1900 is not a leap
// year, which is 3,155,673,600 seconds. The checked forms return nothing when the result would
// overflow or leave the supported range.
TEST(DateTimeArithmetic, RollsOverDaysAndTruncatesSeconds) {
  EXPECT_EQ(at(2024, 2, 28, 23, 0).plus_seconds(3600), at(2024, 2, 29));
  EXPECT_EQ(at(2024, 3, 1).plus_seconds(-1), at(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(at(2024, 1, 1).plus_nanoseconds(-1), at(2023, 12, 31, 23, 59, 59, 999'999'999));
  EXPECT_EQ(at(2024, 1, 1).plus_days(366), at(2025, 1, 1));
  EXPECT_EQ(at(2024, 1, 2).seconds_since(at(2024, 1, 1)), 86400);
  EXPECT_EQ(at(2024, 1, 2, 0, 0, 0, 999).seconds_since(at(2024, 1, 1, 0, 0, 1)), 86399);
  EXPECT_EQ(at(2024, 1, 1).seconds_since(at(2024, 1, 1, 0, 0, 1, 5)), -1);
  EXPECT_EQ(at(2000, 1, 1).seconds_since(at(1900, 1, 1)), 3155673600);
  EXPECT_LT(at(1999, 12, 31, 23, 59, 59, 999'999'999), at(2000, 1, 1));
  EXPECT_FALSE(at(2024, 1, 1).checked_plus_days(20'000'000));
  EXPECT_FALSE(at(2024, 1, 1).checked_plus_seconds(INT64_MAX));
  EXPECT_FALSE(at(2024, 1, 1).checked_plus_seconds(INT64_MIN));
  EXPECT_EQ(*at(2024, 1, 1).checked_plus_seconds(-86400), at(2023, 12, 31));
}

}  // namespace
}  // namespace morva::support
