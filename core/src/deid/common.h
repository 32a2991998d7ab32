// Shared pieces of profile validation: the report, edit-distance suggestions, and the checks every
// profile section runs on its extra keys and its file filter.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morva::deid {

// What validation found: warnings for settings and actions of other tools that this engine does
// not apply, errors for invalid content; each in the order found.
struct ValidationReport {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;
};

// Settings documented by other tools that share the profile format.
inline constexpr std::array<std::string_view, 3> KNOWN_FOREIGN_SETTING_KEYS = {"enforce-file-filter",
                                                                               "secret-key", "force-nonce"};

// Edit distance over Unicode characters (UTF-8 decoded; a stray byte counts as one character):
// unit cost for insertion, deletion and substitution, no transpositions.
std::size_t levenshtein(std::string_view a, std::string_view b);

// The candidate nearest to `key` within distance 2; on equal distances the earliest candidate.
// nullopt when no candidate is within 2.
std::optional<std::string> closest_key(std::string_view key, std::span<const std::string_view> candidates);

// Adds a message for each of `extra_keys` (sorted byte-wise): a warning for a documented foreign
// setting, otherwise an error with a did-you-mean over `known` followed by the foreign settings.
void report_unknown_keys(std::string_view section, std::vector<std::string> extra_keys,
                         std::span<const std::string_view> known, ValidationReport& report);

// Adds an error for each pattern of `filter` that is not a valid glob.
void validate_file_filter(std::string_view section, const std::optional<std::vector<std::string>>& filter,
                          ValidationReport& report);

}  // namespace morva::deid
