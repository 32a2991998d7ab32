// Tag: a DICOM data element tag (group, element) and its text forms.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morva::codec {

struct Tag {
  std::uint16_t group = 0;
  std::uint16_t element = 0;

  constexpr Tag() = default;
  constexpr Tag(std::uint16_t g, std::uint16_t e) : group(g), element(e) {}
  static constexpr Tag from_u32(std::uint32_t v) {
    return Tag(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF));
  }
  // Group in the high half, element in the low half: the order of tags in a data set.
  constexpr std::uint32_t value() const { return (std::uint32_t(group) << 16) | element; }
  constexpr bool is_private() const { return (group & 1) != 0; }
  // (gggg,0010)-(gggg,00FF) of an odd group.
  constexpr bool is_private_creator() const { return is_private() && element >= 0x10 && element <= 0xFF; }

  friend constexpr bool operator==(Tag a, Tag b) { return a.value() == b.value(); }
  friend constexpr auto operator<=>(Tag a, Tag b) { return a.value() <=> b.value(); }
};

inline constexpr Tag ITEM_TAG{0xFFFE, 0xE000};
inline constexpr Tag ITEM_DELIMITATION_TAG{0xFFFE, 0xE00D};
inline constexpr Tag SEQUENCE_DELIMITATION_TAG{0xFFFE, 0xE0DD};
inline constexpr Tag PIXEL_DATA_TAG{0x7FE0, 0x0010};
inline constexpr Tag PIXEL_REPRESENTATION_TAG{0x0028, 0x0103};
inline constexpr Tag SPECIFIC_CHARACTER_SET_TAG{0x0008, 0x0005};

// A fixed set of tags asked about once per element read: an open-addressing table of at most four
// times as many slots as tags, so a test is one or two probes.
class TagSet {
 public:
  explicit TagSet(std::span<const Tag> tags);
  bool contains(Tag t) const {
    const std::uint32_t v = t.value();
    for (std::size_t i = home(v);; i = (i + 1) & mask_) {
      const std::uint32_t s = slots_[i];
      if (s == v) return s != EMPTY || has_empty_value_;
      if (s == EMPTY) return false;
    }
  }

 private:
  // (FFFF,FFFF) marks a free slot; the set remembers apart whether it holds that tag itself.
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;
  std::size_t home(std::uint32_t v) const { return ((v * 0x9E3779B1u) >> 16) & mask_; }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  bool has_empty_value_ = false;
};

// "(GGGG,EEEE)" with upper-case hexadecimal digits.
std::string tag_text(Tag t);
// Eight lower-case hexadecimal digits, group then element ("00100010").
std::string tag_hex_lower(Tag t);
// Eight upper-case hexadecimal digits ("00100010", "0029100A").
std::string tag_hex_upper(Tag t);
// Parses "GGGG,EEEE", "(GGGG,EEEE)" or "GGGGEEEE" (exactly four hexadecimal digits each, either case,
// no spaces); nullopt otherwise.
std::optional<Tag> parse_tag_text(std::string_view s);

}  // namespace morva::codec
