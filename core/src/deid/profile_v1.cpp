#include "deid/profile_v1.h"

#include <algorithm>

namespace morva::deid {

using support::Unexpected;
using support::YamlNode;
using support::YamlRead;

YamlRead<DeidProfileV1> DeidProfileV1::from_node(const YamlNode& root) {
  if (!root.is_mapping())
    return Unexpected{
        support::YamlError{"invalid type: " + root.describe() + ", expected a profile mapping", root.mark()}};
  DeidProfileV1 p;
  for (std::size_t i = 0; i < root.map_size(); ++i) {
    const YamlNode& k = root.key(i);
    const YamlNode& v = root.value(i);
    auto text = support::key_text(k);
    if (!text)
      return Unexpected{
          support::YamlError{"invalid type: " + k.describe() + " as a key, expected a scalar key", k.mark()}};
    const std::string& key = *text;
    if (k.is_string() && key == "version") {
      auto r = support::read_u32(v, "version");
      if (!r) return Unexpected{std::move(r).error()};
      p.version = *r;
    } else if (k.is_string() && (key == "name" || key == "description")) {
      auto r = support::read_opt_string(v, key);
      if (!r) return Unexpected{std::move(r).error()};
      (key == "name" ? p.name : p.description) = std::move(*r);
    } else if (k.is_string() && key == "dicom") {
      if (v.is_null()) continue;
      auto r = dcm::deid::DicomSectionV1::from_node(v);
      if (!r) return Unexpected{std::move(r).error()};
      p.dicom = std::move(*r);
    } else {
      p.extra.emplace(key, v);
    }
  }
  return p;
}

ValidationReport DeidProfileV1::validate() const {
  ValidationReport report = dicom ? dicom->validate() : ValidationReport{};
  std::vector<std::string> keys;
  keys.reserve(extra.size());
  for (const auto& [k, v] : extra) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    report.warnings.push_back(k +
                              ": unrecognized top-level key — likely a setting or file-type section from "
                              "another tool sharing this profile format");
  }
  return report;
}

}  // namespace morva::deid
