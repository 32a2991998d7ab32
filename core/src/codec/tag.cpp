/*
 * Formats tags as fixed-width hexadecimal text, parses that text back, and builds the TagSet
 * lookup table. Every text form uses four hex digits per half, written by put_hex4 and read by
 * hex4, so parse_tag_text accepts what tag_text and the two hex forms produce.
 */
#include "codec/tag.h"

namespace morva::codec {

namespace {

// Emits the nibbles from high to low, so 0x00A1 gives 00A1 with its leading zeros kept.
void put_hex4(std::string& out, std::uint16_t v, const char* digits) {
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
}

constexpr const char* UPPER = "0123456789ABCDEF";
constexpr const char* LOWER = "0123456789abcdef";

std::optional<std::uint16_t> hex4(std::string_view s) {
  if (s.size() != 4) return std::nullopt;
  std::uint16_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  return v;
}

}  // namespace

std::string tag_text(Tag t) {
  std::string s;
  s.reserve(11);
  s.push_back('(');
  put_hex4(s, t.group, UPPER);
  s.push_back(',');
  put_hex4(s, t.element, UPPER);
  s.push_back(')');
  return s;
}

std::string tag_hex_lower(Tag t) {
  std::string s;
  s.reserve(8);
  put_hex4(s, t.group, LOWER);
  put_hex4(s, t.element, LOWER);
  return s;
}

std::string tag_hex_upper(Tag t) {
  std::string s;
  s.reserve(8);
  put_hex4(s, t.group, UPPER);
  put_hex4(s, t.element, UPPER);
  return s;
}

std::optional<Tag> parse_tag_text(std::string_view s) {
  if (s.size() == 8) {
    auto g = hex4(s.substr(0, 4)), e = hex4(s.substr(4, 4));
    if (g && e) return Tag(*g, *e);
    return std::nullopt;
  }
  // Strips the parentheses first, so (0010,0020) and 0010,0020 take the same path. Any other
  // 11-character text ends in nullopt.
  if (s.size() == 11 && s.front() == '(' && s.back() == ')') s = s.substr(1, 9);
  if (s.size() == 9 && s[4] == ',') {
    auto g = hex4(s.substr(0, 4)), e = hex4(s.substr(5, 4));
    if (g && e) return Tag(*g, *e);
  }
  return std::nullopt;
}

TagSet::TagSet(std::span<const Tag> tags) {
  // Starts at 16 slots and doubles until there are at least four slots per tag: 5 tags give 32
  // slots, 3 tags stay at 16. A power of two lets mask_ stand in for a modulo.
  std::size_t n = 16;
  while (n < tags.size() * 4) n *= 2;
  slots_.assign(n, EMPTY);
  mask_ = n - 1;
  for (Tag t : tags) {
    const std::uint32_t v = t.value();
    if (v == EMPTY) {
      has_empty_value_ = true;
      continue;
    }
    std::size_t i = home(v);
    while (slots_[i] != EMPTY && slots_[i] != v) i = (i + 1) & mask_;
    slots_[i] = v;
  }
}

}  // namespace morva::codec
