// Filename rules and the file filter of a profile's `dicom` section, and the test for names that
// look like DICOM files.
//
//   auto rules = FilenameRules::compile(section);      // once per loaded profile
//   rules.rename_file("in/IMG_0001.dcm", bytes);        // "0001_P123.dcm", nullopt, or an error
//   rules.matches_file_filter("in/IMG_0001.dcm");       // the file-filter globs on the base name
//   is_dcm_filename("1.2.840.113619.2.55");             // true
//
// Text that a template takes from a DICOM element can never move the new name out of its directory:
// "/", "\" and control characters in it become "_", and a result of "." or ".." is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/dataset.h"
#include "dcm/deid/section.h"
#include "support/glob.h"
#include "support/regex.h"
#include "support/result.h"

namespace morva::dcm::deid {

// Digits only; a UID-like name of five or more components (optionally after 2 to 8 letters and a
// dot); or a name without "/" ending in .dcm, .dicom or .ima; case-insensitive, whole text.
extern const support::LazyRegex DCM_FILENAME_REGEX;

bool is_dcm_filename(std::string_view name);

// The last component of a "/"-separated path (trailing "/" and "/." ignored); the whole text when
// there is none ("", "/", a path ending in "..").
std::string_view base_name(std::string_view path);

// Fills every {name} of `tpl`: from `vars` (a regex's named groups) first, else from the element
// the name identifies in `ds` (a single tag identifier). Fails with "Template substitution failed: {}"
// listing every placeholder that could not be filled, joined with "; ".
Result<std::string> substitute_template(std::string_view tpl,
                                        std::span<const std::pair<std::string, std::string>> vars,
                                        const codec::DataSet& ds);

// True when a pattern of `filter` (when present) or else of `defaults` matches the base name; an
// absent filter with no defaults admits every name, an empty filter none. Invalid globs never match.
bool matches_file_filter(const std::optional<std::vector<std::string>>& filter,
                         std::span<const std::string> defaults, std::string_view filename);

// A section's filename rules and file filter, compiled once.
class FilenameRules {
 public:
  static FilenameRules compile(const DicomSectionV1& section);

  // The new name from the first rule whose input-regex finds a match in the base name (the bytes are
  // read only then), nullopt when no rule matches. Errors: "Invalid input-regex '{}': {}" (a rule
  // reached before any match), the reader's text, "Template substitution failed: {}".
  Result<std::optional<std::string>> rename_file(std::string_view filename,
                                                 std::span<const std::uint8_t> bytes) const;
  bool matches_file_filter(std::string_view filename) const;

 private:
  struct Rule {
    std::string input_regex;
    std::string output;
    Result<support::Regex> compiled = Error{""};
  };
  std::vector<Rule> rules_;
  std::optional<std::vector<std::string>> filter_;
  std::vector<std::optional<support::Glob>> globs_;  // nullopt: an invalid pattern, never matching
};

}  // namespace morva::dcm::deid
