/*
 * Supports the validation messages of profile sections. levenshtein measures edit distance over
 * decoded characters. closest_key uses that distance to pick a suggestion within distance 2.
 * report_unknown_keys turns each unexpected key into a warning or into an error carrying that
 * suggestion. validate_file_filter compiles each glob pattern and records each failure. Every
 * finding is appended to the caller's ValidationReport in the order found.
 */
#include "deid/common.h"

#include <algorithm>
#include <numeric>

#include "support/glob.h"
#include "support/text.h"

namespace morva::deid {

std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::u32string x = support::decode_utf8_lossy(a);
  std::u32string y = support::decode_utf8_lossy(b);
  // One row of the distance table at a time.
  std::vector<std::size_t> row(y.size() + 1);
  // The first row is 0..|y|: the cost of building each prefix of y from the empty prefix of x.
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // diag holds the previous row's value at j-1 before it is overwritten, and up saves row[j] to
    // become the next diag; e.g. "ab" vs "ac" ends with row [2, 1, 1], giving 1.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t up = row[j];
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[y.size()];
}

std::optional<std::string> closest_key(std::string_view key, std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  // Starting at 3 with a strict less-than keeps only distances 0 to 2, and on ties the earliest
  // candidate; e.g. levenshtein("remvoe", "remove") is 2, since a swap costs two substitutions.
  std::size_t best_distance = 3;
  for (std::string_view c : candidates) {
    std::size_t d = levenshtein(key, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

void report_unknown_keys(std::string_view section, std::vector<std::string> extra_keys,
                         std::span<const std::string_view> known, ValidationReport& report) {
  if (extra_keys.empty()) return;
  // The keys are a by-value copy, so sorting here makes the message order independent of the
  // caller's order without touching the caller's list.
  std::sort(extra_keys.begin(), extra_keys.end());  // std::string compares bytes as unsigned
  std::vector<std::string_view> candidates(known.begin(), known.end());
  // Foreign keys are candidates too, so a near-miss of one of them is suggested as well.
  candidates.insert(candidates.end(), KNOWN_FOREIGN_SETTING_KEYS.begin(), KNOWN_FOREIGN_SETTING_KEYS.end());
  const std::string s(section);
  for (const std::string& key : extra_keys) {
    // Only an exact match with a foreign setting is downgraded to a warning; every other key
    // yields an error.
    bool foreign = std::find(KNOWN_FOREIGN_SETTING_KEYS.begin(), KNOWN_FOREIGN_SETTING_KEYS.end(), key) !=
                   KNOWN_FOREIGN_SETTING_KEYS.end();
    if (foreign) {
      report.warnings.push_back(s + "." + key +
                                ": a documented setting from another tool sharing this profile format — not "
                                "applied by this engine");
    } else if (auto suggestion = closest_key(key, candidates)) {
      report.errors.push_back(s + "." + key + ": unknown key — did you mean '" + s + "." + *suggestion +
                              "'?");
    } else {
      report.errors.push_back(s + "." + key +
                              ": unknown key — not one of this engine's settings, or a documented cross-tool "
                              "global setting");
    }
  }
}

void validate_file_filter(std::string_view section, const std::optional<std::vector<std::string>>& filter,
                          ValidationReport& report) {
  if (!filter) return;
  for (std::size_t i = 0; i < filter->size(); ++i) {
    const std::string& pattern = (*filter)[i];
    // Every pattern is compiled, so one list can yield several errors, each naming its index, e.g.
    // "dicom.file-filter[2]".
    auto g = support::Glob::compile(pattern);
    if (!g) {
      report.errors.push_back(std::string(section) + ".file-filter[" + std::to_string(i) +
                              "]: invalid glob '" + pattern + "': " + g.error());
    }
  }
}

}  // namespace morva::deid
