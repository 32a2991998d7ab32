// The field entries of a profile's `dicom` section: the enumerations and key lists they use, each
// action's options, and the eight action records (the section itself is in dcm/deid/section.h).
//
// Field entries are strict: every key of an entry must be known, except the documented actions of
// other tools sharing the format, which turn the entry into one without effect.
//
//   auto entry = FieldAction::from_value(node);     // node: {name: PatientName, remove: true}
//   if (!entry) return entry.error();               // "multiple action keys present (...) — ..."
//   std::holds_alternative<RemoveAction>(entry->action);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "deid/common.h"
#include "support/result.h"
#include "support/yaml.h"
#include "support/yaml_read.h"

// Inside dcm::deid, the shared profile pieces are named without their namespace.
namespace morva::dcm::deid {
using morva::deid::closest_key;
using morva::deid::report_unknown_keys;
using morva::deid::validate_file_filter;
using morva::deid::ValidationReport;
}  // namespace morva::dcm::deid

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
// The age unit texts the schema lists (the reader also takes them in lower case).
inline constexpr std::array<std::string_view, 3> AGE_UNIT_NAMES = {"Y", "M", "D"};

// What an option's value is read as.
enum class OptionType { Bool, Number, Text, JitterUnit, JitterType };
// An option key of a field action: an optional value beside the action key.
struct ActionOption {
  std::string_view key;
  OptionType type;
};

// The options both increment actions share: each overrides the section setting of the same name
// ("date-increment-override" overrides "date-increment") for its entry.
inline constexpr std::array<ActionOption, 6> INCREMENT_OPTIONS = {{
    {"date-increment-override", OptionType::Number},
    {"jitter-date", OptionType::Bool},
    {"jitter-unit", OptionType::JitterUnit},
    {"jitter-range", OptionType::Number},
    {"datetime-min", OptionType::Text},
    {"datetime-max", OptionType::Text},
}};

namespace detail {
constexpr std::array<ActionOption, 1 + INCREMENT_OPTIONS.size()> increment_with(ActionOption format) {
  std::array<ActionOption, 1 + INCREMENT_OPTIONS.size()> out{};
  out[0] = format;
  for (std::size_t i = 0; i < INCREMENT_OPTIONS.size(); ++i) out[i + 1] = INCREMENT_OPTIONS[i];
  return out;
}
}  // namespace detail

// Each action's options, in the order the entry's record lists them.
inline constexpr std::array<ActionOption, 1> REPLACE_WITH_OPTIONS = {
    {{"replace-with-insert", OptionType::Bool}}};
inline constexpr auto INCREMENT_DATE_OPTIONS = detail::increment_with({"date-format", OptionType::Text});
inline constexpr auto INCREMENT_DATETIME_OPTIONS =
    detail::increment_with({"datetime-format", OptionType::Text});
inline constexpr std::array<ActionOption, 4> JITTER_OPTIONS = {{
    {"jitter-type", OptionType::JitterType},
    {"jitter-range", OptionType::Number},
    {"jitter-min", OptionType::Number},
    {"jitter-max", OptionType::Number},
}};

// The options of the action with key `action_key` (empty for an action without options or an
// unknown key).
std::span<const ActionOption> action_options(std::string_view action_key);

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
// The values of INCREMENT_OPTIONS, in that order; both increment actions hold them.
struct IncrementOptionValues {
  std::optional<double> date_increment_override;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<double> jitter_range;
  std::optional<std::string> datetime_min;
  std::optional<std::string> datetime_max;
};
struct IncrementDateAction : IncrementOptionValues {
  bool increment_date = false;
  std::optional<std::string> date_format;
};
struct IncrementDatetimeAction : IncrementOptionValues {
  bool increment_datetime = false;
  std::optional<std::string> datetime_format;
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

}  // namespace morva::dcm::deid
