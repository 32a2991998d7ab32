/*
 * Loads a profile from YAML in two stages: first the version check, then the typed version-1
 * reading. It also applies the profile to DICOM bytes. deid_encoded runs the compiled dicom
 * section and encodes the result, reusing a deflated input's compressed stream when the encoder is
 * given one. deid_dcm and deid_dcm_with_report flatten that encoding into one buffer.
 * validate_yaml folds a load failure into a report.
 */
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
    // Only an unsigned value other than 1 that fits in 32 bits is rejected here; e.g. "version: 2"
    // gives "Unsupported profile version: 2", while -1 or 5000000000 falls through to from_node,
    // which rejects it.
    if (auto n = v->as_u64(); n && *n != 1 && *n <= UINT32_MAX)
      return Unexpected{
          ProfileParseError{ProfileParseError::Kind::UnsupportedVersion, "", static_cast<std::uint32_t>(*n)}};
  }

  auto doc = DeidProfileV1::from_node(*tree);
  if (!doc)
    return Unexpected{ProfileParseError{ProfileParseError::Kind::Yaml, format_yaml_error(doc.error()), 0}};
  return DeidProfile(std::move(*doc));
}

DeidProfile::DeidProfile(DeidProfileV1 d) : doc_(std::move(d)) {
  // engine_ stays null when there is no dicom section; it is compiled once here and then shared by
  // copies through the shared_ptr.
  if (const auto& section = v1().dicom) engine_ = dcm::deid::CompiledSection::compile(*section);
}

Result<DeidProfile::Encoded> DeidProfile::deid_encoded(std::span<const std::uint8_t> bytes,
                                                       dcm::deid::DeidReport* report) const {
  Encoded out;
  if (!engine_) {
    // No dicom section: the input, unread.
    out.encoded.views.push_back({0, bytes.data(), bytes.size()});
    return out;
  }
  MORVA_ASSIGN_OR_RETURN(out.file, engine_->deid_file(bytes, report));
  // A deflated input's stream is taken up again where the output ends as the input did.
  std::optional<codec::DeflateReuse> reuse;
  // Pairs the input's compressed stream range with its inflated content; the encoder receives it
  // only when the file came from a deflated input.
  if (const auto& origin = out.file.deflated)
    reuse = codec::DeflateReuse{bytes.subspan(origin->stream_begin, origin->stream_size), *origin->inflated};
  auto encoded = codec::encode_part10(out.file.meta, out.file.dataset, reuse ? &*reuse : nullptr);
  if (!encoded) return Error{"Failed to write DICOM: " + encoded.error()};
  out.encoded = std::move(*encoded);
  return out;
}

namespace {
std::vector<std::uint8_t> flatten(const codec::EncodedFile& f) {
  // Sizes the buffer from f.size(), then copy_to writes every part into it in one pass.
  std::vector<std::uint8_t> out(f.size());
  f.copy_to(out.data());
  return out;
}
}  // namespace

Result<std::vector<std::uint8_t>> DeidProfile::deid_dcm(std::span<const std::uint8_t> bytes) const {
  MORVA_ASSIGN_OR_RETURN(Encoded e, deid_encoded(bytes, nullptr));
  return flatten(e.encoded);
}

Result<std::pair<std::vector<std::uint8_t>, dcm::deid::DeidReport>> DeidProfile::deid_dcm_with_report(
    std::span<const std::uint8_t> bytes) const {
  dcm::deid::DeidReport report;
  MORVA_ASSIGN_OR_RETURN(Encoded e, deid_encoded(bytes, &report));
  return std::make_pair(flatten(e.encoded), std::move(report));
}

ValidationReport DeidProfile::validate() const {
  return v1().validate();
}

ValidationReport DeidProfile::validate_yaml(std::string_view yaml) {
  auto p = from_yaml(yaml);
  // A load failure becomes a report with no warnings and its display text as the single error.
  if (!p) return ValidationReport{{}, {p.error().display()}};
  return p->validate();
}

}  // namespace morva::deid
