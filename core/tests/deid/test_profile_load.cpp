// Loading profile documents: version check, section settings, filename rules, error texts.
#include <gtest/gtest.h>

#include <string>

#include "deid/profile.h"

namespace {

using morva::deid::DeidProfile;
using morva::deid::ProfileParseError;
using namespace morva::dcm::deid;

// display is the whole text of error().display(). YAML errors read "YAML parse error: line:column:
// path: message". Lines and columns are 1-based, and the path uses dotted section keys and
// zero-based list indexes, such as dicom.fields[1].
struct FailCase {
  const char* name;
  const char* yaml;
  const char* display;
};

class ProfileLoadFails : public ::testing::TestWithParam<FailCase> {};

// display() formats by kind. An unsupported version prints alone, while every other failure
// carries the "YAML parse error" prefix and a position.
TEST_P(ProfileLoadFails, DisplayText) {
  const auto& c = GetParam();
  auto p = DeidProfile::from_yaml(c.yaml);
  ASSERT_FALSE(p.ok()) << c.yaml;
  EXPECT_EQ(p.error().display(), c.display);
}

// The version is checked before the section is read, so version 2 with a bad jitter-unit still
// reports the version, and the tag in "!v 3" is ignored. A version that is not a non-negative
// 32-bit integer is a YAML error instead; 4294967296 is one past the largest. Positions point at
// the offending node. "version: 1.0" gives 1:10, the first character after "version: ". In
// "{input-regex: a, output: b, extra: c}" indented six, column 35 is the key extra. The error for
// an unclosed flow sequence is placed at 4:1, the end of input.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileLoadFails,
    ::testing::Values(
        FailCase{"version_2", "version: 2\n", "Unsupported profile version: 2"},
        FailCase{"version_0", "version: 0\ndicom: {}\n", "Unsupported profile version: 0"},
        FailCase{"version_2_beats_bad_content", "version: 2\ndicom: {jitter-unit: Days}\n",
                 "Unsupported profile version: 2"},
        FailCase{"version_tagged", "version: !v 3\n", "Unsupported profile version: 3"},
        FailCase{"version_negative", "version: -1\n",
                 "YAML parse error: 1:10: version: invalid value: integer -1, expected an unsigned 32-bit "
                 "integer"},
        FailCase{
            "version_float", "version: 1.0\n",
            "YAML parse error: 1:10: version: invalid type: float 1.0, expected an unsigned 32-bit integer"},
        FailCase{"version_text", "version: '1'\n",
                 "YAML parse error: 1:10: version: invalid type: string \"1\", expected an unsigned 32-bit "
                 "integer"},
        FailCase{"version_null", "version:\n",
                 "YAML parse error: 1:9: version: invalid type: null, expected an unsigned 32-bit integer"},
        FailCase{
            "version_huge", "version: 4294967296\n",
            "YAML parse error: 1:10: version: invalid value: integer 4294967296, expected an unsigned 32-bit "
            "integer"},
        FailCase{"top_level_list", "- a\n- b\n",
                 "YAML parse error: 1:1: invalid type: a sequence, expected a profile mapping"},
        FailCase{"empty", "", "YAML parse error: 1:1: invalid type: null, expected a profile mapping"},
        FailCase{"syntax", "name: x\ndicom:\n  salt: [a\n",
                 "YAML parse error: 4:1: did not find expected ',' or ']', "
                 "while parsing a flow sequence at line 3 column 9"},
        FailCase{"duplicate", "name: a\nname: b\n",
                 "YAML parse error: 2:1: duplicate key \"name\" in mapping"},
        FailCase{"dicom_not_mapping", "dicom: [1]\n",
                 "YAML parse error: 1:8: dicom: invalid type: a sequence, expected a mapping"},
        FailCase{"name_not_text", "name: [x]\n",
                 "YAML parse error: 1:7: name: invalid type: a sequence, expected a string"},
        FailCase{"file_filter_int", "dicom:\n  file-filter: 5\n",
                 "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged enum "
                 "StringOrVec"},
        FailCase{"file_filter_mixed_list", "dicom:\n  file-filter: ['*.dcm', 3]\n",
                 "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged enum "
                 "StringOrVec"},
        FailCase{"file_filter_bool", "dicom:\n  file-filter: true\n",
                 "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged enum "
                 "StringOrVec"},
        FailCase{"age_unit_w", "dicom:\n  patient-age-units: W\n",
                 "YAML parse error: 2:22: dicom.patient-age-units: invalid age unit: W"},
        FailCase{"age_unit_yy", "dicom:\n  patient-age-units: YY\n",
                 "YAML parse error: 2:22: dicom.patient-age-units: invalid age unit: YY"},
        FailCase{"jitter_unit_case", "dicom:\n  jitter-unit: Days\n",
                 "YAML parse error: 2:16: dicom.jitter-unit: unknown variant \"Days\", expected one of "
                 "weeks, days, "
                 "hours, minutes, seconds"},
        FailCase{
            "jitter_type_int", "dicom:\n  jitter-type: 1\n",
            "YAML parse error: 2:16: dicom.jitter-type: invalid type: integer 1, expected one of int, float"},
        FailCase{
            "bool_yes", "dicom:\n  remove-private-tags: yes\n",
            "YAML parse error: 2:24: dicom.remove-private-tags: invalid type: string \"yes\", expected a "
            "boolean (true or false)"},
        FailCase{"uid_fields_negative", "dicom:\n  uid-prefix-fields: -2\n",
                 "YAML parse error: 2:22: dicom.uid-prefix-fields: invalid value: integer -2, expected an "
                 "unsigned "
                 "64-bit integer"},
        FailCase{
            "fields_not_list", "dicom:\n  fields: {name: X}\n",
            "YAML parse error: 2:11: dicom.fields: invalid type: a mapping, expected a sequence of field "
            "entries"},
        FailCase{"field_entry_text",
                 "dicom:\n  fields:\n    - name: A\n      remove: true\n    - PatientName\n",
                 "YAML parse error: 5:7: dicom.fields[1]: field entry must be a YAML mapping"},
        FailCase{
            "field_entry_two_actions", "dicom:\n  fields:\n    - {name: A, hash: true, remove: true}\n",
            "YAML parse error: 3:7: dicom.fields[0]: multiple action keys present (remove, hash) — exactly "
            "one action is allowed per field entry"},
        FailCase{"field_entry_value", "dicom:\n  fields:\n    - {name: A, remove: yes}\n",
                 "YAML parse error: 3:7: dicom.fields[0]: remove: invalid type: string \"yes\", expected a "
                 "boolean "
                 "(true or false)"},
        FailCase{
            "filename_extra_key", "dicom:\n  filenames:\n    - {input-regex: a, output: b, extra: c}\n",
            "YAML parse error: 3:35: dicom.filenames[0]: unknown key \"extra\", expected one of input-regex, "
            "output"},
        FailCase{"filename_missing_output", "dicom:\n  filenames:\n    - input-regex: a\n",
                 "YAML parse error: 3:7: dicom.filenames[0]: missing key \"output\""},
        FailCase{"filename_missing_regex", "dicom:\n  filenames:\n    - output: a\n",
                 "YAML parse error: 3:7: dicom.filenames[0]: missing key \"input-regex\""},
        FailCase{
            "filename_output_type", "dicom:\n  filenames:\n    - {input-regex: a, output: 5}\n",
            "YAML parse error: 3:32: dicom.filenames[0].output: invalid type: integer 5, expected a string"},
        FailCase{
            "filename_not_mapping", "dicom:\n  filenames: [x]\n",
            "YAML parse error: 2:15: dicom.filenames[0]: invalid type: string \"x\", expected a mapping with "
            "the keys input-regex and output"}),
    [](const auto& info) { return std::string(info.param.name); });

// kind tells a version that parsed but is unsupported (7, which is also kept in version) apart
// from a version the reader rejects (-1).
TEST(ProfileLoad, VersionKinds) {
  auto p = DeidProfile::from_yaml("version: 7\n");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, ProfileParseError::Kind::UnsupportedVersion);
  EXPECT_EQ(p.error().version, 7u);
  auto y = DeidProfile::from_yaml("version: -1\n");
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().kind, ProfileParseError::Kind::Yaml);
}

TEST(ProfileLoad, SyntaxErrorPositionPrefix) {
  // "c:  d: e" places a second mapping value on one line. The parser stops at 3:6, the second
  // colon, and only the prefix is checked because the message after it belongs to the parser.
  auto p = DeidProfile::from_yaml("a: 1\nb: 2\nc:  d: e\n");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().display().rfind("YAML parse error: 3:6: ", 0), 0u) << p.error().display();
}

TEST(ProfileLoad, FormatYamlError) {
  // With a mark, the message becomes "line:column: message", so Mark{3, 5} gives "3:5: boom".
  // Without a mark, the message is returned unchanged.
  EXPECT_EQ(DeidProfile::format_yaml_error({"boom", morva::support::Mark{3, 5}}), "3:5: boom");
  EXPECT_EQ(DeidProfile::format_yaml_error({"boom", std::nullopt}), "boom");
}

TEST(ProfileLoad, MinimalDocuments) {
  // A missing version defaults to 1, hex 0x1 reads as 1, an empty mapping loads, and "dicom: ~"
  // leaves the section empty, just as when dicom is absent.
  for (const char* yaml : {"name: x\n", "version: 1\n", "{}", "version: 0x1\ndicom: ~\n"}) {
    auto p = DeidProfile::from_yaml(yaml);
    ASSERT_TRUE(p.ok()) << yaml << ": " << p.error().display();
    EXPECT_EQ(p->v1().version, 1u);
    EXPECT_FALSE(p->v1().dicom.has_value());
  }
}

// Every known setting is given once. The unknown top-level key project and the unknown section key
// secret-key do not fail; each lands in its level's extra map.
TEST(ProfileLoad, EverySetting) {
  auto p = DeidProfile::from_yaml(R"(version: 1
name: Research
description: Remove direct identifiers
project: other-tool
dicom:
  fields:
    - {name: PatientName, remove: true}
    - {regex: '^Patient', keep: true}
  filenames:
    - input-regex: '^(?P<sub>\w+)\.dcm$'
      output: '{sub}_{PatientID}.dcm'
  file-filter: '*.dcm'
  date-increment: -10
  date-format: '%Y%m%d'
  datetime-format: '%Y%m%d%H%M%S'
  jitter-date: true
  jitter-unit: days
  datetime-min: '19000101'
  datetime-max: '22000101'
  jitter-type: int
  jitter-range: 2.5
  patient-age-from-birthdate: true
  patient-age-units: y
  recurse-sequence: false
  remove-private-tags: true
  remove-undefined: false
  uid-prefix-fields: 4
  uid-suffix-fields: 1
  uid-numeric-name: '2.25'
  replace-with-insert: true
  salt: pepper
  secret-key: abc
)");
  ASSERT_TRUE(p.ok()) << p.error().display();
  const auto& d = p->v1();
  EXPECT_EQ(d.name, "Research");
  EXPECT_EQ(d.description, "Remove direct identifiers");
  ASSERT_EQ(d.extra.size(), 1u);
  EXPECT_TRUE(d.extra.count("project"));
  ASSERT_TRUE(d.dicom.has_value());
  const DicomSectionV1& s = *d.dicom;
  ASSERT_EQ(s.fields->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<KeepAction>((*s.fields)[1].action));
  ASSERT_EQ(s.filenames->size(), 1u);
  // The regex and the output template are stored verbatim. Named groups and {PatientID}
  // placeholders are not checked or expanded while loading.
  EXPECT_EQ((*s.filenames)[0].input_regex, R"(^(?P<sub>\w+)\.dcm$)");
  EXPECT_EQ((*s.filenames)[0].output, "{sub}_{PatientID}.dcm");
  EXPECT_EQ(s.file_filter, std::vector<std::string>{"*.dcm"});
  // The integer -10 is read as the number -10.0, and the lowercase 'y' given for patient-age-units
  // maps to AgeUnit::Years.
  EXPECT_EQ(s.date_increment, -10.0);
  EXPECT_EQ(s.date_format, "%Y%m%d");
  EXPECT_EQ(s.datetime_format, "%Y%m%d%H%M%S");
  EXPECT_EQ(s.jitter_date, true);
  EXPECT_EQ(s.jitter_unit, JitterUnit::Days);
  EXPECT_EQ(s.datetime_min, "19000101");
  EXPECT_EQ(s.datetime_max, "22000101");
  EXPECT_EQ(s.jitter_type, JitterType::Int);
  EXPECT_EQ(s.jitter_range, 2.5);
  EXPECT_EQ(s.patient_age_from_birthdate, true);
  EXPECT_EQ(s.patient_age_units, AgeUnit::Years);
  EXPECT_EQ(s.recurse_sequence, false);
  EXPECT_EQ(s.remove_private_tags, true);
  EXPECT_EQ(s.remove_undefined, false);
  EXPECT_EQ(s.uid_prefix_fields, 4u);
  EXPECT_EQ(s.uid_suffix_fields, 1u);
  EXPECT_EQ(s.uid_numeric_name, "2.25");
  EXPECT_EQ(s.replace_with_insert, true);
  EXPECT_EQ(s.salt, "pepper");
  ASSERT_EQ(s.extra.size(), 1u);
  EXPECT_TRUE(s.extra.count("secret-key"));
}

TEST(ProfileLoad, NullSettingsAreAbsent) {
  // Explicit nulls, whether "~", "null" or an empty value, leave the setting empty and add nothing
  // to extra.
  auto p = DeidProfile::from_yaml("dicom:\n  fields: ~\n  file-filter: ~\n  salt:\n  jitter-unit: null\n");
  ASSERT_TRUE(p.ok()) << p.error().display();
  const auto& s = *p->v1().dicom;
  EXPECT_FALSE(s.fields.has_value());
  EXPECT_FALSE(s.file_filter.has_value());
  EXPECT_FALSE(s.salt.has_value());
  EXPECT_FALSE(s.jitter_unit.has_value());
  EXPECT_TRUE(s.extra.empty());
}

TEST(ProfileLoad, FileFilterForms) {
  auto list = DeidProfile::from_yaml("dicom:\n  file-filter: ['*.dcm', '*.ima']\n");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->v1().dicom->file_filter, (std::vector<std::string>{"*.dcm", "*.ima"}));
  // An empty list stays a present, empty filter, distinct from an absent file-filter. A single
  // string is wrapped in a one-element list, as EverySetting shows.
  auto empty = DeidProfile::from_yaml("dicom:\n  file-filter: []\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->v1().dicom->file_filter, std::vector<std::string>{});
}

TEST(ProfileLoad, AgeUnits) {
  // Units are one letter, in either case. "W" and "YY" fail, as the reject cases above show.
  const std::pair<const char*, AgeUnit> cases[] = {{"Y", AgeUnit::Years},  {"y", AgeUnit::Years},
                                                   {"M", AgeUnit::Months}, {"m", AgeUnit::Months},
                                                   {"D", AgeUnit::Days},   {"d", AgeUnit::Days}};
  for (const auto& [text, unit] : cases) {
    auto p = DeidProfile::from_yaml(std::string("dicom:\n  patient-age-units: ") + text + "\n");
    ASSERT_TRUE(p.ok()) << text;
    EXPECT_EQ(p->v1().dicom->patient_age_units, unit) << text;
  }
}

TEST(ProfileLoad, FloatsAcceptIntegers) {
  // Number settings accept integers, and ".5" is a valid float with no leading digit.
  auto p = DeidProfile::from_yaml("dicom:\n  date-increment: 30\n  jitter-range: .5\n");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->v1().dicom->date_increment, 30.0);
  EXPECT_EQ(p->v1().dicom->jitter_range, 0.5);
}

TEST(ProfileLoad, AliasesShareEntries) {
  // The alias *rm resolves to the anchored mapping, so two entries load. One of them has no
  // selector, and the "!!map" tag is accepted. The top-level key defaults used to hold the anchor
  // does not stop loading.
  auto p = DeidProfile::from_yaml(
      "defaults: &rm {remove: true}\ndicom:\n  fields:\n    - !!map {name: A, remove: true}\n    - *rm\n");
  ASSERT_TRUE(p.ok()) << p.error().display();
  EXPECT_EQ(p->v1().dicom->fields->size(), 2u);
}

}  // namespace
