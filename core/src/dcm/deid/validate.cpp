// Validation of the `dicom` section: what loading accepted but the engine could not use.
#include "dcm/deid/section.h"
#include "dcm/field_path.h"
#include "support/regex.h"

namespace morva::dcm::deid {

namespace {

// Validation only compiles; the engine compiles again (with JIT) when it runs the profile.
support::Regex::Options check_options() {
  support::Regex::Options o;
  o.jit = false;
  return o;
}

// The name of a field entry as the check sees it: nullopt for a repeating-group name (50xx/60xx,
// checked when it is expanded), the first tag tuple's digits when the name holds one, else the name.
std::optional<std::string> name_to_check(const std::string& name) {
  if (build_repeater_pattern(name, false)) return std::nullopt;
  if (auto m = DICOM_TAG_TUPLE_RE->find(name)) {
    std::string t(m->group(name, 1));
    t += m->group(name, 2);
    return t;
  }
  return name;
}

void check_field(std::size_t i, const FieldAction& f, ValidationReport& report) {
  const std::string where = "dicom.fields[" + std::to_string(i) + "]: ";
  if (f.selector.regex) {
    auto re = support::Regex::compile(*f.selector.regex, check_options());
    if (!re) report.errors.push_back(where + "invalid regex '" + *f.selector.regex + "': " + re.error());
  }
  if (f.selector.name) {
    if (auto text = name_to_check(*f.selector.name)) {
      auto parsed = parse_nested_field(*text);
      if (!parsed)
        report.errors.push_back(where + "unresolvable field name '" + *f.selector.name +
                                "': " + parsed.error());
    }
  }
  if (!f.foreign_keys.empty()) {
    std::string joined;
    for (std::size_t k = 0; k < f.foreign_keys.size(); ++k) {
      if (k) joined += ", ";
      joined += f.foreign_keys[k];
    }
    report.warnings.push_back(where + "key(s) [" + joined +
                              "] are a documented action from another tool sharing this profile format — not "
                              "applied by this engine");
  }
}

}  // namespace

ValidationReport DicomSectionV1::validate() const {
  ValidationReport report;
  if (fields) {
    for (std::size_t i = 0; i < fields->size(); ++i) check_field(i, (*fields)[i], report);
  }
  if (filenames) {
    for (std::size_t i = 0; i < filenames->size(); ++i) {
      const std::string& pattern = (*filenames)[i].input_regex;
      auto re = support::Regex::compile(pattern, check_options());
      if (!re) {
        report.errors.push_back("dicom.filenames[" + std::to_string(i) + "]: invalid input-regex '" +
                                pattern + "': " + re.error());
      }
    }
  }
  validate_file_filter("dicom", file_filter, report);
  std::vector<std::string> extra_keys;
  extra_keys.reserve(extra.size());
  for (const auto& [k, v] : extra) extra_keys.push_back(k);
  report_unknown_keys("dicom", std::move(extra_keys), DICOM_SECTION_KEYS, report);
  return report;
}

}  // namespace morva::dcm::deid
