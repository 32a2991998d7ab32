// Header extraction: elements → DicomValue, identifiers → keys, whole data sets → flat rows.
//
//   auto map = parse_header(bytes, {"(0010,0010)", "StudyDate"});   // + the 26 default keywords
//   auto rows = parse_header_full(bytes);                            // every element, document order
//
// Per-element problems never fail these operations: unconvertible values become Unsupported,
// unresolvable identifiers are skipped. Only the reader's failure is an error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codec/dataset.h"
#include "dcm/field_path.h"
#include "dcm/value.h"
#include "support/result.h"

namespace morva::dcm {

inline constexpr std::array<std::string_view, 26> DEFAULT_HEADER_KEYWORDS = {
    "AcquisitionDate",
    "AcquisitionDateTime",
    "AcquisitionTime",
    "Columns",
    "ImageOrientationPatient",
    "ImagePositionPatient",
    "InstanceNumber",
    "OperatorsName",
    "PatientAge",
    "PatientBirthDate",
    "PatientID",
    "PatientName",
    "PatientSex",
    "PatientWeight",
    "ProtocolName",
    "Rows",
    "SeriesDate",
    "SeriesDescription",
    "SeriesInstanceUID",
    "SeriesNumber",
    "SeriesTime",
    "StudyDate",
    "StudyDescription",
    "StudyInstanceUID",
    "StudyTime",
    "TimezoneOffsetFromUTC",
};
static_assert(std::is_sorted(DEFAULT_HEADER_KEYWORDS.begin(), DEFAULT_HEADER_KEYWORDS.end()),
              "DEFAULT_HEADER_KEYWORDS: callers find a keyword by binary search");

// The header value of one element of `owner` (its VR decides the conversion).
DicomValue element_value(const codec::Element& e, const codec::DataSet& owner);
// The element (group, element) of this data set (not of its items); "Missing element: {}" when absent.
Result<DicomValue> get_dcm_value(const codec::DataSet& ds, std::uint16_t group, std::uint16_t element);

// A resolved identifier: a plain tag or a private tag with its creator.
using TagAddress = std::variant<codec::Tag, PrivateTag>;
Result<std::pair<TagAddress, DicomValue>> resolve_tag_and_value(const codec::DataSet& ds,
                                                                std::string_view identifier);
// (key, value): the keyword for known plain tags, else the identifier as written.
Result<std::pair<std::string, DicomValue>> extract_dcm_values(const codec::DataSet& ds,
                                                              std::string_view identifier);

// Keys in first-insertion order; a later value for the same key replaces the earlier one.
using HeaderMap = std::vector<std::pair<std::string, DicomValue>>;

// Reads `bytes` with the flexible reader and extracts the identifiers followed by the defaults.
Result<HeaderMap> parse_header(std::span<const std::uint8_t> bytes, std::span<const std::string> identifiers);
// The same on an already read data set.
HeaderMap extract_header(const codec::DataSet& ds, std::span<const std::string> identifiers);

struct DicomHeaderRow {
  std::string path;
  std::string keyword;
  std::string tag;
  std::size_t depth = 0;
  bool is_sq = false;
  std::string value;
};

Result<std::vector<DicomHeaderRow>> parse_header_full(std::span<const std::uint8_t> bytes);
// Appends the rows of `ds` (elements in tag order, each sequence followed by its items' rows).
void walk_dataset(const codec::DataSet& ds, const std::string& prefix, std::size_t depth,
                  std::vector<DicomHeaderRow>& rows);

}  // namespace morva::dcm
