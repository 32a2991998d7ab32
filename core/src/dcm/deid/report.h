// The change report: one entry per field a run touched, with the element's value before and after.
//
//   {path "PatientName", action "replace-with", selector "PatientName", before "Doe^John", after "ANON"}
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/dataset.h"
#include "dcm/field_path.h"

namespace morva::dcm::deid {

struct DeidReportEntry {
  std::string path;      // canonical path text: keywords, (GGGG,EEEE), (GGGG,"creator",EE), indices, "*"
  std::string action;    // "remove", ..., "hash-uid", "remove-private-tags", "remove-undefined"
  std::string selector;  // the entry's name, "/{regex}/", or the cleanup's name
  std::optional<std::string> value_before;  // absent: no readable element
  std::optional<std::string> value_after;
};
using DeidReport = std::vector<DeidReportEntry>;

// The display text of the element at the end of `path`, or nullopt: a standard or private tag at
// this level, or a sequence tag, an item index and the rest of the path inside that item. A
// wildcard step, a missing element or an index out of range reads as absent.
std::optional<std::string> read_nested_value(const codec::DataSet& ds, std::span<const NestedItem> path);

}  // namespace morva::dcm::deid
