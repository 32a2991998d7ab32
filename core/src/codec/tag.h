// Tag: a DICOM data element tag (group, element) and its text forms.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
