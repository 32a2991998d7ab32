// Paths present in a data set: every element's path text, the form regular-expression selectors
// (repeating groups, hex patterns, keyword patterns) are matched against.
//
//   data set: (0010,0010) PatientName, (0008,1140) SQ [ {(0008,1155)} ], (0029,1010) private
//   get_dicom_data_elements_hex_path     -> 00081140, 00081140.0.00081155, 00100010, 00291010
//   get_dicom_data_elements_keyword_path -> PatientName, ReferencedImageSequence,
//                                           ReferencedImageSequence.0.ReferencedSOPInstanceUID
//   get_all_field_paths                  -> the keyword paths, then the hex paths
//
// Items are numbered from 0. None of these fail: a data set without elements gives no path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dataset.h"

namespace morva::dcm {

// Every element in ascending tag order as eight lower-case hexadecimal digits; an element whose
// value holds sequence items is followed by "{hex}.{i}.{p}" for each path p of each item i.
std::vector<std::string> get_dicom_data_elements_hex_path(const codec::DataSet& ds);

// The elements the standard dictionary names (private and unknown tags left out), sorted by
// keyword (byte order, stable): the keyword of each non-SQ element; for an SQ element holding an
// item list, its keyword followed by "{keyword}.{i}.{p}" for each path p of each item i. An SQ
// element whose value is not an item list gives nothing.
std::vector<std::string> get_dicom_data_elements_keyword_path(const codec::DataSet& ds);

// The keyword paths followed by the hex paths.
std::vector<std::string> get_all_field_paths(const codec::DataSet& ds);

// The paths of the private element (group, creator's block, element byte) inside the items of
// every sequence, at any depth: "{S}.{i}.{TAG}" where the item i of sequence S holds it, with S and
// TAG as eight upper-case hexadecimal digits (and the same below, "{S}.{i}.{path below}"). The
// top-level data set itself is not searched. The paths parse with parse_nested_field.
std::vector<std::string> get_private_tag_in_sequences(const codec::DataSet& ds, std::uint16_t group,
                                                      std::uint8_t element, std::string_view creator);

}  // namespace morva::dcm
