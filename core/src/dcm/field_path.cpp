/*
 * Turns field-path text into steps and back, builds regular-expression text for repeating-group
 * names, and hashes steps and paths for use as map keys. parse_nested_field first tries the whole
 * text as one private tag; otherwise it splits the text on dots and hands each segment to
 * parse_segment, which takes the first reading that fits: wildcard, hex tag, item index, tag text,
 * then dictionary keyword. nested_item_text and path_text write the canonical form back, using
 * put_hex for fixed-width upper-case hex.
 */
#include "dcm/field_path.h"

#include <cstdio>

#include "codec/dictionary.h"
#include "support/number_text.h"

namespace morva::dcm {

const support::LazyRegex PRIVATE_TAG_RE{
    R"re(^\(\s*([0-9A-Fa-f]{4})\s*,\s*"?([^\\\"()]{1,64})"?\s*,\s*([0-9A-Fa-f]{2})\s*\)$)re"};
const support::LazyRegex REPEATER_HEX_RE{R"re(^(?:0x)?([56]0[Xx]{2}[0-9A-Fa-f]{4})$)re"};
const support::LazyRegex REPEATER_TUPLE_RE{R"re(\(\s*([56]0[Xx]{2})\s*,\s*([0-9A-Fa-f]{4})\s*\))re"};
const support::LazyRegex DICOM_TAG_TUPLE_RE{R"re(\(\s*([0-9a-fA-F]{4})\s*,\s*([0-9a-fA-F]{4})\s*\))re"};

namespace {

constexpr const char* UPPER_HEX = "0123456789ABCDEF";

// Writes the low `digits` nibbles of v, most significant first, and drops any higher bits; for
// example, v = 0x29 with digits = 4 gives "0029".
void put_hex(std::string& out, unsigned v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(UPPER_HEX[(v >> shift) & 0xF]);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_eight_hex_digits(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!is_hex_digit(c)) return false;
  return true;
}

// An optional "+" and decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view s) {
  std::string_view digits = s.substr(!s.empty() && s.front() == '+' ? 1 : 0);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  auto v = support::parse_unsigned_strict(digits, 10, UINT64_MAX);
  if (!v) return std::nullopt;
  return *v;
}

Result<NestedItem> parse_segment(std::string_view seg) {
  if (seg == "*") return NestedItem::wildcard();

  // Hex is tried before the decimal index, so a segment of exactly eight digits such as "00100010"
  // is read as a tag, never as item 100010; every leading "0x" is stripped.
  if ((seg.size() >= 2 && seg.substr(0, 2) == "0x") || is_eight_hex_digits(seg)) {
    std::string_view rest = seg;
    while (rest.substr(0, 2) == "0x") rest.remove_prefix(2);
    auto v = support::parse_unsigned_strict(rest, 16, 0xFFFFFFFFu);
    if (!v) return Error{"Invalid hex tag " + std::string(seg) + ": " + v.error()};
    return NestedItem(codec::Tag::from_u32(static_cast<std::uint32_t>(*v)));
  }

  if (auto index = parse_index(seg)) return NestedItem::index(*index);

  if (auto tag = codec::parse_tag_text(seg)) return NestedItem(*tag);

  if (const codec::DictEntry* e = codec::lookup_keyword(seg)) return NestedItem(codec::entry_tag(*e));

  return Error{"Invalid tag name: " + std::string(seg)};
}

// FNV-1a style mixing; good enough for map keys of a few steps.
std::size_t mix(std::size_t h, std::size_t v) {
  // Xors and then multiplies by the 64-bit FNV prime, so the result depends on the order in which
  // steps are mixed in.
  return (h ^ v) * 0x100000001B3ull;
}

}  // namespace

std::string PrivateTag::display() const {
  std::string s;
  s.reserve(16 + creator.size());
  s.push_back('(');
  put_hex(s, group, 4);
  s += ",xx";
  put_hex(s, element, 2);
  s += ") \"";
  s += creator;
  s.push_back('"');
  return s;
}

std::string tag_keyword_or_hex(std::uint16_t group, std::uint16_t element) {
  const codec::Tag t(group, element);
  std::string_view kw = codec::keyword_of(t);
  if (!kw.empty()) return std::string(kw);
  return codec::tag_text(t);
}

Result<NestedPath> parse_nested_field(std::string_view text) {
  // The private form is tried on the whole text before any splitting, because a creator may
  // contain dots, as in (0029,"A.B",10), and the dot split below would cut it apart.
  if (auto whole = PRIVATE_TAG_RE->match_whole(text)) {
    const support::Regex::Match& m = *whole;
    auto group = support::parse_unsigned_strict(m.group(text, 1), 16, 0xFFFF);
    if (!group) return Error{"Invalid private tag group in " + std::string(text) + ": " + group.error()};
    auto element = support::parse_unsigned_strict(m.group(text, 3), 16, 0xFF);
    if (!element)
      return Error{"Invalid private tag element in " + std::string(text) + ": " + element.error()};
    NestedPath path;
    path.emplace_back(PrivateTag{static_cast<std::uint16_t>(*group), std::string(m.group(text, 2)),
                                 static_cast<std::uint8_t>(*element)});
    return path;
  }

  NestedPath path;
  std::size_t start = 0;
  // Each dot ends a segment, so "a..b" or a trailing dot yields an empty segment that
  // parse_segment must accept or reject; the first failing segment's error is returned as is.
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view seg =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    MORVA_ASSIGN_OR_RETURN(NestedItem step, parse_segment(seg));
    path.push_back(std::move(step));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return path;
}

std::string nested_item_text(const NestedItem& step) {
  switch (step.kind()) {
    case NestedItem::Kind::Tag: {
      const codec::Tag* t = step.tag();
      return tag_keyword_or_hex(t->group, t->element);
    }
    case NestedItem::Kind::Private: {
      const PrivateTag* p = step.private_tag();
      std::string s;
      s.reserve(14 + p->creator.size());
      // Writes the form that PRIVATE_TAG_RE reads, such as (0029,"SIEMENS CSA HEADER",10), so a
      // parsed private step can be parsed again from this text.
      s.push_back('(');
      put_hex(s, p->group, 4);
      s += ",\"";
      s += p->creator;
      s += "\",";
      put_hex(s, p->element, 2);
      s.push_back(')');
      return s;
    }
    case NestedItem::Kind::Index:
      return std::to_string(*step.item_index());
    case NestedItem::Kind::Wildcard:
      return "*";
  }
  return {};
}

std::string path_text(std::span<const NestedItem> path) {
  std::string s;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) s.push_back('.');
    s += nested_item_text(path[i]);
  }
  return s;
}

std::optional<std::string> build_repeater_pattern(std::string_view name, bool any_depth) {
  std::string core;
  // The bare or 0x form must be the whole name, but the tuple form may sit anywhere in it, so
  // "Overlay Data (60xx,3000)" also counts.
  if (auto m = REPEATER_HEX_RE->match_whole(name)) {
    core = std::string(m->group(name, 1));
  } else if (auto t = REPEATER_TUPLE_RE->find(name)) {
    core = std::string(t->group(name, 1));
    core += t->group(name, 2);
  } else {
    return std::nullopt;
  }
  // Every spelling of the wildcard, such as "60xX", becomes "60XX"; because the element part holds
  // hex digits only, the loop below replaces exactly one XX, the one in the group.
  for (char& c : core)
    if (c == 'x') c = 'X';
  std::string replaced;
  replaced.reserve(core.size() + 16);
  for (std::size_t i = 0; i < core.size();) {
    if (core.compare(i, 2, "XX") == 0) {
      replaced += "[0-9A-Fa-f]{2}";
      i += 2;
    } else {
      replaced.push_back(core[i++]);
    }
  }
  // With any_depth, the leading .* lets the name match at the end of a longer path. For example,
  // "(60xx,3000)" gives "^60[0-9A-Fa-f]{2}3000$" without it.
  return (any_depth ? ".*" : "^") + replaced + "$";
}

std::size_t NestedPathHash::operator()(const NestedPath& path) const {
  std::size_t h = 0xCBF29CE484222325ull;
  for (const NestedItem& step : path) h = mix(h, std::hash<NestedItem>{}(step));
  return h;
}

}  // namespace morva::dcm

std::size_t std::hash<morva::dcm::PrivateTag>::operator()(const morva::dcm::PrivateTag& p) const {
  std::size_t h = std::hash<std::string>{}(p.creator);
  // Packs group and element into one value, so (0x0029, 0x10) becomes 0x002910, and mixes that
  // value with the creator's hash.
  return (h ^ ((std::size_t(p.group) << 8) | p.element)) * 0x100000001B3ull;
}

std::size_t std::hash<morva::dcm::NestedItem>::operator()(const morva::dcm::NestedItem& step) const {
  using Kind = morva::dcm::NestedItem::Kind;
  std::size_t v = 0;
  switch (step.kind()) {
    case Kind::Tag:
      v = step.tag()->value();
      break;
    case Kind::Private:
      v = std::hash<morva::dcm::PrivateTag>{}(*step.private_tag());
      break;
    case Kind::Index:
      v = std::hash<std::uint64_t>{}(*step.item_index());
      break;
    case Kind::Wildcard:
      v = 0;
      break;
  }
  // The kind goes into the top bits and is added again after the multiply, so a Tag and an Index
  // with the same number hash apart; a Wildcard hashes by its kind alone.
  return (v ^ (static_cast<std::size_t>(step.kind()) << 60)) * 0x100000001B3ull +
         static_cast<std::size_t>(step.kind());
}
