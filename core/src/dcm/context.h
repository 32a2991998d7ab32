// Context: the settings several file operations share (tags to extract, where to stop reading, the
// size limit, series grouping, the de-identification profile), configured once and then used for
// any number of files.
//
//   ContextSettings s;
//   s.include_tags = {"Modality"};
//   s.set_deid_profile(std::make_shared<const deid::DeidProfile>(*DeidProfile::from_yaml(yaml)));
//   Context ctx(std::move(s));
//   auto header = ctx.parse_header(bytes);
//   auto out = ctx.deid_header(bytes);
//
// A Context is immutable: a change of settings makes a new Context, so one Context may serve many
// threads at once. This is the one file of dcm/ that includes the de-identification engine: it sits on
// top of reading, metadata, grouping and profiles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/tag.h"
#include "dcm/deid/filename.h"
#include "dcm/deid/report.h"
#include "dcm/group.h"
#include "dcm/header.h"
#include "deid/profile.h"
#include "rules/field_access.h"
#include "support/result.h"

namespace morva::dcm {

inline constexpr std::string_view NO_PROFILE_TEXT = "No de-identification profile configured";

struct ContextSettings {
  std::optional<std::uint64_t> max_size;   // unset: the partial reader's default limit
  std::vector<std::string> include_tags;   // identifiers parse_header extracts besides the defaults
  std::vector<codec::Tag> stop_at_tags;    // read_until_pixels stops here too (and at the defaults)
  std::vector<std::string> group_by_tags;  // empty: the grouping's default tags
  bool split_localizer = true;
  std::shared_ptr<const morva::deid::DeidProfile> deid_profile;
  // The profile's filename rules and file filter, compiled with it (null without a dicom section).
  std::shared_ptr<const deid::FilenameRules> filename_rules;

  // Replaces the profile and compiles its filename rules.
  void set_deid_profile(std::shared_ptr<const morva::deid::DeidProfile> profile);
};

class Context {
 public:
  Context() = default;
  explicit Context(ContextSettings s) : s_(std::move(s)) {}
  const ContextSettings& settings() const { return s_; }

  // Header extraction with include_tags (and the default keywords); the reader's error.
  Result<HeaderMap> parse_header(std::span<const std::uint8_t> bytes) const;
  // What parse_header finds, before its map is made.
  Result<ParsedHeader> read_header(std::span<const std::uint8_t> bytes) const;
  // The profile applied to the bytes: NO_PROFILE_TEXT without a profile; the input unchanged when
  // the profile has no dicom section; else the engine's output or error.
  Result<std::vector<std::uint8_t>> deid_header(std::span<const std::uint8_t> bytes) const;
  Result<std::pair<std::vector<std::uint8_t>, deid::DeidReport>> deid_header_with_report(
      std::span<const std::uint8_t> bytes) const;
  // The metadata record of the header (base mapping, then normalisation), as text.
  std::map<std::string, std::string> get_morva_meta(const rules::FieldAccess& header) const;
  // The profile's filename rules; nullopt without a profile or dicom section.
  Result<std::optional<std::string>> rename_file(std::string_view filename,
                                                 std::span<const std::uint8_t> bytes) const;
  // The profile's file filter; true without a profile or dicom section.
  bool matches_file_filter(std::string_view filename) const;
  std::vector<DCMGroup> group_series(std::span<const PathHeader> files) const;
  // The partial reader on an open descriptor with stop_at_tags and max_size.
  Result<std::vector<std::uint8_t>> read_until_pixels(int fd) const;
  static bool is_dcm_filename(std::string_view filename);

 private:
  ContextSettings s_;
};

}  // namespace morva::dcm
