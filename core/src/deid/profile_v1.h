// Version 1 of the de-identification profile document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "dcm/deid/section.h"
#include "deid/common.h"
#include "support/yaml.h"
#include "support/yaml_read.h"

namespace morva::deid {

struct DeidProfileV1 {
  std::uint32_t version = 1;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<dcm::deid::DicomSectionV1> dicom;
  // Top-level keys this engine does not know, with their values as written.
  std::unordered_map<std::string, support::YamlNode> extra;

  // Reads the document from its top-level YAML value (which must be a mapping).
  static support::YamlRead<DeidProfileV1> from_node(const support::YamlNode& root);

  // The section's report, then a warning for each unknown top-level key (sorted byte-wise).
  ValidationReport validate() const;
};

}  // namespace morva::deid
