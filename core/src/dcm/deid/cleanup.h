// The two cleanups of a de-identification run: private elements (except those the profile names)
// at every depth, and top-level elements no field entry names.
//
// Neither can fail. Both can record what they removed, for the change report.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/dataset.h"
#include "dcm/field_path.h"

namespace morva::dcm::deid {

struct RemovalRecord {
  std::string path;
  std::optional<std::string> value_before;
};

// Removes every element of an odd group except the creator elements of `keep` and the elements
// of their blocks that `keep` names, here and inside every sequence item. Records carry `prefix`
// ("" at the top level; "Seq.0." inside items) before the element's tag text. Returns whether
// anything changed. A sequence whose items changed is written back with undefined length.
bool remove_private_tags_inner(codec::DataSet& ds, std::span<const PrivateTag> keep,
                               const std::string& prefix, std::vector<RemovalRecord>* records);

// Removes every top-level element whose tag is not the first step of one of the `defined` paths.
void remove_undefined_fields_inner(codec::DataSet& ds, std::span<const NestedPath> defined,
                                   std::vector<RemovalRecord>* records);
std::vector<RemovalRecord> remove_undefined_fields_with_report(codec::DataSet& ds,
                                                               std::span<const NestedPath> defined);

}  // namespace morva::dcm::deid
