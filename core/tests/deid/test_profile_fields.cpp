// Field entries of dicom.fields: shape, action keys, foreign actions, typed values.
#include <gtest/gtest.h>

#include <string>

#include "dcm/deid/schema.h"
#include "deid/common.h"
#include "support/yaml.h"

namespace {

using namespace morva::dcm::deid;
using morva::support::parse_yaml;

// Parses the YAML text and hands the node to FieldAction::from_value. A YAML syntax failure counts
// as a test failure and returns a fixed error, so every expected message below comes from
// from_value and never from the YAML parser.
morva::Result<FieldAction> entry(const std::string& yaml) {
  auto node = parse_yaml(yaml);
  EXPECT_TRUE(node.ok()) << yaml;
  if (!node.ok()) return morva::Error{"yaml did not parse"};
  return FieldAction::from_value(*node);
}

// Each reject case has three parts. name becomes the test's suffix through the lambda at the end
// of INSTANTIATE_TEST_SUITE_P, so it may hold only letters, digits and underscores. yaml is one
// field entry. message must equal the whole error text.
struct RejectCase {
  const char* name;
  const char* yaml;
  const char* message;
};

class FieldEntryRejects : public ::testing::TestWithParam<RejectCase> {};

// The error is compared as a whole string. Any change to wording, to the order of keys inside the
// "multiple action keys" list, or to the em dash fails these cases.
TEST_P(FieldEntryRejects, ExactMessage) {
  const auto& c = GetParam();
  auto e = entry(c.yaml);
  // The error() call below is valid only on a failed result, so this check must stop the test
  // first.
  ASSERT_FALSE(e.ok()) << c.yaml;
  EXPECT_EQ(e.error(), c.message);
}

// Several action keys are listed in a fixed order, not in entry order: "hash, remove" reports
// "(remove, hash)". That count also wins over the typo 'remvoe'. Suggestions are drawn from action
// and foreign action keys: 'encrpyt' gets 'encrypt', but 'nmae' gets none although it is two edits
// from 'name'. An option is rejected when its own action is absent. Values are read strictly:
// "yes" is text, an empty value is null, and 00100010 reads as integer 100010. Variant names are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldEntryRejects,
    ::testing::Values(
        RejectCase{"plain_text", "PatientName", "field entry must be a YAML mapping"},
        RejectCase{"sequence", "[remove, name]", "field entry must be a YAML mapping"},
        RejectCase{"null", "~", "field entry must be a YAML mapping"},
        RejectCase{
            "two_actions", "{name: X, hash: true, remove: true}",
            "multiple action keys present (remove, hash) — exactly one action is allowed per field entry"},
        RejectCase{
            "three_actions_and_typo", "{jitter: true, remvoe: 1, keep: true, hashuid: true}",
            "multiple action keys present (keep, hashuid, jitter) — exactly one action is allowed per field "
            "entry"},
        RejectCase{"typo", "{name: X, remvoe: true}", "unknown key 'remvoe' — did you mean 'remove'?"},
        RejectCase{"typo_foreign", "{name: X, encrpyt: true}",
                   "unknown key 'encrpyt' — did you mean 'encrypt'?"},
        RejectCase{
            "selector_typo_no_suggestion", "{name: X, nmae: Y, remove: true}",
            "unknown key 'nmae' — not one of this engine's action keys, or a documented cross-tool action"},
        RejectCase{
            "foreign_option_alone", "{name: X, secret-key: abc}",
            "unknown key 'secret-key' — not one of this engine's action keys, or a documented cross-tool "
            "action"},
        RejectCase{
            "option_of_other_action", "{name: X, remove: true, jitter-type: int}",
            "unknown key 'jitter-type' — not one of this engine's action keys, or a documented cross-tool "
            "action"},
        RejectCase{
            "option_without_action", "{name: X, replace-with-insert: true}",
            "unknown key 'replace-with-insert' — not one of this engine's action keys, or a documented "
            "cross-tool action"},
        RejectCase{
            "undocumented_beside_foreign", "{name: X, encrypt: true, private-key: k}",
            "unknown key 'private-key' — not one of this engine's action keys, or a documented cross-tool "
            "action"},
        RejectCase{"yes_is_not_boolean", "{name: X, remove: yes}",
                   "remove: invalid type: string \"yes\", expected a boolean (true or false)"},
        RejectCase{"null_action_value", "{name: X, hash: }",
                   "hash: invalid type: null, expected a boolean (true or false)"},
        RejectCase{"name_not_text", "{name: 00100010, remove: true}",
                   "name: invalid type: integer 100010, expected a string"},
        RejectCase{"replace_with_boolean", "{name: X, replace-with: true}",
                   "data did not match any variant of untagged enum StringOrArray"},
        RejectCase{"replace_with_mapping", "{name: X, replace-with: {a: 1}}",
                   "data did not match any variant of untagged enum StringOrArray"},
        RejectCase{"replace_with_null", "{name: X, replace-with: ~}",
                   "data did not match any variant of untagged enum StringOrArray"},
        RejectCase{
            "jitter_unit_case", "{name: X, increment-date: true, jitter-unit: Days}",
            "jitter-unit: unknown variant \"Days\", expected one of weeks, days, hours, minutes, seconds"},
        RejectCase{"jitter_type_value", "{name: X, jitter: true, jitter-type: double}",
                   "jitter-type: unknown variant \"double\", expected one of int, float"},
        RejectCase{"range_text", "{name: X, jitter: true, jitter-range: wide}",
                   "jitter-range: invalid type: string \"wide\", expected a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A documented foreign action with no action of this engine loads as an allowlist entry. Its
// option secret-key is kept beside it in foreign_keys, in entry order, although the same option
// alone is rejected. The empty action_key() marks "no own action".
TEST(FieldEntry, ForeignActionAloneIsAnAllowlistEntry) {
  auto e = entry("{encrypt: true, secret-key: abc, name: PatientName}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(std::holds_alternative<AllowlistEntry>(e->action));
  EXPECT_EQ(e->foreign_keys, (std::vector<std::string>{"encrypt", "secret-key"}));
  EXPECT_EQ(e->selector.name, "PatientName");
  EXPECT_EQ(e->action_key(), "");
}

// A foreign key sits beside one of this engine's actions without counting as a second action. The
// own action picks the variant, and the foreign key is only recorded.
TEST(FieldEntry, ForeignActionBesideOwnAction) {
  auto e = entry("{remove: true, encrypt: true, name: PatientName}");
  ASSERT_TRUE(e.ok()) << e.error();
  ASSERT_TRUE(std::holds_alternative<RemoveAction>(e->action));
  EXPECT_TRUE(std::get<RemoveAction>(e->action).remove);
  EXPECT_EQ(e->foreign_keys, std::vector<std::string>{"encrypt"});
  EXPECT_EQ(e->action_key(), "remove");
}

// Five foreign keys are all accepted, and foreign_keys keeps them in the order the mapping lists
// them, not sorted.
TEST(FieldEntry, ForeignKeysKeepEntryOrder) {
  auto e = entry("{groups: 1, regex-sub: true, input-regex: a, identity: true, output: b}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->foreign_keys,
            (std::vector<std::string>{"groups", "regex-sub", "input-regex", "identity", "output"}));
}

// A selector is optional. An entry with neither name nor regex and no keys still loads, as an
// allowlist entry.
TEST(FieldEntry, EmptyEntryLoads) {
  auto e = entry("{}");
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(std::holds_alternative<AllowlistEntry>(e->action));
  EXPECT_FALSE(e->selector.name.has_value());
  EXPECT_FALSE(e->selector.regex.has_value());
}

// The keys 1 and ~ are not text and are skipped without an error or a foreign_keys entry. The
// key's presence chooses the variant, so "remove: false" still yields RemoveAction, holding false.
TEST(FieldEntry, NonTextKeysAreDropped) {
  auto e = entry("{1: x, ~: y, remove: false, regex: '^Patient.*'}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_FALSE(std::get<RemoveAction>(e->action).remove);
  EXPECT_EQ(e->selector.regex, "^Patient.*");
  EXPECT_TRUE(e->foreign_keys.empty());
}

// YAML tags are ignored when reading. "!entry" on the mapping, "!!str" on the name and the local
// "!flag" on the boolean all read as if untagged.
TEST(FieldEntry, TagsAreLookedThrough) {
  auto e = entry("!entry {name: !!str PatientID, keep: !flag true}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(std::get<KeepAction>(e->action).keep);
  EXPECT_EQ(e->selector.name, "PatientID");
}

// value is a raw YAML scalar or flow sequence. text is the string replace_with must hold after
// conversion.
struct ReplaceCase {
  const char* value;
  const char* text;
};

class ReplaceWithText : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceWithText, Converts) {
  // The value is spliced into a flow mapping, so it must itself be valid flow YAML.
  auto e = entry(std::string("{name: X, replace-with: ") + GetParam().value + "}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(std::get<ReplaceWithAction>(e->action).replace_with, GetParam().text);
}

// Each scalar becomes text. Integers print in decimal, so 0x10 gives "16". Floats print in
// shortest form with an integral value losing ".0": 2.0 gives "2" and 1e3 gives "1000". Quoted
// text is kept as written, with leading zeros. Any sequence, empty or not, gives empty text.
INSTANTIATE_TEST_SUITE_P(Fields, ReplaceWithText,
                         ::testing::Values(ReplaceCase{"5", "5"}, ReplaceCase{"-7", "-7"},
                                           ReplaceCase{"2.0", "2"}, ReplaceCase{"2.5", "2.5"},
                                           ReplaceCase{"1e3", "1000"}, ReplaceCase{"0x10", "16"},
                                           ReplaceCase{"[]", ""}, ReplaceCase{"[a, b]", ""},
                                           ReplaceCase{"'007'", "007"}, ReplaceCase{"ANON", "ANON"},
                                           ReplaceCase{"''", ""},
                                           // Too large for int64: the float's shortest digits, then zeros.
                                           ReplaceCase{"18446744073709551615", "18446744073709552000"}));

// Every increment-date option is set here. The integer 3 is read as the number 3.0, jitter-range
// keeps 1.5, and "datetime-max: ~" leaves the option empty rather than failing.
TEST(FieldEntry, IncrementDateOptions) {
  auto e = entry(
      "{name: StudyDate, increment-date: true, date-format: '%Y%m%d', date-increment-override: 3,"
      " jitter-date: false, jitter-unit: weeks, jitter-range: 1.5, datetime-min: '19000101', datetime-max: "
      "~}");
  ASSERT_TRUE(e.ok()) << e.error();
  const auto& a = std::get<IncrementDateAction>(e->action);
  EXPECT_TRUE(a.increment_date);
  EXPECT_EQ(a.date_format, "%Y%m%d");
  EXPECT_EQ(a.date_increment_override, 3.0);
  EXPECT_EQ(a.jitter_date, false);
  EXPECT_EQ(a.jitter_unit, JitterUnit::Weeks);
  EXPECT_EQ(a.jitter_range, 1.5);
  EXPECT_EQ(a.datetime_min, "19000101");
  EXPECT_FALSE(a.datetime_max.has_value());
}

// date-format is declared only for increment-date. Under increment-datetime it falls through to
// the unknown-key message with no suggestion; the matching key there is datetime-format.
TEST(FieldEntry, IncrementDatetimeRejectsDateFormat) {
  auto e = entry("{name: AcquisitionDateTime, increment-datetime: true, date-format: '%Y'}");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(),
            "unknown key 'date-format' — not one of this engine's action keys, or a documented "
            "cross-tool action");
  auto ok = entry(
      "{name: AcquisitionDateTime, increment-datetime: true, datetime-format: '%Y', jitter-unit: days}");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(std::get<IncrementDatetimeAction>(ok->action).datetime_format, "%Y");
  EXPECT_EQ(std::get<IncrementDatetimeAction>(ok->action).jitter_unit, JitterUnit::Days);
}

TEST(FieldEntry, JitterOptions) {
  // jitter-min is given as the integer 1 and compared to 1.0. jitter-range is left out and must
  // stay empty.
  auto e = entry("{name: PatientWeight, jitter: true, jitter-type: float, jitter-min: 1, jitter-max: 2.5}");
  ASSERT_TRUE(e.ok()) << e.error();
  const auto& a = std::get<JitterAction>(e->action);
  EXPECT_EQ(a.jitter_type, JitterType::Float);
  EXPECT_EQ(a.jitter_min, 1.0);
  EXPECT_EQ(a.jitter_max, 2.5);
  EXPECT_FALSE(a.jitter_range.has_value());
}

// Position i in FIELD_ACTION_KEYS must equal alternative i of the action variant. A key added to
// one without the other fails here. replace-with gets text because a boolean is rejected for it.
TEST(FieldEntry, EveryActionKeySelectsItsVariant) {
  for (std::size_t i = 0; i < FIELD_ACTION_KEYS.size(); ++i) {
    std::string key(FIELD_ACTION_KEYS[i]);
    std::string value = key == "replace-with" ? "X" : "true";
    auto e = entry("{name: PatientName, " + key + ": " + value + "}");
    ASSERT_TRUE(e.ok()) << key << ": " << e.error();
    EXPECT_EQ(e->action.index(), i) << key;
    EXPECT_EQ(e->action_key(), key);
  }
}

// What the reader of each option type expects, as its message says.
std::string expected_of(OptionType t) {
  // Each string must match the "expected ..." tail of the loader's message for that option type. A
  // new OptionType needs a case here and in value_of. The final return is reached only for a value
  // outside the listed enumerators.
  switch (t) {
    case OptionType::Bool:
      return "a boolean (true or false)";
    case OptionType::Number:
      return "a number";
    case OptionType::Text:
      return "a string";
    case OptionType::JitterUnit:
      return "one of weeks, days, hours, minutes, seconds";
    case OptionType::JitterType:
      return "one of int, float";
  }
  return "";
}

// A value of each option type (a mapping is no option's type).
std::string value_of(OptionType t) {
  // '%Y' is quoted because a plain YAML scalar may not begin with '%'. 2.5 is a non-integral
  // number, and "days" and "float" are lowercase because variant names are case-sensitive.
  switch (t) {
    case OptionType::Bool:
      return "true";
    case OptionType::Number:
      return "2.5";
    case OptionType::Text:
      return "'%Y'";
    case OptionType::JitterUnit:
      return "days";
    case OptionType::JitterType:
      return "float";
  }
  return "";
}

// Every declared option of every action loads with a value of its type, and is read with that
// type's reader (a mapping fails with the reader's message naming the option).
TEST(FieldEntry, EveryDeclaredOptionLoads) {
  for (std::string_view action : FIELD_ACTION_KEYS) {
    // head is left open so that each option can be appended before the brace is closed.
    // replace-with takes "Y" because it needs text.
    std::string head = "{name: X, " + std::string(action) + ": " + (action == "replace-with" ? "Y" : "true");
    std::string all = head;
    // Each declared option is used twice. Alone with a mapping value, it checks that the error
    // names the option and its type. Added to all, it checks that every option of the action loads
    // together.
    for (const ActionOption& o : action_options(action)) {
      all += ", " + std::string(o.key) + ": " + value_of(o.type);
      auto bad = entry(head + ", " + std::string(o.key) + ": {a: 1}}");
      ASSERT_FALSE(bad.ok()) << o.key;
      EXPECT_EQ(bad.error(),
                std::string(o.key) + ": invalid type: a mapping, expected " + expected_of(o.type));
    }
    // Only now is all closed, so one entry carries the action and every one of its options at
    // once.
    auto e = entry(all + "}");
    ASSERT_TRUE(e.ok()) << action << ": " << e.error();
    EXPECT_EQ(e->action_key(), action);
  }
  // Both increment actions take the shared options after their format key.
  for (auto opts : {std::span<const ActionOption>(INCREMENT_DATE_OPTIONS),
                    std::span<const ActionOption>(INCREMENT_DATETIME_OPTIONS)}) {
    // The size check shows that exactly one own key, the format key at index 0, comes before the
    // shared options.
    ASSERT_EQ(opts.size(), INCREMENT_OPTIONS.size() + 1);
    for (std::size_t i = 0; i < INCREMENT_OPTIONS.size(); ++i)
      EXPECT_EQ(opts[i + 1].key, INCREMENT_OPTIONS[i].key);
  }
}

TEST(EditDistance, Levenshtein) {
  using morva::deid::levenshtein;
  EXPECT_EQ(levenshtein("", ""), 0u);
  EXPECT_EQ(levenshtein("abc", ""), 3u);
  // kitten to sitting takes three edits: k to s, e to i, then insert g.
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("remvoe", "remove"), 2u);  // no transpositions
  EXPECT_EQ(levenshtein("é", "e"), 1u);            // characters, not bytes
  EXPECT_EQ(levenshtein("日本", "日"), 1u);
}

TEST(EditDistance, ClosestKey) {
  using morva::deid::closest_key;
  std::vector<std::string_view> c = {"keep", "hash", "jitter"};
  // "kep" is one deletion from "keep", and "hasp" is one substitution from "hash".
  EXPECT_EQ(closest_key("kep", c), "keep");
  // "xxxxx" is at least four edits from each candidate, beyond the limit shown below.
  EXPECT_EQ(closest_key("xxxxx", c), std::nullopt);
  EXPECT_EQ(closest_key("hasp", c), "hash");
  // Equal distances: the earliest candidate.
  std::vector<std::string_view> tie = {"abcd", "abce"};
  EXPECT_EQ(closest_key("abcx", tie), "abcd");
  EXPECT_EQ(closest_key("ab", tie), "abcd");       // distance 2 counts
  EXPECT_EQ(closest_key("a", tie), std::nullopt);  // distance 3 does not
}

}  // namespace
