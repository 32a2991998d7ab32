/*
 * Tests get_morva_meta, which reads header fields through a field-access interface and derives
 * subject, session and acquisition keys. Also covered are the parsers it relies on: DICOM
 * date-times, level timestamps, person names, and HeaderFields' conversion of values to JSON. A
 * parametrised table states exact outputs, and further tests fix the key order and compare the UID
 * rule with a regex on random texts. A recording wrapper checks the keyword list, and the last
 * test passes the mapping through morva_meta_record.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dcm/meta.h"
#include "support/regex.h"
#include "support/text.h"

namespace morva::dcm {
namespace {

using Expected = std::map<std::string, std::string>;

DicomValue S(std::string s) {
  return DicomValue::str(std::move(s));
}

// Collects entries into a map and fails on any repeated key, so each case can state its whole
// expected output.
Expected meta_of(const HeaderMap& h) {
  Expected out;
  for (const auto& e : get_morva_meta(HeaderFields(h))) {
    bool fresh = out.emplace(std::string(e.key), e.value).second;
    EXPECT_TRUE(fresh) << "key twice: " << e.key;
  }
  return out;
}

// Each case gives a test name, a header, and the complete map the mapping must produce, with no
// extra keys allowed.
struct MetaCase {
  const char* name;
  HeaderMap header;
  Expected expect;
};

class GetMorvaMeta : public ::testing::TestWithParam<MetaCase> {};

// Name rules in the table: "Doe^Jane" and "Jane Doe" give the same names, a list uses its first
// string, and a non-text name is ignored. A blank StudyDescription falls back to the UID, but a
// blank SeriesDescription still beats ProtocolName. An integer or text SeriesNumber is prefixed as
// "3 - ", while a float one is dropped.
TEST_P(GetMorvaMeta, DerivesExactly) {
  EXPECT_EQ(meta_of(GetParam().header), GetParam().expect);
}

// Ages count a year as 365.25 days, a month as 30 and a week as 7, so "042Y" is 42 × 365.25 ×
// 86400 = 1325419200 and "006M" is 180 × 86400 = 15552000. A product beyond int64 saturates, but a
// number too long to parse gives no age and blocks the birth-date fallback. Birth one day before
// acquisition gives 86400; birth after it gives no age. Weights: "72.50" becomes "72.5", while a
// list, infinity or a leading space give none. Operators become "given family", blanks are
// dropped, and the names are joined by ", ".
INSTANTIATE_TEST_SUITE_P(
    Headers, GetMorvaMeta,
    ::testing::Values(
        MetaCase{"empty", {}, {}},
        MetaCase{"caret_name",
                 {{"PatientName", S("Doe^Jane")}},
                 {{"subject.firstname", "Jane"}, {"subject.lastname", "Doe"}}},
        MetaCase{"space_name",
                 {{"PatientName", S("Jane Doe")}},
                 {{"subject.firstname", "Jane"}, {"subject.lastname", "Doe"}}},
        MetaCase{"single_word", {{"PatientName", S("Doe")}}, {{"subject.lastname", "Doe"}}},
        MetaCase{"empty_family", {{"PatientName", S("^Jane")}}, {{"subject.firstname", "Jane"}}},
        MetaCase{"trailing_space",
                 {{"PatientName", S("Jane ")}},
                 {{"subject.firstname", "Jane"}, {"subject.lastname", ""}}},
        MetaCase{"name_list_first_string",
                 {{"PatientName", DicomValue::str_list({"A^B", "C^D"})}},
                 {{"subject.firstname", "B"}, {"subject.lastname", "A"}}},
        MetaCase{"name_not_text", {{"PatientName", DicomValue::integer(5)}}, {}},
        MetaCase{"subject_fields",
                 {{"PatientID", S(" P-1 ")}, {"PatientSex", S("X")}},
                 {{"subject.label", " P-1 "}, {"subject.sex", "X"}}},
        MetaCase{"blank_study_description",
                 {{"StudyDescription", S("   ")}, {"StudyInstanceUID", S("1.2.3")}},
                 {{"session.uid", "1.2.3"}, {"session.label", "1.2.3"}}},
        MetaCase{"study_description_untrimmed",
                 {{"StudyDescription", S(" Brain ")}, {"StudyInstanceUID", S("1.2.3")}},
                 {{"session.uid", "1.2.3"}, {"session.label", " Brain "}}},
        MetaCase{"blank_series_description_used",
                 {{"SeriesDescription", S("  ")}, {"ProtocolName", S("P")}, {"SeriesInstanceUID", S("1.9")}},
                 {{"acquisition.uid", "1.9"}, {"acquisition.label", "  "}}},
        MetaCase{"protocol_name",
                 {{"ProtocolName", S("P")}, {"SeriesNumber", S(" 3")}},
                 {{"acquisition.label", "P"}}},
        MetaCase{"series_number_int",
                 {{"SeriesDescription", S("T1 MPRAGE")}, {"SeriesNumber", DicomValue::integer(3)}},
                 {{"acquisition.label", "3 - T1 MPRAGE"}}},
        MetaCase{"series_number_text",
                 {{"SeriesDescription", S("D")}, {"SeriesNumber", S("-12")}},
                 {{"acquisition.label", "-12 - D"}}},
        MetaCase{"series_number_float",
                 {{"SeriesDescription", S("D")}, {"SeriesNumber", DicomValue::floating(3)}},
                 {{"acquisition.label", "D"}}},
        MetaCase{"study_date_time",
                 {{"StudyDate", S("20240102")}, {"StudyTime", S("030405")}},
                 {{"session.label", "2024-01-02T03-04-05"},
                  {"session.timestamp", "2024-01-02T03:04:05+00:00"},
                  {"acquisition.label", "2024-01-02T03-04-05"},
                  {"acquisition.timestamp", "2024-01-02T03:04:05+00:00"}}},
        MetaCase{"timezone_without_sign",
                 {{"StudyDate", S("20240102")},
                  {"StudyTime", S("030405.25")},
                  {"TimezoneOffsetFromUTC", S("0100")}},
                 {{"session.label", "2024-01-02T03-04-05"},
                  {"session.timestamp", "2024-01-02T03:04:05.250+01:00"},
                  {"acquisition.label", "2024-01-02T03-04-05"},
                  {"acquisition.timestamp", "2024-01-02T03:04:05.250+01:00"}}},
        MetaCase{"offset_in_text_wins",
                 {{"AcquisitionDateTime", S("20240102030405-0500")}, {"TimezoneOffsetFromUTC", S("+0100")}},
                 {{"session.label", "2024-01-02T03-04-05"},
                  {"session.timestamp", "2024-01-02T03:04:05-05:00"},
                  {"acquisition.label", "2024-01-02T03-04-05"},
                  {"acquisition.timestamp", "2024-01-02T03:04:05-05:00"}}},
        MetaCase{"search_orders_differ",
                 {{"StudyDate", S("20240101")},
                  {"SeriesDate", S("20240102")},
                  {"SeriesTime", S("1200")},
                  {"AcquisitionDate", S("20240103")}},
                 {{"session.label", "2024-01-01T00-00-00"},
                  {"session.timestamp", "2024-01-01T00:00:00+00:00"},
                  {"acquisition.label", "2024-01-03T00-00-00"},
                  {"acquisition.timestamp", "2024-01-03T00:00:00+00:00"}}},
        MetaCase{"time_without_date_ignored", {{"StudyTime", S("120000")}}, {}},
        MetaCase{"uid_timestamp",
                 {{"StudyInstanceUID", S("1.2.840.20240102030405.1")}},
                 {{"session.uid", "1.2.840.20240102030405.1"},
                  {"session.label", "2024-01-02T03-04-05"},
                  {"session.timestamp", "2024-01-02T03:04:05+00:00"},
                  {"acquisition.label", "2024-01-02T03-04-05"},
                  {"acquisition.timestamp", "2024-01-02T03:04:05+00:00"}}},
        MetaCase{"uid_timestamp_later_component",
                 {{"SeriesInstanceUID", S("1.3.20200101000000.5.19991231235959123")}},
                 {{"session.label", "1999-12-31T23-59-59"},
                  {"session.timestamp", "1999-12-31T23:59:59+00:00"},
                  {"acquisition.uid", "1.3.20200101000000.5.19991231235959123"},
                  {"acquisition.label", "1999-12-31T23-59-59"},
                  {"acquisition.timestamp", "1999-12-31T23:59:59+00:00"}}},
        MetaCase{"uid_first_component_never",
                 {{"StudyInstanceUID", S("20240102030405.1")}},
                 {{"session.uid", "20240102030405.1"}, {"session.label", "20240102030405.1"}}},
        MetaCase{"age_years", {{"PatientAge", S("042Y")}}, {{"session.age", "1325419200"}}},
        MetaCase{"age_no_letter", {{"PatientAge", S("42")}}, {{"session.age", "1325419200"}}},
        MetaCase{"age_months", {{"PatientAge", S("006M")}}, {{"session.age", "15552000"}}},
        MetaCase{"age_weeks_lower", {{"PatientAge", S("002w")}}, {{"session.age", "1209600"}}},
        MetaCase{"age_days", {{"PatientAge", S("010D")}}, {{"session.age", "864000"}}},
        MetaCase{"age_saturates",
                 {{"PatientAge", S("999999999999999999Y")}},
                 {{"session.age", "9223372036854775807"}}},
        MetaCase{"age_overflow_no_fallback",
                 {{"PatientAge", S("99999999999999999999Y")},
                  {"PatientBirthDate", S("20240101")},
                  {"AcquisitionDateTime", S("20240102")}},
                 {{"session.label", "2024-01-02T00-00-00"},
                  {"session.timestamp", "2024-01-02T00:00:00+00:00"},
                  {"acquisition.label", "2024-01-02T00-00-00"},
                  {"acquisition.timestamp", "2024-01-02T00:00:00+00:00"}}},
        MetaCase{"age_from_birth_date",
                 {{"PatientBirthDate", S("20240101")},
                  {"AcquisitionDate", S("20240102")},
                  {"AcquisitionTime", S("000000")}},
                 {{"session.age", "86400"},
                  {"session.label", "2024-01-02T00-00-00"},
                  {"session.timestamp", "2024-01-02T00:00:00+00:00"},
                  {"acquisition.label", "2024-01-02T00-00-00"},
                  {"acquisition.timestamp", "2024-01-02T00:00:00+00:00"}}},
        MetaCase{"age_letters_only_falls_back",
                 {{"PatientAge", S("Y")}, {"PatientBirthDate", S("20231231")}, {"StudyDate", S("20240101")}},
                 {{"session.age", "86400"},
                  {"session.label", "2024-01-01T00-00-00"},
                  {"session.timestamp", "2024-01-01T00:00:00+00:00"},
                  {"acquisition.label", "2024-01-01T00-00-00"},
                  {"acquisition.timestamp", "2024-01-01T00:00:00+00:00"}}},
        MetaCase{"born_after_acquisition",
                 {{"PatientBirthDate", S("20240103")}, {"AcquisitionDate", S("20240102")}},
                 {{"session.label", "2024-01-02T00-00-00"},
                  {"session.timestamp", "2024-01-02T00:00:00+00:00"},
                  {"acquisition.label", "2024-01-02T00-00-00"},
                  {"acquisition.timestamp", "2024-01-02T00:00:00+00:00"}}},
        MetaCase{"weight_whole_float",
                 {{"PatientWeight", DicomValue::floating(70.0)}},
                 {{"session.weight", "70"}}},
        MetaCase{"weight_text", {{"PatientWeight", S("72.50")}}, {{"session.weight", "72.5"}}},
        MetaCase{"weight_int", {{"PatientWeight", DicomValue::integer(80)}}, {{"session.weight", "80"}}},
        MetaCase{"weight_list", {{"PatientWeight", DicomValue::float_list({70, 71})}}, {}},
        MetaCase{"weight_nonfinite_float", {{"PatientWeight", DicomValue::floating(INFINITY)}}, {}},
        MetaCase{"weight_text_nan", {{"PatientWeight", S("nan")}}, {{"session.weight", "NaN"}}},
        MetaCase{"weight_spaces", {{"PatientWeight", S(" 70")}}, {}},
        MetaCase{"operators",
                 {{"OperatorsName", DicomValue::str_list({"Smith^John", "Doe^Jane^M", "^", "Solo"})}},
                 {{"session.operator", "John Smith, Jane Doe, Solo"}}},
        MetaCase{"operator_single", {{"OperatorsName", S("Smith^")}}, {{"session.operator", "Smith"}}},
        MetaCase{"operators_none_left", {{"OperatorsName", S("^")}}, {}},
        MetaCase{"unsupported_values",
                 {{"PatientID", DicomValue::unsupported("x")},
                  {"StudyDate", DicomValue::none()},
                  {"SeriesDescription", DicomValue::int_list({1})}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys come out subject first, then session, then acquisition, whatever the order of tags in the
// header.
TEST(GetMorvaMeta, KeysComeInDerivationOrder) {
  HeaderMap h = {{"PatientID", S("P")},         {"PatientName", S("A^B")},    {"PatientSex", S("F")},
                 {"StudyInstanceUID", S("1")},  {"StudyDescription", S("S")}, {"PatientAge", S("1D")},
                 {"PatientWeight", S("1")},     {"OperatorsName", S("O")},    {"StudyDate", S("20240101")},
                 {"SeriesInstanceUID", S("2")}, {"SeriesDescription", S("D")}};
  std::vector<std::string_view> keys;
  for (const auto& e : get_morva_meta(HeaderFields(h))) keys.push_back(e.key);
  std::vector<std::string_view> want = {
      "subject.label",   "subject.firstname", "subject.lastname",     "subject.sex",      "session.uid",
      "session.label",   "session.age",       "session.weight",       "session.operator", "session.timestamp",
      "acquisition.uid", "acquisition.label", "acquisition.timestamp"};
  EXPECT_EQ(keys, want);
}

struct DtCase {
  const char* text;
  const char* rfc3339;  // "" when no timestamp
};

class ParseDicomDatetime : public ::testing::TestWithParam<DtCase> {};

TEST_P(ParseDicomDatetime, Parses) {
  auto t = parse_dicom_datetime(GetParam().text);
  EXPECT_EQ(t ? support::to_rfc3339(*t) : "", GetParam().rfc3339) << GetParam().text;
}

// Offset minutes are not range-checked: +0099 adds 99 minutes, shown as +01:39. A date alone means
// midnight, and minutes without seconds give zero seconds. A bad day, dashes or a space give no
// timestamp.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDicomDatetime,
    ::testing::Values(DtCase{"20240102030405", "2024-01-02T03:04:05+00:00"},
                      DtCase{"20240102030405.123456", "2024-01-02T03:04:05.123456+00:00"},
                      DtCase{"202401020304", "2024-01-02T03:04:00+00:00"},
                      DtCase{"20240102", "2024-01-02T00:00:00+00:00"},
                      DtCase{"2024010203", ""},  // hours without minutes
                      DtCase{"20240102030405+0130", "2024-01-02T03:04:05+01:30"},
                      DtCase{"20240102030405-1100", "2024-01-02T03:04:05-11:00"},
                      DtCase{"20240102+0100", "2024-01-02T00:00:00+01:00"},
                      DtCase{"20240102030405+2400", "2024-01-02T03:04:05+00:00"},  // a day: UTC
                      DtCase{"20240102030405+0a00", "2024-01-02T03:04:05+00:00"},  // not a number: UTC
                      DtCase{"20240102030405+0099", "2024-01-02T03:04:05+01:39"}, DtCase{"+0100", ""},
                      DtCase{"1+0100", ""}, DtCase{"", ""}, DtCase{"2024-01-02", ""}, DtCase{"20240132", ""},
                      DtCase{"20240102 030405", ""}));

// Each level reads its own tags first. Acquisition takes AcquisitionDateTime over AcquisitionDate,
// Series takes SeriesDate, and Study, having no date, uses its UID. Level names are
// case-sensitive, and "Patient" has no rule.
TEST(GetTimestamp, Levels) {
  HeaderMap h = {{"AcquisitionDateTime", S("20240105010203")},
                 {"AcquisitionDate", S("20240106")},
                 {"SeriesDate", S("20240104")},
                 {"StudyInstanceUID", S("1.2.20240103000000")}};
  HeaderFields f(h);
  EXPECT_EQ(support::to_rfc3339(*get_timestamp(f, "Acquisition")), "2024-01-05T01:02:03+00:00");
  EXPECT_EQ(support::to_rfc3339(*get_timestamp(f, "Series")), "2024-01-04T00:00:00+00:00");
  EXPECT_EQ(support::to_rfc3339(*get_timestamp(f, "Study")), "2024-01-03T00:00:00+00:00");
  EXPECT_FALSE(get_timestamp(f, "Patient"));
  EXPECT_FALSE(get_timestamp(f, "study"));
  // An empty acquisition date-time falls through to the date.
  HeaderMap g = {{"AcquisitionDateTime", S("")}, {"AcquisitionDate", S("20240106")}};
  EXPECT_EQ(support::to_rfc3339(*get_timestamp(HeaderFields(g), "Acquisition")), "2024-01-06T00:00:00+00:00");
  // The UID rule is for study and series only.
  HeaderMap u = {{"AcquisitionInstanceUID", S("1.2.20240103000000")}};
  EXPECT_FALSE(get_timestamp(HeaderFields(u), "Acquisition"));
}

// The study timestamp taken from a UID agrees with a plain search of the UID pattern, whatever the
// text (the mapping skips the search for texts that cannot match).
TEST(GetTimestamp, UidRuleAgreesWithPattern) {
  // At least one leading component, then a dot and a component starting with 19 or 20 followed by
  // at least twelve more digits, captured as the timestamp.
  auto re = support::Regex::compile(R"(\d+(\.\d+)*\.(?P<timestamp>(19|20)\d{12,})(\.\d+)*)");
  ASSERT_TRUE(re);
  const int group = re->group_index("timestamp");
  const std::string alphabet[] = {"0", "1", "2", "9", ".", "x", "\xD9\xA3"};  // with an Arabic-Indic three
  // A 64-bit linear congruential step with a fixed seed; shifting out the low 33 bits keeps the
  // high bits.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  int matched = 0;
  int with_timestamp = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string uid;
    std::size_t len = next() % 40;
    for (std::size_t i = 0; i < len; ++i) {
      // Long digit runs after a dot are what the rule looks for: make them likely.
      // 13 digits of a valid timestamp: one more digit makes a component the rule takes.
      if (next() % 8 == 0) uid += next() % 2 ? ".1999123123595" : ".2024010203040";
      // Mostly the first five symbols, digits and the dot, are drawn. One time in sixteen all
      // seven are, bringing in the letter and the multi-byte digit.
      uid += alphabet[next() % (next() % 16 == 0 ? 7 : 5)];
    }
    std::optional<support::OffsetDateTime> want;
    if (auto m = re->find(uid)) {
      ++matched;
      // The expectation is the first 14 characters of the capture parsed as a date-time. A match
      // whose digits are no valid date gives no timestamp.
      want = parse_dicom_datetime(std::string(support::first_chars(m->group(uid, group), 14)));
    }
    with_timestamp += want.has_value();
    HeaderMap h = {{"StudyInstanceUID", S(uid)}};
    EXPECT_EQ(get_timestamp(HeaderFields(h), "Study"), want) << uid;
  }
  // The lower bounds make sure the random texts reach both the matching path and the timestamp
  // path often enough for the comparison to mean something.
  EXPECT_GT(matched, 1000);
  EXPECT_GT(with_timestamp, 500);
}

// The caret form is family then given name, with later parts dropped and each part trimmed.
// Without a caret the last word is the family name and the rest, like "Mary Ann", the given name.
// An empty caret part means no value: "Doe^" has no given name, and "^^" has neither.
TEST(ParsePersonName, Forms) {
  using P = PersonName;
  EXPECT_EQ(parse_person_name("Doe^Jane^Q^Dr"), (P{"Jane", "Doe"}));
  EXPECT_EQ(parse_person_name(" Doe ^ Jane "), (P{"Jane", "Doe"}));
  EXPECT_EQ(parse_person_name("Doe^"), (P{std::nullopt, "Doe"}));
  EXPECT_EQ(parse_person_name("Doe"), (P{std::nullopt, "Doe"}));
  EXPECT_EQ(parse_person_name("Mary Ann  Smith"), (P{"Mary Ann", "Smith"}));
  EXPECT_EQ(parse_person_name(" "), (P{"", ""}));
  EXPECT_EQ(parse_person_name(""), (P{std::nullopt, ""}));
  EXPECT_EQ(parse_person_name("^^"), (P{std::nullopt, std::nullopt}));
}

// Integers and finite floats become JSON numbers. A one-string list unwraps to its string, and a
// longer list becomes an array. NaN, an empty list, number lists, none, unsupported values and
// missing tags all read as absent.
TEST(HeaderFields, ConvertsKinds) {
  HeaderMap h = {{"i", DicomValue::integer(-3)},           {"f", DicomValue::floating(1.5)},
                 {"nan", DicomValue::floating(NAN)},       {"s", S("x")},
                 {"l0", DicomValue::str_list({})},         {"l1", DicomValue::str_list({"a"})},
                 {"l2", DicomValue::str_list({"a", "b"})}, {"il", DicomValue::int_list({1})},
                 {"fl", DicomValue::float_list({1})},      {"n", DicomValue::none()},
                 {"u", DicomValue::unsupported("why")}};
  HeaderFields f(h);
  auto text = [&](const char* k) {
    auto v = f.get_field(k);
    return v ? v->dump() : "<none>";
  };
  EXPECT_EQ(text("i"), "-3");
  EXPECT_EQ(text("f"), "1.5");
  EXPECT_EQ(text("nan"), "<none>");
  EXPECT_EQ(text("s"), "\"x\"");
  EXPECT_EQ(text("l0"), "<none>");
  EXPECT_EQ(text("l1"), "\"a\"");
  EXPECT_EQ(text("l2"), "[\"a\",\"b\"]");
  for (const char* k : {"il", "fl", "n", "u", "missing"}) EXPECT_EQ(text(k), "<none>") << k;
}

// Records every name asked for, so that the list of keywords the mapping reads can be checked.
class RecordingFields final : public rules::FieldAccess {
 public:
  explicit RecordingFields(const HeaderMap& h) : inner_(h) {}
  std::optional<rules::Json> get_field(std::string_view name) const override {
    asked.emplace(name);
    return inner_.get_field(name);
  }
  mutable std::set<std::string> asked;

 private:
  HeaderFields inner_;
};

TEST(MorvaMetaKeywords, CoverEveryNameRead) {
  std::set<std::string> listed(std::begin(MORVA_META_KEYWORDS), std::end(MORVA_META_KEYWORDS));
  std::set<std::string> seen;
  // An empty header takes every fallback; a full one every first choice.
  HeaderMap full;
  for (auto k : MORVA_META_KEYWORDS) full.emplace_back(std::string(k), S("1"));
  // Names read over the three headers must equal MORVA_META_KEYWORDS exactly, so the list neither
  // misses a keyword that is read nor names one that never is.
  for (const HeaderMap& h :
       {HeaderMap{}, full, HeaderMap{{"PatientAge", S("x")}, {"AcquisitionDate", S("x")}}}) {
    RecordingFields f(h);
    get_morva_meta(f);
    seen.insert(f.asked.begin(), f.asked.end());
  }
  EXPECT_EQ(seen, listed);
}

// What the Context's metadata operation returns: the base mapping through the record.
TEST(MorvaMetaRecord, NormalisesBaseMapping) {
  HeaderMap h = {{"StudyDate", S("20240102")},
                 {"StudyTime", S("030405")},
                 {"TimezoneOffsetFromUTC", S("+0200")},
                 {"PatientSex", S("F")},
                 {"PatientWeight", S("70")},
                 {"PatientAge", S("001D")},
                 {"SeriesDescription", S("a/b*c.")},
                 {"PatientID", S("...")}};
  // Sex "F" becomes "female", and weight "70" becomes "70.0". Study time 03:04:05 at +02:00
  // becomes 01:04:05.000Z with timezone "UTC", while session.label keeps the local time. "a/b*c."
  // becomes "a_bstarc", and a PatientID of only dots is dropped.
  auto out = morva_meta_record(get_morva_meta(HeaderFields(h))).to_string_map();
  Expected want = {{"subject.sex", "female"},
                   {"session.label", "2024-01-02T03-04-05"},
                   {"session.age", "86400"},
                   {"session.weight", "70.0"},
                   {"session.timestamp", "2024-01-02T01:04:05.000Z"},
                   {"session.timezone", "UTC"},
                   {"acquisition.label", "a_bstarc"},
                   {"acquisition.timestamp", "2024-01-02T01:04:05.000Z"},
                   {"acquisition.timezone", "UTC"}};
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace morva::dcm
