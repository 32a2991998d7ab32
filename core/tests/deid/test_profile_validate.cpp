// Validation of loaded profiles: exact warnings and errors, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deid/common.h"
#include "deid/profile.h"

namespace {

using morva::deid::DeidProfile;
using morva::deid::ValidationReport;
using Lines = std::vector<std::string>;

struct ValidateCase {
  const char* name;
  const char* yaml;
  Lines warnings;
  Lines errors;
};

class ProfileValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ProfileValidate, Report) {
  const auto& c = GetParam();
  ValidationReport r = DeidProfile::validate_yaml(c.yaml);
  EXPECT_EQ(r.warnings, c.warnings);
  EXPECT_EQ(r.errors, c.errors);
  // A profile that loads reports the same through validate().
  auto p = DeidProfile::from_yaml(c.yaml);
  if (p.ok()) {
    EXPECT_EQ(p->validate(), r);
  }
}

const char* const TOP =
    ": unrecognized top-level key — likely a setting or file-type section from another tool sharing "
    "this profile format";
const char* const NOT_SETTING =
    ": unknown key — not one of this engine's settings, or a documented cross-tool global "
    "setting";
const char* const FOREIGN_SETTING =
    ": a documented setting from another tool sharing this profile format — not applied "
    "by this engine";
const char* const FOREIGN_ACTION =
    "] are a documented action from another tool sharing this profile format — not "
    "applied by this engine";

std::string cat(std::string a, const char* b) {
  return a + b;
}

INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileValidate,
    ::testing::Values(
        ValidateCase{"clean_no_dicom", "name: x\n", {}, {}},
        ValidateCase{
            "clean_full",
            "dicom:\n  fields:\n    - {name: PatientName, remove: true}\n    - {name: '(0010,0020)', "
            "hash: true}\n    - {regex: '^(?=Patient)(\\w)\\1?', keep: true}\n  filenames:\n    - "
            "{input-regex: '(?<=a)b', output: x}\n  file-filter: ['*.dcm', '**/IM_[0-9]*']\n",
            {},
            {}},
        ValidateCase{"top_level_keys_sorted",
                     "project: a\nZeta: 1\nalpha: 2\n",
                     {cat("Zeta", TOP), cat("alpha", TOP), cat("project", TOP)},
                     {}},
        ValidateCase{"dicom_typo",
                     "dicom:\n  remove_private_tags: true\n",
                     {},
                     {"dicom.remove_private_tags: unknown key — did you mean 'dicom.remove-private-tags'?"}},
        ValidateCase{"dicom_jiter_unit",
                     "dicom:\n  jiter-unit: days\n",
                     {},
                     {"dicom.jiter-unit: unknown key — did you mean 'dicom.jitter-unit'?"}},
        ValidateCase{"dicom_foreign_typo_suggests_foreign",
                     "dicom:\n  force-nonse: true\n",
                     {},
                     {"dicom.force-nonse: unknown key — did you mean 'dicom.force-nonce'?"}},
        ValidateCase{
            "dicom_foreign_and_unknown",
            "dicom:\n  totally-unknown: 1\n  secret-key: abc\n  enforce-file-filter: true\n",
            {cat("dicom.enforce-file-filter", FOREIGN_SETTING), cat("dicom.secret-key", FOREIGN_SETTING)},
            {cat("dicom.totally-unknown", NOT_SETTING)}},
        ValidateCase{
            "bad_regex_then_later_entry",
            "dicom:\n  fields:\n    - {regex: '(', remove: true}\n    - {name: PatientName, keep: true}\n"
            "    - {name: NoSuchKeyword, keep: true}\n",
            {},
            {"dicom.fields[0]: invalid regex '(': missing closing parenthesis at offset 1",
             "dicom.fields[2]: unresolvable field name 'NoSuchKeyword': Invalid tag name: NoSuchKeyword"}},
        ValidateCase{
            "regex_and_name_both_bad",
            "dicom:\n  fields:\n    - {regex: 'a{2,1}', name: 'ReferencedImageSequence..PatientID', remove: "
            "true}\n",
            {},
            {"dicom.fields[0]: invalid regex 'a{2,1}': numbers out of order in {} quantifier at offset 5",
             "dicom.fields[0]: unresolvable field name 'ReferencedImageSequence..PatientID': Invalid tag "
             "name: "}},
        ValidateCase{
            "tuple_names",
            "dicom:\n  fields:\n    - {name: '(0010, 0020)', remove: true}\n    - {name: 'junk (0008,0018) "
            "junk', remove: true}\n    - {name: '(0029,\"SIEMENS CSA HEADER\",10)', remove: true}\n"
            "    - {name: ReferencedImageSequence.*.ReferencedSOPInstanceUID, remove: true}\n",
            {},
            {}},
        ValidateCase{
            "repeater_names_not_checked",
            "dicom:\n  fields:\n    - {name: 60xx3000, remove: true}\n    - {name: '(50XX,0010)', remove: "
            "true}\n    - {name: 0x60xx0022, remove: true}\n",
            {},
            {}},
        ValidateCase{
            "hex_name_error",
            "dicom:\n  fields:\n    - {name: '0x', remove: true}\n    - {name: patientname, remove: true}\n",
            {},
            {"dicom.fields[0]: unresolvable field name '0x': Invalid hex tag 0x: cannot parse integer from "
             "empty string",
             "dicom.fields[1]: unresolvable field name 'patientname': Invalid tag name: patientname"}},
        ValidateCase{"foreign_action_warning",
                     "dicom:\n  fields:\n    - {name: PatientID, encrypt: true, secret-key: k}\n"
                     "    - {name: PatientName, remove: true, identity: true}\n",
                     {cat("dicom.fields[0]: key(s) [encrypt, secret-key", FOREIGN_ACTION),
                      cat("dicom.fields[1]: key(s) [identity", FOREIGN_ACTION)},
                     {}},
        ValidateCase{
            "filename_rule_regex",
            "dicom:\n  filenames:\n    - {input-regex: 'ok', output: a}\n    - {input-regex: '[', output: "
            "b}\n",
            {},
            {"dicom.filenames[1]: invalid input-regex '[': missing terminating ] for character class at "
             "offset 1"}},
        ValidateCase{
            "bad_globs",
            "dicom:\n  file-filter: ['*.dcm', '[', 'a**']\n",
            {},
            {"dicom.file-filter[1]: invalid glob '[': unclosed character class '[' at offset 0",
             "dicom.file-filter[2]: invalid glob 'a**': '**' must be a whole path component (at offset 1)"}},
        ValidateCase{"single_glob_text",
                     "dicom:\n  file-filter: '['\n",
                     {},
                     {"dicom.file-filter[0]: invalid glob '[': unclosed character class '[' at offset 0"}},
        ValidateCase{
            "order_of_checks",
            "zz: 1\ndicom:\n  salt: s\n  unknwn: 1\n  file-filter: '['\n  filenames: [{input-regex: '(', "
            "output: o}]\n  fields: [{regex: '(', encrypt: true}]\n",
            {cat("dicom.fields[0]: key(s) [encrypt", FOREIGN_ACTION), cat("zz", TOP)},
            {"dicom.fields[0]: invalid regex '(': missing closing parenthesis at offset 1",
             "dicom.filenames[0]: invalid input-regex '(': missing closing parenthesis at offset 1",
             "dicom.file-filter[0]: invalid glob '[': unclosed character class '[' at offset 0",
             cat("dicom.unknwn", NOT_SETTING)}},
        ValidateCase{
            "load_failure_is_single_error",
            "a: [\n",
            {},
            {"YAML parse error: 2:1: did not find expected node content, while parsing a flow node at line "
             "2 column 1"}},
        ValidateCase{"version_failure", "version: 9\nproject: x\n", {}, {"Unsupported profile version: 9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportUnknownKeys, SortsBytewiseAndSuggests) {
  ValidationReport r;
  std::vector<std::string_view> known = {"alpha", "beta"};
  morva::deid::report_unknown_keys("sec", {"betta", "Alpha", "force-nonce"}, known, r);
  EXPECT_EQ(r.warnings, Lines{cat("sec.force-nonce", FOREIGN_SETTING)});
  EXPECT_EQ(r.errors, (Lines{"sec.Alpha: unknown key — did you mean 'sec.alpha'?",
                             "sec.betta: unknown key — did you mean 'sec.beta'?"}));
  ValidationReport none;
  morva::deid::report_unknown_keys("sec", {}, known, none);
  EXPECT_EQ(none, ValidationReport{});
}

TEST(ValidateFileFilter, AbsentFilterAddsNothing) {
  ValidationReport r;
  morva::deid::validate_file_filter("dicom", std::nullopt, r);
  morva::deid::validate_file_filter("dicom", std::vector<std::string>{}, r);
  EXPECT_EQ(r, ValidationReport{});
  morva::deid::validate_file_filter("other", std::vector<std::string>{"ok", "**x"}, r);
  EXPECT_EQ(
      r.errors,
      Lines{"other.file-filter[1]: invalid glob '**x': '**' must be a whole path component (at offset 0)"});
}

}  // namespace
