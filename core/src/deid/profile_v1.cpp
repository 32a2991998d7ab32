/*
 * Reads a version-1 de-identification profile from a YAML mapping and reports on it. from_node
 * walks the mapping once and sends the string keys "version", "name", "description" and "dicom" to
 * typed fields. Every other key goes into extra with its raw node. The first read error ends the
 * parse. validate starts from the DICOM section's own report, when there is one, and adds one
 * warning for each extra key.
 */
#include "deid/profile_v1.h"

#include <algorithm>

namespace morva::deid {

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
    // Known keys must also be string nodes. A scalar key of another type goes to extra under its
    // text, even when that text reads "version".
    if (k.is_string() && key == "version") {
      MORVA_ASSIGN_OR_RETURN(p.version, support::read_u32(v, "version"));
    } else if (k.is_string() && (key == "name" || key == "description")) {
      MORVA_ASSIGN_OR_RETURN((key == "name" ? p.name : p.description), support::read_opt_string(v, key));
    } else if (k.is_string() && key == "dicom") {
      // A null dicom value leaves the section absent instead of failing the read.
      if (v.is_null()) continue;
      MORVA_ASSIGN_OR_RETURN(p.dicom, dcm::deid::DicomSectionV1::from_node(v));
    } else {
      // emplace keeps the first node when a key repeats. A repeated known key is assigned again,
      // so its last value wins.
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
  // unordered_map iteration order is unspecified. Sorting gives the warnings a stable order.
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    report.warnings.push_back(k +
                              ": unrecognized top-level key — likely a setting or file-type section from "
                              "another tool sharing this profile format");
  }
  return report;
}

}  // namespace morva::deid
