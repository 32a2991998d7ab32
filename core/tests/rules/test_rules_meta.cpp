#include <gtest/gtest.h>

#include <string>

#include "rules/field.h"
#include "rules/meta.h"
#include "support/number_text.h"
#include "support/text.h"

namespace morva::rules {
namespace {

// The stored value as JSON text, or "<none>".
std::string load(std::string_view key, const Json& value) {
  auto r = load_field_value(key, value);
  return r ? r->dump() : "<none>";
}

struct LoadCase {
  std::string key;
  Json value;
  std::string expect;  // compact JSON of the stored value, or "<none>"
};

class LoadFieldValue : public ::testing::TestWithParam<LoadCase> {};

// On failure, the key and the input's JSON text are printed, so the failing row can be told apart
// from the others.
TEST_P(LoadFieldValue, Normalises) {
  const auto& c = GetParam();
  EXPECT_EQ(load(c.key, c.value), c.expect) << c.key << " = " << c.value.dump();
}

// 200 bytes is longer than the 128-byte acquisition label cap and the 64-byte session label cap,
// but shorter than the 255-byte file name cap. So the same input is cut in two rows and kept whole
// in the third.
const std::string A200(200, 'a');

// `s` in double quotes, as compact JSON writes a plain string.
std::string quoted(const std::string& s) {
  // No escaping is done, so this only matches compact JSON for strings without quotes, backslashes
  // or control characters, which holds for every row that uses it.
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('"');
  q.append(s);
  q.push_back('"');
  return q;
}

// Group ids are lowercased, must be 2 to 64 characters long, and are rejected when they start with
// '-' or end in a newline. Object ids must be exactly 24 hex digits and are lowercased, while
// file._id is not checked. Weights become doubles, so 70 is written "70.0". UINT64_MAX is accepted
// as a weight but rejected as an integer. "99999999999999999999" is rejected because it does not
// fit an int64. Tag text is split on commas, trimmed, and empty items are dropped, so "," gives
// [].
INSTANTIATE_TEST_SUITE_P(
    Rules, LoadFieldValue,
    ::testing::Values(
        // Null and the empty string never store, whatever the key.
        LoadCase{"@scratch", nullptr, "<none>"}, LoadCase{"@scratch", "", "<none>"},
        LoadCase{"anything", "", "<none>"}, LoadCase{"subject.info.x", nullptr, "<none>"},
        // 1: scratch keys keep any value.
        LoadCase{"@x", Json::array({1, 2}), "[1,2]"}, LoadCase{"@x.label", "a/b", "\"a/b\""},
        // 2: group id.
        LoadCase{"group._id", "My-Group_1", "\"my-group_1\""}, LoadCase{"group._id", "a", "<none>"},
        LoadCase{"group._id", "-ab", "<none>"}, LoadCase{"group._id", "ab\n", "<none>"},
        LoadCase{"group._id", std::string(64, 'a'), quoted(std::string(64, 'a'))},
        LoadCase{"group._id", std::string(65, 'a'), "<none>"}, LoadCase{"group._id", 5, "<none>"},
        LoadCase{"group._id", "\xE2\x84\xAAit", "\"kit\""},  // Kelvin sign lowercases to k
        // 3: object ids.
        LoadCase{"subject._id", "0123456789ABCDEF01234567", "\"0123456789abcdef01234567\""},
        LoadCase{"project._id", "0123456789abcdef0123456", "<none>"},
        LoadCase{"session._id", "0123456789abcdef012345678", "<none>"},
        LoadCase{"acquisition._id", "0123456789abcdef0123456g", "<none>"},
        LoadCase{"file._id", "whatever", "\"whatever\""},
        // 4-6: labels.
        LoadCase{"acquisition.label", A200, quoted(std::string(128, 'a'))},
        LoadCase{"session.label", A200, quoted(std::string(64, 'a'))},
        LoadCase{"file.name", A200, quoted(A200)},
        LoadCase{"file.name", std::string(300, 'b'), quoted(std::string(255, 'b'))},
        LoadCase{"subject.label", "...", "<none>"}, LoadCase{"subject.label", 12, "<none>"},
        LoadCase{"x.info.label", "a/b", "\"a_b\""},  // a label before an info key
        // 7: info keys.
        LoadCase{"subject.info.x", "{\"a\": [1, 2.5]}", "{\"a\":[1,2.5]}"},
        LoadCase{"subject.info", "12", "12"}, LoadCase{"subject.info.x", "not json", "\"not json\""},
        LoadCase{"subject.info.x", Json::array({"a"}), "[\"a\"]"}, LoadCase{"x.info.tags", "a,b", "\"a,b\""},
        LoadCase{"subject.info.x", std::string(600, '[') + std::string(600, ']'),
                 quoted(std::string(600, '[') + std::string(600, ']'))},
        // 8: sex.
        LoadCase{"subject.sex", "M", "\"male\""}, LoadCase{"subject.sex", "Female", "\"female\""},
        LoadCase{"subject.sex", "o", "\"other\""}, LoadCase{"subject.sex", "UnKnOwN", "\"unknown\""},
        LoadCase{"subject.sex", "u", "<none>"}, LoadCase{"subject.sex", " m", "<none>"},
        LoadCase{"subject.sex", 1, "<none>"},
        // 9: subject type.
        LoadCase{"subject.type", "Phantom", "\"phantom\""}, LoadCase{"subject.type", "robot", "<none>"},
        // 10: weight.
        LoadCase{"session.weight", 70, "70.0"}, LoadCase{"session.weight", 70.5, "70.5"},
        LoadCase{"session.weight", "72.25", "72.25"}, LoadCase{"session.weight", "1e2", "100.0"},
        LoadCase{"session.weight", "NaN", "<none>"}, LoadCase{"session.weight", "inf", "<none>"},
        LoadCase{"session.weight", " 70", "<none>"}, LoadCase{"session.weight", true, "<none>"},
        LoadCase{"session.weight", UINT64_MAX, "1.8446744073709552e+19"},
        // 11: integers.
        LoadCase{"session.age", "123", "123"}, LoadCase{"session.age", "+5", "5"},
        LoadCase{"acquisition.age", "-5", "-5"}, LoadCase{"session.age", "1.5", "<none>"},
        LoadCase{"session.age", " 5", "<none>"}, LoadCase{"file.size", 12.0, "<none>"},
        LoadCase{"file.size", UINT64_MAX, "<none>"}, LoadCase{"file.zip_member_count", 3, "3"},
        LoadCase{"session.age", "99999999999999999999", "<none>"},
        // 12: timestamps.
        LoadCase{"session.timestamp", "2024-01-02 03:04:05", "\"2024-01-02T03:04:05.000Z\""},
        LoadCase{"acquisition.timestamp", "2024-01-02T03:04:05.123456+02:00", "\"2024-01-02T01:04:05.123Z\""},
        LoadCase{"session.timestamp", "20240102", "\"2024-01-02T00:00:00.000Z\""},
        LoadCase{"session.timestamp", "garbage", "<none>"}, LoadCase{"session.timestamp", 5, "<none>"},
        // 13: tag lists.
        LoadCase{"file.tags", " a , b,,c ,", "[\"a\",\"b\",\"c\"]"}, LoadCase{"file.tags", ",", "[]"},
        LoadCase{"file.classification.Intent", "x", "[\"x\"]"},
        LoadCase{"file.tags", Json::array({1, "a"}), "[1,\"a\"]"}, LoadCase{"file.tags", 5, "<none>"},
        // 14: file reference.
        LoadCase{"file.reference", "YES", "true"}, LoadCase{"file.reference", "0", "false"},
        LoadCase{"file.reference", "maybe", "<none>"}, LoadCase{"file.reference", 2, "true"},
        LoadCase{"file.reference", 0, "false"}, LoadCase{"file.reference", 1.0, "<none>"},
        LoadCase{"file.reference", false, "false"},
        // 15: anything else unchanged.
        LoadCase{"session.operator", "a/b", "\"a/b\""}, LoadCase{"", 5, "5"}));

// The expected outputs show the rules. "*" becomes "star", "/" and control characters become "_",
// and trailing dots are dropped while a leading dot stays. For the last row, 254 x's plus "star"
// is 258 bytes, which is cut to 255, leaving a lone "s".
TEST(SanitizeLabel, CleansAndCuts) {
  EXPECT_EQ(sanitize_label("a*b/c."), "astarb_c");
  EXPECT_EQ(sanitize_label("..."), "");
  EXPECT_EQ(sanitize_label(".a.."), ".a");
  // After "r", nine underscores stand for \r, ':', '<', '>', '?', '\\', '|', \x01 and \x7f, one
  // each.
  EXPECT_EQ(sanitize_label("t\tn\nr\r:<>?\\|\x01\x7f end"), "t_n_r_________ end");
  // One "_" per character, however many bytes it takes; a malformed byte is one character too.
  EXPECT_EQ(sanitize_label("Z\xC3\xBCrich \xF0\x9F\x98\x80 \xFF"), "Z_rich _ _");
  // However long the input, the result is capped at 255 bytes.
  EXPECT_EQ(sanitize_label(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(sanitize_label(std::string(254, 'x') + "*"), std::string(254, 'x') + "s");
}

struct TimestampCase {
  const char* text;
  const char* utc;  // "" when no timestamp
};

class ParseTimestamp : public ::testing::TestWithParam<TimestampCase> {};

// The "%.f" directive writes no fraction when it is zero, so whole seconds end directly in "Z".
TEST_P(ParseTimestamp, Attempts) {
  auto t = parse_timestamp(GetParam().text);
  std::string got = t ? *support::format(*t, "%Y-%m-%dT%H:%M:%S%.fZ") : "";
  EXPECT_EQ(got, GetParam().utc) << GetParam().text;
}

// Offsets are applied: "-01:00" moves 03:04 to 04:04 UTC. The compact digit forms read only their
// leading digits and ignore the rest. So "20240102junk" gives midnight, and the ".123+0500" tail
// is dropped with no shift. "2024-01-02" alone, an impossible 30 February, and seven digits
// followed by a non-digit are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTimestamp,
    ::testing::Values(TimestampCase{"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
                      TimestampCase{"2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05Z"},
                      TimestampCase{"2024-01-02 03:04:05.5-01:00", "2024-01-02T04:04:05.500Z"},
                      TimestampCase{"2024-01-02T03:04:05", "2024-01-02T03:04:05Z"},
                      TimestampCase{"2024-01-02 03:04:05", "2024-01-02T03:04:05Z"},
                      TimestampCase{"20240102030405", "2024-01-02T03:04:05Z"},
                      TimestampCase{"20240102030405.123+0500", "2024-01-02T03:04:05Z"},
                      TimestampCase{"20240102", "2024-01-02T00:00:00Z"},
                      TimestampCase{"20240102junk", "2024-01-02T00:00:00Z"}, TimestampCase{"2024010", ""},
                      TimestampCase{"2024-01-02", ""}, TimestampCase{"20240230", ""},
                      TimestampCase{"2024010\xC3\xA9", ""}, TimestampCase{"", ""}));

// The timezone is added only when the level has none. So "Europe/Paris", set in between, survives
// the second timestamp, and a timezone set before the timestamp is kept.
TEST(MetaData, TimestampAddsTimezoneOnce) {
  MetaData m;
  m.set("session.timestamp", "2024-01-02 03:04:05");
  ASSERT_NE(m.get("session.timestamp"), nullptr);
  EXPECT_EQ(*m.get("session.timestamp"), "2024-01-02T03:04:05.000Z");
  EXPECT_EQ(*m.get("session.timezone"), "UTC");
  m.set("session.timezone", "Europe/Paris");
  m.set("session.timestamp", "20250101");
  EXPECT_EQ(*m.get("session.timestamp"), "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(*m.get("session.timezone"), "Europe/Paris");

  MetaData n;
  n.set("acquisition.timezone", "America/New_York");
  n.set("acquisition.timestamp", "20240102");
  EXPECT_EQ(*n.get("acquisition.timezone"), "America/New_York");
  // A rejected timestamp stores nothing, so no timezone is added either.
  n.set("session.timestamp", "nonsense");
  EXPECT_EQ(n.get("session.timezone"), nullptr);
  // A scratch timestamp is a scratch value: no timezone follows it.
  n.set("@session.timestamp", "x");
  EXPECT_EQ(n.get("session.timezone"), nullptr);
}

// `to_string_map` holds only the one non-scratch key, so its size is 1.
TEST(MetaData, ScratchKeysStayInside) {
  MetaData m;
  m.set("@tmp", Json::array({1}));
  m.set("subject.label", "P1");
  ASSERT_NE(m.get("@tmp"), nullptr);
  EXPECT_EQ(m.get("@tmp")->dump(), "[1]");
  auto out = m.to_string_map();
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out.at("subject.label"), "P1");
  // An empty string never stores, so the earlier array stays rather than being cleared.
  m.set("@tmp", "");
  EXPECT_EQ(m.get("@tmp")->dump(), "[1]");
  EXPECT_EQ(m.get("@missing"), nullptr);
  EXPECT_EQ(m.get(""), nullptr);
}

// `setdefault` returns true only when it actually stores something. It returns false for an
// existing key and for a value that normalisation rejects, while `set` always replaces.
TEST(MetaData, SetdefaultKeepsFirstValue) {
  MetaData m;
  EXPECT_TRUE(m.setdefault("subject.label", "first"));
  EXPECT_FALSE(m.setdefault("subject.label", "second"));
  EXPECT_EQ(*m.get("subject.label"), "first");
  EXPECT_FALSE(m.setdefault("subject.sex", "u"));  // rejected by normalisation
  EXPECT_EQ(m.get("subject.sex"), nullptr);
  EXPECT_TRUE(m.setdefault("@k", 1));
  EXPECT_FALSE(m.setdefault("@k", 2));
  m.set("subject.label", "replaced");
  EXPECT_EQ(*m.get("subject.label"), "replaced");
}

// In `to_string_map`, plain strings are written without quotes and every other value as compact
// JSON. Object keys come out sorted ("f" before "k"), and the large double is written "1.5e+300".
// The invalid byte inside the array is replaced by a three-byte sequence rather than copied.
TEST(MetaData, StringMapTexts) {
  MetaData m;
  m.set("session.weight", 70);
  m.set("session.age", "42");
  m.set("file.tags", "a, b");
  m.set("file.reference", "yes");
  m.set("x.info.obj", "{\"k\": null, \"f\": 1.5e300}");
  m.set("x.info.null", "null");
  m.set("plain", "text \"quoted\"");
  m.set("x.info.bad", Json::array({std::string("\xFF")}));
  auto out = m.to_string_map();
  EXPECT_EQ(out.at("session.weight"), "70.0");
  EXPECT_EQ(out.at("session.age"), "42");
  EXPECT_EQ(out.at("file.tags"), "[\"a\",\"b\"]");
  EXPECT_EQ(out.at("file.reference"), "true");
  EXPECT_EQ(out.at("x.info.obj"), "{\"f\":1.5e+300,\"k\":null}");
  EXPECT_EQ(out.at("x.info.null"), "null");
  EXPECT_EQ(out.at("plain"), "text \"quoted\"");
  EXPECT_EQ(out.at("x.info.bad"), "[\"\xEF\xBF\xBD\"]");
}

// The whole text must be the number: no surrounding space, no lone or doubled sign, no hex, and no
// exponent without digits. An int64 one past the maximum is rejected, while a double that
// overflows gives HUGE_VAL. Plain "nan" is accepted but "nan(1)" is not.
TEST(StrictNumbers, WholeTextOnly) {
  using support::parse_double_strict;
  using support::parse_int64_strict;
  EXPECT_EQ(parse_int64_strict("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_int64_strict("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(parse_int64_strict("9223372036854775808"));
  EXPECT_FALSE(parse_int64_strict("+"));
  EXPECT_FALSE(parse_int64_strict(""));
  EXPECT_FALSE(parse_int64_strict("1 "));
  EXPECT_FALSE(parse_int64_strict("--1"));
  EXPECT_EQ(parse_double_strict(".5"), 0.5);
  EXPECT_EQ(parse_double_strict("5."), 5.0);
  EXPECT_EQ(parse_double_strict("-2.5E-1"), -0.25);
  EXPECT_EQ(parse_double_strict("1e400"), HUGE_VAL);
  EXPECT_EQ(parse_double_strict("-Infinity"), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(*parse_double_strict("nan")));
  EXPECT_FALSE(parse_double_strict("nan(1)"));
  EXPECT_FALSE(parse_double_strict("."));
  EXPECT_FALSE(parse_double_strict("1e"));
  EXPECT_FALSE(parse_double_strict("0x10"));
  EXPECT_FALSE(parse_double_strict(" 1"));
}

// Trimming removes multibyte Unicode spaces as well as ASCII ones. `lowercase_if_ascii` gives
// nothing for non-ASCII input. `first_chars` counts characters, not bytes, so two 2-byte
// characters give 4 bytes.
TEST(Text, UnicodeSpaceAndLowercase) {
  EXPECT_EQ(support::trim_unicode_space("\xE3\x80\x80 a b\xC2\xA0\t"), "a b");
  EXPECT_EQ(support::trim_unicode_space(" \xC2\xA0 "), "");
  EXPECT_FALSE(support::has_non_space("\xE2\x80\x83\n"));
  EXPECT_EQ(support::lowercase_if_ascii("MaLe"), "male");
  EXPECT_FALSE(support::lowercase_if_ascii("\xC3\x89"));
  EXPECT_EQ(support::first_chars("\xD9\xA0\xD9\xA1x", 2), "\xD9\xA0\xD9\xA1");
}

}  // namespace
}  // namespace morva::rules
