// Reading the `dicom` section of a profile from its YAML mapping.
#include "dcm/deid/section.h"

#include <algorithm>

namespace morva::dcm::deid {

using support::YamlNode;
using support::YamlRead;

namespace {

// Prefix for every error path in this section, as in "dicom.salt".
const std::string SECTION = "dicom";

std::string path_of(std::string_view key) {
  return SECTION + "." + std::string(key);
}

// "file-filter": one text or a list of texts.
YamlRead<std::vector<std::string>> read_string_or_vec(const YamlNode& n, std::string_view path) {
  constexpr std::string_view msg = "data did not match any variant of untagged enum StringOrVec";
  // A single text becomes a one-item list, so "*.dcm" reads as {"*.dcm"}.
  if (n.is_string()) return std::vector<std::string>{n.text()};
  if (!n.is_sequence()) return Unexpected{support::error_at(n, path, msg)};
  std::vector<std::string> out;
  for (const YamlNode& item : n.items()) {
    // A non-text item fails with the same message, positioned at the list rather than at the item.
    if (!item.is_string()) return Unexpected{support::error_at(n, path, msg)};
    out.push_back(item.text());
  }
  return out;
}

// Stops at the first bad entry. That entry's message gets the item's position and an indexed path
// such as "dicom.fields[2]".
YamlRead<std::vector<FieldAction>> read_fields(const YamlNode& n, std::string_view path) {
  if (!n.is_sequence()) return Unexpected{support::invalid_type(n, path, "a sequence of field entries")};
  std::vector<FieldAction> out;
  out.reserve(n.items().size());
  for (std::size_t i = 0; i < n.items().size(); ++i) {
    const YamlNode& item = n.items()[i];
    auto entry = FieldAction::from_value(item);
    if (!entry) {
      std::string where = std::string(path) + "[" + std::to_string(i) + "]";
      return Unexpected{support::error_at(item, where, entry.error())};
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

// Both keys are required. A repeated key overwrites the earlier value, and any other key fails
// with its name.
YamlRead<FilenameRule> read_filename_rule(const YamlNode& n, const std::string& where) {
  if (!n.is_mapping())
    return Unexpected{support::invalid_type(n, where, "a mapping with the keys input-regex and output")};
  std::optional<std::string> input_regex, output;
  for (std::size_t i = 0; i < n.map_size(); ++i) {
    const YamlNode& k = n.key(i);
    std::optional<std::string>* slot = nullptr;
    if (k.is_string() && k.text() == "input-regex") slot = &input_regex;
    if (k.is_string() && k.text() == "output") slot = &output;
    if (slot == nullptr) {
      // A non-scalar key has no text, so its description names it in the error.
      std::string name = k.is_scalar() ? k.text() : k.describe();
      return Unexpected{
          support::error_at(k, where, "unknown key \"" + name + "\", expected one of input-regex, output")};
    }
    // The key is known to be text here, because a slot is only chosen for a text key. Value errors
    // name a path such as "dicom.filenames[0].output".
    MORVA_ASSIGN_OR_RETURN(*slot, support::read_string(n.value(i), where + "." + k.text()));
  }
  if (!input_regex) return Unexpected{support::error_at(n, where, "missing key \"input-regex\"")};
  if (!output) return Unexpected{support::error_at(n, where, "missing key \"output\"")};
  return FilenameRule{std::move(*input_regex), std::move(*output)};
}

YamlRead<std::vector<FilenameRule>> read_filenames(const YamlNode& n, std::string_view path) {
  if (!n.is_sequence()) return Unexpected{support::invalid_type(n, path, "a sequence of filename rules")};
  std::vector<FilenameRule> out;
  for (std::size_t i = 0; i < n.items().size(); ++i) {
    MORVA_ASSIGN_OR_RETURN(
        auto rule, read_filename_rule(n.items()[i], std::string(path) + "[" + std::to_string(i) + "]"));
    out.push_back(std::move(rule));
  }
  return out;
}

// Reads `value` into `slot` with `read` (null leaves it absent), naming the key by its path.
template <typename T, typename F>
YamlRead<void> set(std::optional<T>& slot, const YamlNode& value, std::string_view key, F read) {
  // A null value leaves the slot as it was, so `salt: ~` reads as absent.
  if (value.is_null()) return {};
  MORVA_ASSIGN_OR_RETURN(slot, read(value, path_of(key)));
  return {};
}

// Reads the value of the known key `key` into its field of `s`.
YamlRead<void> read_key(DicomSectionV1& s, const std::string& key, const YamlNode& v) {
  // Each known key goes to its own field, together with the reader for that field's type. The two
  // uid counts are read as unsigned 64-bit values.
  if (key == "fields") return set(s.fields, v, key, read_fields);
  if (key == "filenames") return set(s.filenames, v, key, read_filenames);
  if (key == "file-filter") return set(s.file_filter, v, key, read_string_or_vec);
  if (key == "date-increment") return set(s.date_increment, v, key, read_finite_f64);
  if (key == "date-format") return set(s.date_format, v, key, support::read_string);
  if (key == "datetime-format") return set(s.datetime_format, v, key, support::read_string);
  if (key == "jitter-date") return set(s.jitter_date, v, key, support::read_bool);
  if (key == "jitter-unit") return set(s.jitter_unit, v, key, read_jitter_unit);
  if (key == "datetime-min") return set(s.datetime_min, v, key, support::read_string);
  if (key == "datetime-max") return set(s.datetime_max, v, key, support::read_string);
  if (key == "jitter-type") return set(s.jitter_type, v, key, read_jitter_type);
  if (key == "jitter-range") return set(s.jitter_range, v, key, read_finite_f64);
  if (key == "patient-age-from-birthdate")
    return set(s.patient_age_from_birthdate, v, key, support::read_bool);
  if (key == "patient-age-units") return set(s.patient_age_units, v, key, read_age_unit);
  if (key == "recurse-sequence") return set(s.recurse_sequence, v, key, support::read_bool);
  if (key == "remove-private-tags") return set(s.remove_private_tags, v, key, support::read_bool);
  if (key == "remove-undefined") return set(s.remove_undefined, v, key, support::read_bool);
  if (key == "uid-prefix-fields") return set(s.uid_prefix_fields, v, key, support::read_u64);
  if (key == "uid-suffix-fields") return set(s.uid_suffix_fields, v, key, support::read_u64);
  if (key == "uid-numeric-name") return set(s.uid_numeric_name, v, key, support::read_string);
  if (key == "replace-with-insert") return set(s.replace_with_insert, v, key, support::read_bool);
  if (key == "salt") return set(s.salt, v, key, support::read_string);
  return {};
}

}  // namespace

YamlRead<DicomSectionV1> DicomSectionV1::from_node(const YamlNode& node) {
  // Anything other than a mapping fails at "dicom".
  if (!node.is_mapping()) return Unexpected{support::invalid_type(node, SECTION, "a mapping")};
  DicomSectionV1 s;
  for (std::size_t i = 0; i < node.map_size(); ++i) {
    const YamlNode& k = node.key(i);
    const YamlNode& v = node.value(i);
    auto text = support::key_text(k);
    // A key that key_text cannot turn into text, such as a mapping, fails the whole section.
    if (!text) return Unexpected{support::invalid_type(k, SECTION, "scalar keys")};
    const std::string& key = *text;
    // A non-text scalar key (for example 1 or true) and an unknown name are both kept in `extra`
    // with their value node unread. For example, `foo: 1` ends up there.
    if (!k.is_string() ||
        std::find(DICOM_SECTION_KEYS.begin(), DICOM_SECTION_KEYS.end(), key) == DICOM_SECTION_KEYS.end()) {
      s.extra.emplace(key, v);
      continue;
    }
    // The first failing key ends the read. A repeated known key is read again, and its later
    // non-null value replaces the earlier one.
    MORVA_TRY(read_key(s, key, v));
  }
  return s;
}

}  // namespace morva::dcm::deid
