// Field paths: the text that addresses a DICOM element, parsed into steps.
//
//   parse_nested_field("PatientName")                 -> [Tag (0010,0010)]
//   parse_nested_field("00100010"), "0x00100010", "0010,0010", "(0010,0010)"  -> the same
//   parse_nested_field("ReferencedImageSequence.*.ReferencedSOPInstanceUID")
//       -> [Tag (0008,1140), Wildcard, Tag (0008,1155)]
//   parse_nested_field("(0029,\"SIEMENS CSA HEADER\",10)")
//       -> [Private (0029, "SIEMENS CSA HEADER", 10)]
//   path_text(steps)                                  -> "ReferencedImageSequence.*.ReferencedSOPInstanceUID"
//   build_repeater_pattern("60xx3000", false)         -> "^60[0-9A-Fa-f]{2}3000$"
//
// Paths are map keys elsewhere: NestedItem has equality and std::hash, and NestedPathHash hashes a
// whole path. The regular expressions below are process-wide, compiled on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/tag.h"
#include "support/regex.h"
#include "support/result.h"

namespace morva::dcm {

// A private element named by its creator. `element` is the byte within the creator's block; the
// full element number is known only against a data set, from where the creator sits.
struct PrivateTag {
  std::uint16_t group = 0;
  std::string creator;  // 1 to 64 characters
  std::uint8_t element = 0;

  // (0029,xx10) "SIEMENS CSA HEADER"
  std::string display() const;
  friend bool operator==(const PrivateTag&, const PrivateTag&) = default;
};

// Item number within the sequence reached by the previous step, from 0.
struct ItemIndex {
  std::uint64_t value = 0;
  friend bool operator==(ItemIndex, ItemIndex) = default;
};

// Every item of the sequence reached by the previous step.
struct Wildcard {
  friend bool operator==(Wildcard, Wildcard) = default;
};

// One step of a path: Tag, Private, Index or Wildcard (in this order of `kind()`).
class NestedItem {
 public:
  enum class Kind : std::uint8_t { Tag, Private, Index, Wildcard };

  NestedItem(codec::Tag t) : v_(t) {}
  NestedItem(PrivateTag p) : v_(std::move(p)) {}
  NestedItem(ItemIndex i) : v_(i) {}
  NestedItem(Wildcard w) : v_(w) {}
  static NestedItem index(std::uint64_t i) { return NestedItem(ItemIndex{i}); }
  static NestedItem wildcard() { return NestedItem(Wildcard{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // The payload when the step is of that kind, else nullptr; borrowed from the step.
  const codec::Tag* tag() const { return std::get_if<codec::Tag>(&v_); }
  const PrivateTag* private_tag() const { return std::get_if<PrivateTag>(&v_); }
  const std::uint64_t* item_index() const {
    const ItemIndex* i = std::get_if<ItemIndex>(&v_);
    return i ? &i->value : nullptr;
  }
  bool is_wildcard() const { return kind() == Kind::Wildcard; }

  friend bool operator==(const NestedItem&, const NestedItem&) = default;

 private:
  std::variant<codec::Tag, PrivateTag, ItemIndex, Wildcard> v_;
};

using NestedPath = std::vector<NestedItem>;

// The standard dictionary keyword of (group, element), or its tag text "(GGGG,EEEE)" when the
// dictionary does not know it (or gives it no keyword).
std::string tag_keyword_or_hex(std::uint16_t group, std::uint16_t element);

// Parses a field path. Errors: "Invalid private tag group in {}: {}", "Invalid private tag element
// in {}: {}", "Invalid hex tag {}: {}", "Invalid tag name: {}". Steps are not checked for how they
// combine (an Index first, two Tags in a row): callers give them meaning.
Result<NestedPath> parse_nested_field(std::string_view text);

// One step's canonical text: keyword or (GGGG,EEEE); (GGGG,"creator",EE); decimal index; "*".
std::string nested_item_text(const NestedItem& step);
// The steps' canonical texts joined by ".": the form report paths use.
std::string path_text(std::span<const NestedItem> path);

// The regular expression (text) for a repeating-group name (60xx3000, 0x60xx3000, (60xx,3000)),
// matched against lower-case hex paths: "^{core}$", or ".*{core}$" when `any_depth`; nullopt when
// the name is not a repeating-group name.
std::optional<std::string> build_repeater_pattern(std::string_view name, bool any_depth);

// (gggg,"creator",ee): group, creator (quotes optional, not captured), element byte.
extern const support::LazyRegex PRIVATE_TAG_RE;
// 60xx3000 or 0x60xx3000 (groups 50xx and 60xx): the name without 0x.
extern const support::LazyRegex REPEATER_HEX_RE;
// (60xx,3000) anywhere in the text: the group with its xx, the element.
extern const support::LazyRegex REPEATER_TUPLE_RE;
// (gggg,eeee) anywhere in the text: group, element.
extern const support::LazyRegex DICOM_TAG_TUPLE_RE;

// Hash of a whole path, for unordered maps keyed by NestedPath.
struct NestedPathHash {
  std::size_t operator()(const NestedPath& path) const;
};

}  // namespace morva::dcm

template <>
struct std::hash<morva::dcm::PrivateTag> {
  std::size_t operator()(const morva::dcm::PrivateTag& p) const;
};

template <>
struct std::hash<morva::dcm::NestedItem> {
  std::size_t operator()(const morva::dcm::NestedItem& step) const;
};
