// Date shifting, relative and absolute bounds, and the patient's age.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "dcm/deid/datetime.h"
#include "dcm/header.h"

namespace morva::dcm::deid {
namespace {

using codec::Tag;
using codec::VR;
using support::DateTime;
using support::OffsetDateTime;

// Folds the expected result and the error into one string, prefixing failures with "ERROR ", so
// each table row compares one text whether the shift succeeds or fails.
std::string shifted(VR vr, std::string_view text, const DateShift& s) {
  auto r = increment_date(vr, text, s);
  return r ? *r : "ERROR " + r.error();
}

// The result is dereferenced without a check, so only texts that parse may be passed; the tables
// use yyyymmdd bounds, which the ParseBound table shows land on midnight at offset +0000.
OffsetDateTime bound(std::string_view text) {
  return *parse_datetime_minmax(text);
}

// One date-shift row; a null format keeps the DateShift default, and a null lower or upper leaves
// that side unclamped.
struct ShiftCase {
  VR vr;
  const char* text;
  const char* format;  // nullptr: none
  // In days, fractions allowed: the DT row "20240101120000" with 0.5 moves twelve hours to
  // "20240102000000", and a timestamp moves by 86400 per unit.
  double increment;
  const char* lower;  // yyyymmdd bounds, nullptr: none
  const char* upper;
  const char* expect;
};

// Gives each parameterised run a readable name in test output instead of raw bytes.
void PrintTo(const ShiftCase& c, std::ostream* os) {
  *os << c.text << " -> " << c.expect;
}

class IncrementDate : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(IncrementDate, Table) {
  const auto& c = GetParam();
  DateShift s;
  // Only a given format overrides the default, which the "notadate" row shows is %Y%m%d.
  if (c.format) s.format = c.format;
  s.increment = c.increment;
  if (c.lower) s.lower = bound(c.lower);
  if (c.upper) s.upper = bound(c.upper);
  // Trace of the first row: 2024 is a leap year, so 20240301 minus 29 days is 20240201, and minus
  // 30 is 20240131.
  EXPECT_EQ(shifted(c.vr, c.text, s), c.expect) << c.text;
}

// DA always writes yyyymmdd even when read with another format, DT always writes nine fraction
// digits and keeps any zone offset, and empty DA text stays empty. Timestamps keep their fraction
// and may go negative. Bounds clamp the shifted value; the rows with increment 0 isolate that
// clamp from the shift. Parse failures surface the parser's own message.
INSTANTIATE_TEST_SUITE_P(
    Vectors, IncrementDate,
    ::testing::Values(
        ShiftCase{VR::DA, "20240301", nullptr, -30, nullptr, nullptr, "20240131"},
        ShiftCase{VR::DA, "2024-03-01", "%Y-%m-%d", -30, nullptr, nullptr, "20240131"},
        ShiftCase{VR::DA, "20240228", nullptr, 1, nullptr, nullptr, "20240229"},
        ShiftCase{VR::DA, "", nullptr, 1, nullptr, nullptr, ""},
        ShiftCase{VR::DT, "20240101120000", nullptr, 1, nullptr, nullptr, "20240102120000.000000000"},
        ShiftCase{VR::DT, "20240101120000", nullptr, 0.5, nullptr, nullptr, "20240102000000.000000000"},
        ShiftCase{VR::DT, "20240101120000", nullptr, 1.5, nullptr, nullptr, "20240103000000.000000000"},
        ShiftCase{VR::DT, "20240101120000", nullptr, -1.5, nullptr, nullptr, "20231231000000.000000000"},
        ShiftCase{VR::DT, "20240101120000.123456", nullptr, 0, nullptr, nullptr, "20240101120000.123456000"},
        ShiftCase{VR::DT, "20240101120000-0500", nullptr, 1, nullptr, nullptr,
                  "20240102120000.000000000-0500"},
        ShiftCase{VR::DT, "20240101", "%Y%m%d", 1, nullptr, nullptr, "20240102000000.000000000"},
        // Other VRs write in the parse format.
        ShiftCase{VR::LO, "01/03/2024", "%d/%m/%Y", 1, nullptr, nullptr, "02/03/2024"},
        ShiftCase{VR::LO, "20240101", nullptr, 1, nullptr, nullptr, "20240102"},
        ShiftCase{VR::LO, "1704067200", "timestamp", 1, nullptr, nullptr, "1704153600"},
        ShiftCase{VR::LO, "1704067200.25", "timestamp", 0, nullptr, nullptr, "1704067200.25"},
        ShiftCase{VR::LO, "-86400", "timestamp", 1, nullptr, nullptr, "0"},
        ShiftCase{VR::LO, "0", "timestamp", -0.5, nullptr, nullptr, "-43200"},
        ShiftCase{VR::DA, "20240101", nullptr, 0, nullptr, "20200101", "20200101"},
        ShiftCase{VR::DA, "20000101", nullptr, 0, "20200101", nullptr, "20200101"},
        ShiftCase{VR::DA, "20100101", nullptr, 0, "20000101", "20200101", "20100101"},
        // Lower above upper: the upper bound wins, applied last.
        ShiftCase{VR::DA, "20100101", nullptr, 0, "20300101", "20200101", "20200101"},
        ShiftCase{VR::DA, "20240101", nullptr, 0, nullptr, nullptr, "20240101"},
        ShiftCase{VR::DA, "notadate", nullptr, 0, nullptr, nullptr,
                  "ERROR Unable to parse date field with format %Y%m%d: input contains invalid characters"},
        ShiftCase{VR::LO, "soon", "timestamp", 0, nullptr, nullptr,
                  "ERROR Unable to parse timestamp: invalid float literal"},
        ShiftCase{VR::LO, "1e20", "timestamp", 0, nullptr, nullptr,
                  "ERROR Invalid timestamp: 100000000000000000000"}));

// Increments far beyond the calendar, in either direction, must yield an error value rather than a
// wrapped or bogus date.
TEST(IncrementDate, OutOfRangeIsAnError) {
  DateShift s;
  for (double inc : {1e12, -1e12, 1e300, -1e300, 9.3e18}) {
    s.increment = inc;
    auto r = increment_date(VR::DA, "20240101", s);
    EXPECT_FALSE(r) << inc;
  }
  // With a zero fixed increment, only the jitter draw moves the date.
  s.increment = 0;
  s.jitter = true;
  s.jitter_range = 1e300;
  s.jitter_unit = JitterUnit::Weeks;
  // A draw this wide usually leaves the calendar; it must fail or succeed, never crash.
  for (int i = 0; i < 20; ++i) (void)increment_date(VR::DA, "20240101", s);
  // Half a week holds no whole non-zero unit to draw, so the shift fails instead of returning the
  // date unchanged.
  s.jitter_range = 0.5;
  EXPECT_FALSE(increment_date(VR::DA, "20240101", s));
}

// A range of 1 allows only one unit either way and never zero: 20240301 minus a day is 20240229 in
// this leap year. The first loop sets no unit, so days are the default.
TEST(IncrementDate, JitterRangeOneMovesOneUnit) {
  DateShift s;
  s.jitter = true;
  s.jitter_range = 1;
  for (int i = 0; i < 50; ++i) {
    const std::string out = shifted(VR::DA, "20240301", s);
    EXPECT_TRUE(out == "20240229" || out == "20240302") << out;
  }
  // The same range in hours moves the DT value by exactly one hour.
  s.jitter_unit = JitterUnit::Hours;
  for (int i = 0; i < 50; ++i) {
    const std::string out = shifted(VR::DT, "20240301120000", s);
    EXPECT_TRUE(out == "20240301110000.000000000" || out == "20240301130000.000000000") << out;
  }
}

struct BoundCase {
  const char* text;
  const char* expect;  // "%Y%m%d %z" of the bound, or the error text
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.text;
}

class ParseBound : public ::testing::TestWithParam<BoundCase> {};

// Successful bounds are written with the time and offset so both can be checked; failures compare
// the raw error text, with no "ERROR " prefix.
TEST_P(ParseBound, AbsoluteAndErrors) {
  const auto& c = GetParam();
  auto r = parse_datetime_minmax(c.text);
  std::string got = r ? *support::format(*r, "%Y%m%d%H%M%S %z") : r.error();
  EXPECT_EQ(got, c.expect);
}

// yyyymmdd reads as midnight at offset +0000. Any other text must be a sign, an amount and a known
// unit: a missing sign, a trailing newline or an unknown unit all give the same format message,
// while an amount too big for its type gives its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseBound,
    ::testing::Values(
        BoundCase{"20200101", "20200101000000 +0000"},
        BoundCase{"2020-01-01",
                  "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. Value "
                  "2020-01-01 "
                  "is unable to be parsed."},
        BoundCase{"10days",
                  "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. "
                  "Value 10days is unable to be parsed."},
        BoundCase{"+10days\n",
                  "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. "
                  "Value +10days\n is unable to be parsed."},
        BoundCase{"+10fortnights",
                  "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> "
                  "format. Value +10fortnights is unable to be parsed."},
        BoundCase{"+99999999999999999999days", "Invalid amount: number too large to fit in target type"}));

TEST(ParseBound, RelativeUnitsCountFromNow) {
  using namespace std::chrono;
  // Taken before the parse, so each relative bound should sit within the 5-second tolerance of now
  // plus its span.
  const auto now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // The test treats a default DateTime as the same zero as system_clock's epoch, so seconds_since
  // gives comparable Unix seconds.
  const DateTime epoch{};
  struct Rel {
    const char* text;
    std::int64_t seconds;
  };
  for (Rel r : {Rel{"+0days", 0}, Rel{"+2weeks", 2 * 604800}, Rel{"-3days", -3 * 86400},
                Rel{"+5hours", 5 * 3600}, Rel{"-7minutes", -420}, Rel{"+9seconds", 9}}) {
    auto b = parse_datetime_minmax(r.text);
    ASSERT_TRUE(b) << r.text;
    // Relative bounds carry offset zero, unlike the local-zone years case below.
    EXPECT_EQ(b->offset.seconds(), 0);
    const std::int64_t at = b->utc.seconds_since(epoch);
    EXPECT_NEAR(static_cast<double>(at - now_s), static_cast<double>(r.seconds), 5.0) << r.text;
  }
  // Years: calendar years, forward in the local zone, backward by the same span in UTC.
  auto plus = parse_datetime_minmax("+1years");
  // Plus and minus one year are compared below to check that backward spans the same length as
  // forward.
  auto minus = parse_datetime_minmax("-1years");
  ASSERT_TRUE(plus && minus);
  const double span = static_cast<double>(plus->utc.seconds_since(epoch) - now_s);
  // 364 to 366 days, with 5 seconds slack, allows for leap years and a zone change between now and
  // a year ahead.
  EXPECT_TRUE(span > 364.0 * 86400 - 5 && span < 366.0 * 86400 + 5) << span;
  EXPECT_NEAR(static_cast<double>(now_s - minus->utc.seconds_since(epoch)), span, 5.0);
  EXPECT_EQ(minus->offset.seconds(), 0);
  // Beyond the calendar: an error, not a crash.
  EXPECT_FALSE(parse_datetime_minmax("+9223372036854775807years"));
  // Counts that overflow seconds or the calendar must fail for seconds and weeks as well as years.
  EXPECT_FALSE(parse_datetime_minmax("-9223372036854775807seconds"));
  EXPECT_FALSE(parse_datetime_minmax("+9223372036854775807weeks"));
}

// --- patient age -----------------------------------------------------------------------------------

codec::Element text_element(Tag t, VR vr, std::string text) {
  // Builds a single-valued string element with the given tag and VR.
  codec::Element e;
  e.tag = t;
  e.vr = vr;
  e.value = codec::Strings{{std::move(text)}};
  return e;
}

struct AgeCase {
  const char* birth;
  const char* study;   // nullptr: absent
  const char* series;  // nullptr: absent
  // nullopt lets the function choose the unit itself; the table shows how.
  std::optional<AgeUnit> unit;
  const char* expect;  // nullptr: PatientAge left unchanged
};

void PrintTo(const AgeCase& c, std::ostream* os) {
  *os << c.birth << " " << (c.study ? c.study : "-");
}

class PatientAge : public ::testing::TestWithParam<AgeCase> {};

// Seeds DICOM PatientBirthDate (0010,0030), optionally StudyDate (0008,0020) and SeriesDate
// (0008,0021), and a PatientAge (0010,1010) holding "OLD", so an age left untouched shows up as
// "OLD".
TEST_P(PatientAge, Table) {
  const auto& c = GetParam();
  codec::DataSet ds;
  ds.put(text_element(Tag(0x0010, 0x0030), VR::DA, c.birth));
  if (c.study) ds.put(text_element(Tag(0x0008, 0x0020), VR::DA, c.study));
  if (c.series) ds.put(text_element(Tag(0x0008, 0x0021), VR::DA, c.series));
  ds.put(text_element(Tag(0x0010, 0x1010), VR::AS, "OLD"));
  set_patient_age_from_birth_date(ds, c.unit);
  auto v = get_dcm_value(ds, 0x0010, 0x1010);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->display(), c.expect ? c.expect : "OLD") << c.birth << " " << (c.study ? c.study : "-");
  // Rewriting the age must keep the AS VR.
  EXPECT_EQ(ds.get(Tag(0x0010, 0x1010))->vr, VR::AS);
}

// Automatic unit: days up to 999D (20210801 to 20240426), then months at 1000 days (032M), then
// years once months pass 999. A requested unit that overflows falls back the same way: Days over
// 999 gives 528M, and 1488 months gives 124Y. Months are the calendar-month difference ignoring
// the day (Jan 15 to Mar 1 is 002M), while years count full birthdays (043Y on 20240614, 044Y on
// 20240615; a Feb 29 birthday turns one on Mar 1). A study date before birth gives a negative day
// count. The series date is used only when the study date is absent; an unparsable study date, no
// date at all, or a birth date not in yyyymmdd leaves the age alone.
INSTANTIATE_TEST_SUITE_P(Vectors, PatientAge,
                         ::testing::Values(AgeCase{"20230115", "20230301", nullptr, std::nullopt, "045D"},
                                           AgeCase{"20230115", "20230301", nullptr, AgeUnit::Days, "045D"},
                                           AgeCase{"20230115", "20230301", nullptr, AgeUnit::Months, "002M"},
                                           AgeCase{"20230115", "20230301", nullptr, AgeUnit::Years, "000Y"},
                                           AgeCase{"19800615", "20240614", nullptr, AgeUnit::Months, "528M"},
                                           AgeCase{"19800615", "20240614", nullptr, AgeUnit::Days, "528M"},
                                           AgeCase{"19800615", "20240614", nullptr, std::nullopt, "528M"},
                                           AgeCase{"19800615", "20240614", nullptr, AgeUnit::Years, "043Y"},
                                           AgeCase{"19800615", "20240615", nullptr, AgeUnit::Years, "044Y"},
                                           AgeCase{"20200229", "20210228", nullptr, AgeUnit::Years, "000Y"},
                                           AgeCase{"20200229", "20210301", nullptr, AgeUnit::Years, "001Y"},
                                           AgeCase{"20210815", "20240301", nullptr, std::nullopt, "929D"},
                                           AgeCase{"20210801", "20240426", nullptr, std::nullopt, "999D"},
                                           AgeCase{"20210801", "20240427", nullptr, std::nullopt, "032M"},
                                           AgeCase{"19000101", "20240101", nullptr, AgeUnit::Months, "124Y"},
                                           AgeCase{"18000101", "20240101", nullptr, std::nullopt, "224Y"},
                                           AgeCase{"20240110", "20240105", nullptr, std::nullopt, "-05D"},
                                           AgeCase{"20240110", "19240105", nullptr, std::nullopt, "-36530D"},
                                           AgeCase{"20230115", nullptr, "20230301", std::nullopt, "045D"},
                                           AgeCase{"20230115", "garbage", "20230301", std::nullopt, nullptr},
                                           AgeCase{"20230115", nullptr, nullptr, std::nullopt, nullptr},
                                           AgeCase{"2023-01-15", "20230301", nullptr, std::nullopt,
                                                   nullptr}));

// Without a birth date, or with one held as a sequence, no PatientAge element is created.
TEST(PatientAgeEdge, MissingBirthDateOrSequenceLeavesDataSetAlone) {
  codec::DataSet ds;
  ds.put(text_element(Tag(0x0008, 0x0020), VR::DA, "20230301"));
  set_patient_age_from_birth_date(ds, std::nullopt);
  EXPECT_EQ(ds.get(Tag(0x0010, 0x1010)), nullptr);
  codec::Element seq;
  seq.tag = Tag(0x0010, 0x0030);
  seq.vr = VR::SQ;
  seq.value = codec::Sequence{};
  ds.put(std::move(seq));
  set_patient_age_from_birth_date(ds, AgeUnit::Years);
  EXPECT_EQ(ds.get(Tag(0x0010, 0x1010)), nullptr);
}

}  // namespace
}  // namespace morva::dcm::deid
