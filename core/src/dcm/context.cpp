/*
 * Implements Context by passing each file operation on to the dcm or deid function that does the
 * work, together with the matching fields of the stored settings. The de-identification calls fail
 * with NO_PROFILE_TEXT when no profile is set. Renaming and filtering fall back to no rename, and
 * to accepting every file, when no filename rules were compiled. set_deid_profile keeps the
 * compiled rules in step with the profile.
 */
#include "dcm/context.h"

#include "dcm/meta.h"
#include "dcm/partial.h"

namespace morva::dcm {

void ContextSettings::set_deid_profile(std::shared_ptr<const morva::deid::DeidProfile> profile) {
  // Cleared first, so a null profile or one without a dicom section keeps no rules compiled for an
  // earlier profile.
  filename_rules.reset();
  if (profile && profile->v1().dicom)
    filename_rules =
        std::make_shared<const deid::FilenameRules>(deid::FilenameRules::compile(*profile->v1().dicom));
  // The profile is moved only after its rules are compiled, since the compile step above still
  // reads through `profile`.
  deid_profile = std::move(profile);
}

Result<HeaderMap> Context::parse_header(std::span<const std::uint8_t> bytes) const {
  return dcm::parse_header(bytes, s_.include_tags);
}

Result<ParsedHeader> Context::read_header(std::span<const std::uint8_t> bytes) const {
  return dcm::read_header(bytes, s_.include_tags);
}

Result<std::vector<std::uint8_t>> Context::deid_header(std::span<const std::uint8_t> bytes) const {
  if (!s_.deid_profile) return Error{std::string(NO_PROFILE_TEXT)};
  return s_.deid_profile->deid_dcm(bytes);
}

Result<std::pair<std::vector<std::uint8_t>, deid::DeidReport>> Context::deid_header_with_report(
    std::span<const std::uint8_t> bytes) const {
  if (!s_.deid_profile) return Error{std::string(NO_PROFILE_TEXT)};
  return s_.deid_profile->deid_dcm_with_report(bytes);
}

std::map<std::string, std::string> Context::get_morva_meta(const rules::FieldAccess& header) const {
  return morva_meta_record(dcm::get_morva_meta(header)).to_string_map();
}

Result<std::optional<std::string>> Context::rename_file(std::string_view filename,
                                                        std::span<const std::uint8_t> bytes) const {
  if (!s_.filename_rules) return std::optional<std::string>();
  return s_.filename_rules->rename_file(filename, bytes);
}

bool Context::matches_file_filter(std::string_view filename) const {
  return !s_.filename_rules || s_.filename_rules->matches_file_filter(filename);
}

std::vector<DCMGroup> Context::group_series(std::span<const PathHeader> files) const {
  return dcm::group_series(files, s_.group_by_tags, s_.split_localizer);
}

Result<std::vector<std::uint8_t>> Context::read_until_pixels(int fd) const {
  return dcm::read_until_pixels(fd, s_.stop_at_tags, s_.max_size);
}

bool Context::is_dcm_filename(std::string_view filename) {
  return deid::is_dcm_filename(filename);
}

}  // namespace morva::dcm
