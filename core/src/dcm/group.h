// Series grouping: files whose grouping tags have the same values form one group; optionally each
// group's localizer images (orientation, position or matrix size out of line with the rest) are split
// off into a group of their own.
//
//   std::vector<PathHeader> files = ...;        // (path, parsed header) per file
//   auto groups = group_series(files, {}, true);  // by StudyInstanceUID and SeriesInstanceUID
//   groups[0].paths; groups[0].is_localizer;
//
// Nothing here fails: missing tags give empty key parts, missing or malformed geometry scores 0.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dcm/header_lookup.h"

namespace morva::dcm {

struct DCMGroup {
  std::vector<std::string> paths;
  bool is_localizer = false;
  friend bool operator==(const DCMGroup&, const DCMGroup&) = default;
};

// One input file: its path (carried through, never opened) and its parsed header.
struct PathHeader {
  std::string path;
  HeaderMap header;
};

// Tags used when the caller gives none.
inline constexpr std::string_view DEFAULT_GROUP_TAGS[] = {"StudyInstanceUID", "SeriesInstanceUID"};
// Score a localizer test gives a file that breaks with the series, and each test's weight.
inline constexpr int LOCALIZER_SCORE = 30;

// Header keys that the localizer split reads.
inline constexpr std::string_view LOCALIZER_TAGS[] = {"InstanceNumber", "ImageOrientationPatient",
                                                      "ImagePositionPatient", "Rows", "Columns"};

// Every header key group_series reads with these arguments; values under other keys never matter.
std::vector<std::string_view> group_series_keys(std::span<const std::string> group_by_tags,
                                                bool split_localizer);

// Groups in ascending key order (keys compared part by part, each by its bytes); paths of a group
// that is not split keep input order.
std::vector<DCMGroup> group_series(std::span<const PathHeader> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer);

// The display text of the value under each tag, or "" when the header has none.
std::vector<std::string> tag_key(const HeaderMap& header, std::span<const std::string_view> tags);

struct TestScores {
  std::vector<int> scores;  // 0 or LOCALIZER_SCORE per header
  int weight = LOCALIZER_SCORE;
};

// The geometric jump test over the headers' vectors under `tag` (in the given order): files on the
// minority side of an odd number of improbable jumps in successive distances score LOCALIZER_SCORE.
TestScores score_by_euclidean(std::span<const HeaderMap* const> headers, std::string_view tag);
// The matrix-size test: files whose (Rows, Columns) differ from the most frequent pair score
// LOCALIZER_SCORE.
TestScores score_by_matrix_size(std::span<const HeaderMap* const> headers);

// An IntList as floats, a FloatList unchanged; any other kind gives nothing.
std::optional<std::vector<double>> parse_f64_list(const DicomValue& value);

// The complementary error function for z >= 0, by the Chebyshev fit of fractional error < 1.2e-7.
double erfc_approx(double z);

}  // namespace morva::dcm
