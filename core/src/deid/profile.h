// DeidProfile: a loaded, versioned de-identification profile.
//
//   auto p = DeidProfile::from_yaml(text);
//   if (!p) return p.error().display();   // "YAML parse error: 3:5: ..." / "Unsupported profile version: 2"
//   ValidationReport r = p->validate();
//
// A profile is immutable once loaded and may be read from several threads at once. Every operation
// is passed to the document of its version (only version 1 exists).
//
// Folder map (core/src/deid/): the profile as a document, whatever file type its sections speak of.
//   profile.h       the versioned profile (this file); profile_schema.cpp builds its JSON schema
//   profile_v1.h    the version-1 document: name, description, its sections
//   common.h        what every section's validation shares: the report, did-you-mean suggestions,
//                   unknown-key and file-filter checks
// The dicom section, its field entries and the engine that applies them live in core/src/dcm/deid/,
// which builds on this folder; nothing here but the document's own reading includes from there.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "dcm/deid/apply.h"
#include "deid/common.h"
#include "deid/profile_v1.h"
#include "support/result.h"
#include "support/yaml.h"

namespace morva::deid {

// Why a profile did not load.
struct ProfileParseError {
  enum class Kind { Yaml, UnsupportedVersion };
  Kind kind = Kind::Yaml;
  std::string message;        // Kind::Yaml: the formatted reader error
  std::uint32_t version = 0;  // Kind::UnsupportedVersion

  // "YAML parse error: {}" or "Unsupported profile version: {}".
  std::string display() const;
};

class DeidProfile {
 public:
  // Loads the profile from the whole YAML document.
  static Result<DeidProfile, ProfileParseError> from_yaml(std::string_view yaml);
  // "{line}:{column}: {message}" when the error has a position, else the message alone.
  static std::string format_yaml_error(const support::YamlError& e);

  // The profile's validation report.
  ValidationReport validate() const;
  // Loads and validates; a load failure is the report's single error. Never fails.
  static ValidationReport validate_yaml(std::string_view yaml);

  // The JSON Schema (draft 7) of the profile format, built once; the same document on every call.
  static const nlohmann::ordered_json& schema();
  // Its compact text (one line, non-ASCII written as it is), built once.
  static const std::string& schema_text();

  // The version-1 document (the only version).
  const DeidProfileV1& v1() const { return std::get<DeidProfileV1>(doc_); }

  // The de-identified file, encoded but not yet copied out: the caller sizes one output buffer and
  // copies into it (large values straight from `bytes`, which must outlive the result).
  struct Encoded {
    codec::FileObject file;  // holds buffers the encoding may view
    codec::EncodedFile encoded;
  };
  // Errors: the run's ("Failed to write DICOM: {}" for the writer's). With `report`, the run's
  // changes are appended to it.
  Result<Encoded> deid_encoded(std::span<const std::uint8_t> bytes, dcm::deid::DeidReport* report) const;

  // Applies the profile to one file (Part 10 or bare data set): the de-identified Part 10 file, or
  // the run's first error. Without a dicom section the bytes come back unchanged and unread.
  Result<std::vector<std::uint8_t>> deid_dcm(std::span<const std::uint8_t> bytes) const;
  // The same, with the change report.
  Result<std::pair<std::vector<std::uint8_t>, dcm::deid::DeidReport>> deid_dcm_with_report(
      std::span<const std::uint8_t> bytes) const;
  // The compiled dicom section, or nullptr when the profile has none. Shared by copies of the profile.
  const dcm::deid::CompiledSection* engine() const { return engine_.get(); }

 private:
  explicit DeidProfile(DeidProfileV1 d);
  std::variant<DeidProfileV1> doc_;
  std::shared_ptr<const dcm::deid::CompiledSection> engine_;
};

}  // namespace morva::deid
