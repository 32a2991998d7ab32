#include "deid/profile.h"

namespace morva::deid {


std::string ProfileParseError::display() const {
  if (kind == Kind::UnsupportedVersion) return "Unsupported profile version: " + std::to_string(version);
  return "YAML parse error: " + message;
}

std::string DeidProfile::format_yaml_error(const support::YamlError& e) {
  if (!e.mark) return e.message;
  return std::to_string(e.mark->line) + ":" + std::to_string(e.mark->column) + ": " + e.message;
}

Result<DeidProfile, ProfileParseError> DeidProfile::from_yaml(std::string_view yaml) {
  auto tree = support::parse_yaml(yaml);
  if (!tree)
    return Unexpected{ProfileParseError{ProfileParseError::Kind::Yaml, format_yaml_error(tree.error()), 0}};

  // The version decides how the rest is read; judge it before anything else. Values that are not a
  // non-negative 32-bit integer are left to the typed reading below, which rejects them.
  if (const support::YamlNode* v = tree->find("version")) {
    if (auto n = v->as_u64(); n && *n != 1 && *n <= UINT32_MAX)
      return Unexpected{
          ProfileParseError{ProfileParseError::Kind::UnsupportedVersion, "", static_cast<std::uint32_t>(*n)}};
  }

  auto doc = DeidProfileV1::from_node(*tree);
  if (!doc)
    return Unexpected{ProfileParseError{ProfileParseError::Kind::Yaml, format_yaml_error(doc.error()), 0}};
  return DeidProfile(std::move(*doc));
}

ValidationReport DeidProfile::validate() const {
  return v1().validate();
}

ValidationReport DeidProfile::validate_yaml(std::string_view yaml) {
  auto p = from_yaml(yaml);
  if (!p) return ValidationReport{{}, {p.error().display()}};
  return p->validate();
}

}  // namespace morva::deid
