// The `dicom` section of a de-identification profile: its settings, its field entries and its
// filename rules, as read from YAML.
//
// The section is tolerant (keys it does not know are kept in `extra` and reported by validate()),
// field entries are strict: every key of an entry must be known, except the documented actions of
// other tools sharing the format, which turn the entry into one without effect.
//
//   auto entry = FieldAction::from_value(node);     // node: {name: PatientName, remove: true}
//   if (!entry) return entry.error();               // "multiple action keys present (...) — ..."
//   std::holds_alternative<RemoveAction>(entry->action);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "deid/common.h"
#include "support/result.h"
#include "support/yaml.h"
#include "support/yaml_read.h"

namespace morva::dcm::deid {

enum class JitterUnit { Weeks, Days, Hours, Minutes, Seconds };
enum class JitterType { Int, Float };
enum class AgeUnit { Years, Months, Days };

// The profile texts of each variant, in variant order.
inline constexpr std::array<std::string_view, 5> JITTER_UNIT_NAMES = {"weeks", "days", "hours", "minutes",
                                                                      "seconds"};
inline constexpr std::array<std::string_view, 2> JITTER_TYPE_NAMES = {"int", "float"};

// Readers of the enumerations from a YAML scalar. JitterUnit and JitterType take their exact
// lower-case texts; AgeUnit takes one of Y, y, M, m, D, d and fails with "invalid age unit: {}".
support::YamlRead<JitterUnit> read_jitter_unit(const support::YamlNode& n, std::string_view key);
support::YamlRead<JitterType> read_jitter_type(const support::YamlNode& n, std::string_view key);
support::YamlRead<AgeUnit> read_age_unit(const support::YamlNode& n, std::string_view key);
// A number option (increments, jitter ranges and bounds): NaN and the infinities are refused, as
// shifting a date by NaN days has no result.
support::YamlRead<double> read_finite_f64(const support::YamlNode& n, std::string_view key);

// This engine's action keys, in variant order.
inline constexpr std::array<std::string_view, 8> FIELD_ACTION_KEYS = {
    "remove", "keep", "replace-with", "increment-date", "increment-datetime", "hash", "hashuid", "jitter"};
inline constexpr std::array<std::string_view, 2> SELECTOR_KEYS = {"name", "regex"};

// An action of another tool sharing the profile format, with its documented option keys.
struct ForeignAction {
  std::string_view key;
  std::array<std::string_view, 3> options;  // empty views pad the list
  std::size_t option_count;
};
inline constexpr std::array<ForeignAction, 4> KNOWN_FOREIGN_ACTION_KEYS = {{
    {"identity", {}, 0},
    {"encrypt", {"secret-key", "public-key", "asymmetric-encryption"}, 3},
    {"decrypt", {"secret-key", "private-key", "asymmetric-encryption"}, 3},
    {"regex-sub", {"input-regex", "output", "groups"}, 3},
}};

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

// Which fields an entry addresses: a literal field path, a regular expression over field paths,
// both or neither (their content is checked by validation, their meaning set by the engine).
struct FieldSelector {
  std::optional<std::string> name;
  std::optional<std::string> regex;
};

struct RemoveAction {
  bool remove = false;
};
struct KeepAction {
  bool keep = false;
};
struct ReplaceWithAction {
  std::string replace_with;
  std::optional<bool> replace_with_insert;
};
struct IncrementDateAction {
  bool increment_date = false;
  std::optional<std::string> date_format;
  std::optional<double> date_increment_override;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<double> jitter_range;
  std::optional<std::string> datetime_min;
  std::optional<std::string> datetime_max;
};
struct IncrementDatetimeAction {
  bool increment_datetime = false;
  std::optional<std::string> datetime_format;
  std::optional<double> date_increment_override;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<double> jitter_range;
  std::optional<std::string> datetime_min;
  std::optional<std::string> datetime_max;
};
struct HashAction {
  bool hash = false;
};
struct HashUidAction {
  bool hashuid = false;
};
struct JitterAction {
  bool jitter = false;
  std::optional<JitterType> jitter_type;
  std::optional<double> jitter_range;
  std::optional<double> jitter_min;
  std::optional<double> jitter_max;
};
// An entry without an action of this engine: names fields (to keep them under remove-undefined),
// or stands in for an action of another tool.
struct AllowlistEntry {};

// One element of dicom.fields.
struct FieldAction {
  using Variant =
      std::variant<RemoveAction, KeepAction, ReplaceWithAction, IncrementDateAction, IncrementDatetimeAction,
                   HashAction, HashUidAction, JitterAction, AllowlistEntry>;
  Variant action;
  FieldSelector selector;
  // Keys of documented foreign actions found in the entry, in the entry's key order.
  std::vector<std::string> foreign_keys;

  // Converts one YAML value into an entry, or returns the message that explains why it is not one
  // (the fixed texts for shape, multiple actions and unknown keys; the typed reader's texts, which
  // name the key, for values).
  static Result<FieldAction> from_value(const support::YamlNode& value);

  // The action key of the variant ("remove", ...), or an empty view for an AllowlistEntry.
  std::string_view action_key() const;
};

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
  morva::deid::ValidationReport validate() const;
};

}  // namespace morva::dcm::deid
