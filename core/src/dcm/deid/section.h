// The `dicom` section of a de-identification profile: its settings, its field entries and its
// filename rules, as read from YAML. The section is tolerant: keys it does not know are kept in
// `extra` and reported by validate().
//
// Folder map (core/src/dcm/deid/): everything a profile says about DICOM files.
//   section.h   the dicom section and its filename rules (this file); read in section.cpp, checked
//               in validate.cpp
//   schema.h    the field entries: enumerations, key lists, each action's options, the action records
//   the engine that applies a section to a data set belongs here too.
// This folder builds on core/src/deid/ (the versioned profile document and the validation helpers
// every section shares) and on core/src/dcm/; core/src/dcm/ itself never includes from here.
//
//   auto s = DicomSectionV1::from_node(node);   // node: the YAML mapping under `dicom`
//   if (!s) return s.error().message;           // "dicom.jitter-unit: unknown variant ..."
//   ValidationReport r = s->validate();
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dcm/deid/schema.h"
#include "support/yaml.h"
#include "support/yaml_read.h"

namespace morva::dcm::deid {

// The known keys of the section, in declaration order.
inline constexpr std::array<std::string_view, 22> DICOM_SECTION_KEYS = {"fields",
                                                                        "filenames",
                                                                        "file-filter",
                                                                        "date-increment",
                                                                        "date-format",
                                                                        "datetime-format",
                                                                        "jitter-date",
                                                                        "jitter-unit",
                                                                        "datetime-min",
                                                                        "datetime-max",
                                                                        "jitter-type",
                                                                        "jitter-range",
                                                                        "patient-age-from-birthdate",
                                                                        "patient-age-units",
                                                                        "recurse-sequence",
                                                                        "remove-private-tags",
                                                                        "remove-undefined",
                                                                        "uid-prefix-fields",
                                                                        "uid-suffix-fields",
                                                                        "uid-numeric-name",
                                                                        "replace-with-insert",
                                                                        "salt"};

// One element of dicom.filenames: exactly these two keys.
struct FilenameRule {
  std::string input_regex;
  std::string output;
};

struct DicomSectionV1 {
  std::optional<std::vector<FieldAction>> fields;
  std::optional<std::vector<FilenameRule>> filenames;
  std::optional<std::vector<std::string>> file_filter;
  std::optional<double> date_increment;
  std::optional<std::string> date_format;
  std::optional<std::string> datetime_format;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<std::string> datetime_min;
  std::optional<std::string> datetime_max;
  std::optional<JitterType> jitter_type;
  std::optional<double> jitter_range;
  std::optional<bool> patient_age_from_birthdate;
  std::optional<AgeUnit> patient_age_units;
  std::optional<bool> recurse_sequence;
  std::optional<bool> remove_private_tags;
  std::optional<bool> remove_undefined;
  std::optional<std::uint64_t> uid_prefix_fields;
  std::optional<std::uint64_t> uid_suffix_fields;
  std::optional<std::string> uid_numeric_name;
  std::optional<bool> replace_with_insert;
  std::optional<std::string> salt;
  // Keys this engine does not know, with their values as written.
  std::unordered_map<std::string, support::YamlNode> extra;

  // Reads the section from its YAML mapping. Messages are prefixed with the key path
  // ("dicom.jitter-unit: ...", "dicom.fields[2]: ...") and marked at the offending node.
  static support::YamlRead<DicomSectionV1> from_node(const support::YamlNode& node);

  // The section's checks: field regexes and names, filename patterns, file-filter globs, unknown
  // keys. Never fails; every problem is a message of the report.
  ValidationReport validate() const;
};

}  // namespace morva::dcm::deid
