#include "dcm/header.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "codec/dictionary.h"
#include "codec/values.h"
#include "dcm/private_dict.h"
#include "dcm/reader.h"
#include "support/number_text.h"

namespace morva::dcm {

using codec::DataSet;
using codec::Element;
using codec::Tag;
using codec::VR;

namespace {

const support::LazyRegex& tag_tuple_re() {
  static const support::LazyRegex re(R"(\(\s*([0-9a-fA-F]{4})\s*,\s*([0-9a-fA-F]{4})\s*\))");
  return re;
}

template <typename T, typename Make, typename MakeList>
DicomValue by_count(std::vector<T>&& v, Make one, MakeList many) {
  if (v.empty()) return DicomValue::none();
  if (v.size() == 1) return one(std::move(v[0]));
  return many(std::move(v));
}

// The VR of `t` from the standard dictionary, or for a private element from the private dictionary
// under the creator of its block in `owner`.
std::optional<VR> known_vr(Tag t, const DataSet& owner) {
  if (!t.is_private()) return codec::tag_vr(t);
  if (t.is_private_creator()) return VR::LO;
  if (t.element < 0x1000) return std::nullopt;
  const Element* creator = owner.get(Tag(t.group, static_cast<std::uint16_t>(t.element >> 8)));
  if (creator == nullptr || creator->raw() == nullptr) return std::nullopt;
  std::string_view name = creator->raw()->text();
  while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.remove_suffix(1);
  name = support::trim_ascii(name);
  return get_private_tag_vr(t.group, static_cast<std::uint8_t>(t.element & 0xFF), name);
}

// What the conversion below gives a raw value that holds one number or one text needing no
// decoding (most header values), seen without building a list or a value: false leaves it to that
// conversion. UN values take their dictionary VR there first.
bool single_raw_slot(const codec::RawBytes& r, VR vr, codec::ByteOrder order, HeaderSlot& slot) {
  using K = HeaderSlot::Kind;
  auto none = [&] {
    slot.kind = K::None;
    return true;
  };
  auto integer = [&](std::int64_t i) {
    slot.kind = K::Int;
    slot.int_value = i;
    return true;
  };
  if (vr == VR::UN) return false;
  if (r.size == 0) return none();
  if (auto i = codec::single_binary_int(r, vr, order)) return integer(*i);
  if (!codec::vr_is_text(vr)) return false;
  std::string_view text;
  const int count = codec::plain_text_single(r, vr, text);
  if (count < 0) return false;
  if (count == 0) return none();
  if (vr == VR::IS) {
    auto i = codec::int_from_text(text);
    return i && integer(*i);
  }
  if (vr == VR::DS) {
    auto d = support::parse_double_trimmed(text);
    if (!d) return false;
    slot.kind = K::Float;
    slot.float_value = *d;
    return true;
  }
  slot.kind = K::Text;
  slot.text = text;
  return true;
}

// A slot's value as a DicomValue (the converted ones are taken apart).
DicomValue slot_value(const HeaderSlot& slot) {
  using K = HeaderSlot::Kind;
  switch (slot.kind) {
    case K::Int:
      return DicomValue::integer(slot.int_value);
    case K::Float:
      return DicomValue::floating(slot.float_value);
    case K::Text:
      return DicomValue::str(std::string(slot.text));
    default:
      return DicomValue::none();
  }
}

}  // namespace

DicomValue element_value(const Element& e, const DataSet& owner) {
  // An element written as UN (by a system that did not know it) holds its value as its own VR
  // would: convert it with the VR the standard or the private dictionary gives.
  if (e.vr == VR::UN && e.raw() != nullptr) {
    auto vr = known_vr(e.tag, owner);
    if (vr && *vr != VR::UN && *vr != VR::SQ)
      return element_value(Element{e.tag, *vr, e.length, e.value}, owner);
  }
  if (e.is_primitive() && codec::value_is_empty(e)) return DicomValue::none();
  if (const codec::RawBytes* r = e.raw()) {
    HeaderSlot slot;
    if (single_raw_slot(*r, e.vr, owner.byte_order(), slot)) return slot_value(slot);
  }
  switch (e.vr) {
    case VR::IS:
    case VR::SL:
    case VR::SS:
    case VR::UL:
    case VR::US: {
      auto v = e.is_primitive() ? codec::to_ints(e, owner) : std::nullopt;
      if (!v) return DicomValue::unsupported("Invalid int value");
      return by_count(std::move(*v), DicomValue::integer, DicomValue::int_list);
    }
    case VR::FL:
    case VR::FD:
    case VR::DS: {
      auto v = e.is_primitive() ? codec::to_floats(e, owner) : std::nullopt;
      if (!v) return DicomValue::unsupported("Invalid float value");
      return by_count(std::move(*v), DicomValue::floating, DicomValue::float_list);
    }
    case VR::SQ:
      return DicomValue::unsupported("Sequence not supported");
    default: {
      auto v = e.is_primitive() ? codec::to_strings(e, owner) : std::nullopt;
      if (!v) return DicomValue::unsupported("Invalid string value");
      return by_count(std::move(*v), DicomValue::str, DicomValue::str_list);
    }
  }
}

Result<DicomValue> get_dcm_value(const DataSet& ds, std::uint16_t group, std::uint16_t element) {
  const Element* e = ds.get(Tag(group, element));
  if (e == nullptr) return Error{"Missing element: no data element " + codec::tag_text(Tag(group, element))};
  return element_value(*e, ds);
}

namespace {

// The steps an identifier names: a (gggg,eeee) anywhere in it stands for the whole identifier.
Result<NestedPath> identifier_steps(std::string_view identifier) {
  std::string replaced;
  std::string_view id = identifier;
  // The tuple pattern needs a parenthesis; skipping the search otherwise changes nothing.
  if (identifier.find('(') != std::string_view::npos) {
    if (auto m = tag_tuple_re()->find(identifier)) {
      replaced = std::string(m->group(identifier, 1)) + std::string(m->group(identifier, 2));
      id = replaced;
    }
  }
  return parse_nested_field(id);
}

// True when an identifier can address the pixel data or an element after it (an unusable one
// addresses nothing).
bool reaches_pixel_data(std::string_view identifier) {
  auto steps = identifier_steps(identifier);
  if (!steps || steps->size() != 1) return false;
  if (const Tag* t = (*steps)[0].tag()) return t->value() >= codec::PIXEL_DATA_TAGS[0].value();
  if (const PrivateTag* p = (*steps)[0].private_tag()) return p->group >= codec::PIXEL_DATA_TAGS[0].group;
  return false;
}

}  // namespace

Result<std::pair<TagAddress, DicomValue>> resolve_tag_and_value(const DataSet& ds,
                                                                std::string_view identifier) {
  MORVA_ASSIGN_OR_RETURN(NestedPath steps, identifier_steps(identifier));
  if (steps.size() != 1)
    return Error{"Tag identifier must be a single tag, not a nested path: " + std::string(identifier)};
  const NestedItem& step = steps[0];
  if (const Tag* t = step.tag()) {
    MORVA_ASSIGN_OR_RETURN(DicomValue v, get_dcm_value(ds, t->group, t->element));
    return std::make_pair(TagAddress(*t), std::move(v));
  }
  if (const PrivateTag* p = step.private_tag()) {
    const Element* e = ds.get_private(p->group, p->creator, p->element);
    if (e == nullptr) return Error{"Private tag " + std::string(identifier) + " not found"};
    return std::make_pair(TagAddress(*p), element_value(*e, ds));
  }
  return Error{"Invalid tag identifier: " + std::string(identifier)};
}

Result<std::pair<std::string, DicomValue>> extract_dcm_values(const DataSet& ds,
                                                              std::string_view identifier) {
  MORVA_ASSIGN_OR_RETURN(auto resolved, resolve_tag_and_value(ds, identifier));
  std::string key;
  if (const Tag* t = std::get_if<Tag>(&resolved.first)) {
    std::string_view kw = codec::keyword_of(*t);
    key = kw.empty() ? std::string(identifier) : std::string(kw);
  } else {
    key = std::string(identifier);
  }
  return std::make_pair(std::move(key), std::move(resolved.second));
}

namespace {

void insert(HeaderMap& map, std::unordered_map<std::string, std::size_t>& index, std::string key,
            DicomValue v) {
  auto it = index.find(key);
  if (it != index.end()) {
    map[it->second].second = std::move(v);
    return;
  }
  index.emplace(key, map.size());
  map.emplace_back(std::move(key), std::move(v));
}

// The default keywords resolve to fixed tags: look them up once per process.
const std::array<Tag, DEFAULT_HEADER_KEYWORDS.size()>& default_tags() {
  static const auto tags = [] {
    std::array<Tag, DEFAULT_HEADER_KEYWORDS.size()> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const codec::DictEntry* e = codec::lookup_keyword(DEFAULT_HEADER_KEYWORDS[i]);
      t[i] = e ? Tag::from_u32(e->tag) : Tag(0xFFFF, 0xFFFF);
    }
    return t;
  }();
  return tags;
}

// The tags parse_header keeps for the default keys: theirs and Specific Character Set.
std::vector<Tag> default_kept_tags() {
  const auto& defaults = default_tags();
  std::vector<Tag> tags(defaults.begin(), defaults.end());
  tags.push_back(codec::SPECIFIC_CHARACTER_SET_TAG);
  return tags;
}

const codec::TagSet& default_tag_set() {
  static const codec::TagSet set(default_kept_tags());
  return set;
}

// The default tags with those the identifiers name, when each names one public tag; nullopt when
// one names a private element or is not a tag at all (it then finds nothing or reads its error).
std::optional<std::vector<Tag>> public_identifier_tags(std::span<const std::string> identifiers) {
  std::vector<Tag> tags = default_kept_tags();
  for (const auto& id : identifiers) {
    auto steps = identifier_steps(id);
    if (!steps || steps->size() != 1) return std::nullopt;
    const Tag* t = (*steps)[0].tag();
    if (t == nullptr || t->is_private()) return std::nullopt;
    tags.push_back(*t);
  }
  return tags;
}

// The default keys' places in DEFAULT_HEADER_KEYWORDS, in the order of their tags.
const std::array<std::size_t, DEFAULT_HEADER_KEYWORDS.size()>& default_tag_order() {
  static const auto order = [] {
    std::array<std::size_t, DEFAULT_HEADER_KEYWORDS.size()> o{};
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
    const auto& tags = default_tags();
    std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return tags[a] < tags[b]; });
    return o;
  }();
  return order;
}

std::uint64_t load_up_to_8(std::string_view s) {
  std::uint64_t v = 0;
  std::memcpy(&v, s.data(), std::min<std::size_t>(s.size(), 8));
  return v;
}

class DefaultKeywordTable {
 public:
  DefaultKeywordTable() {
    slots_.fill(-1);
    for (std::size_t i = 0; i < DEFAULT_HEADER_KEYWORDS.size(); ++i) {
      std::size_t s = home(DEFAULT_HEADER_KEYWORDS[i]);
      while (slots_[s] >= 0) s = (s + 1) & (SLOTS - 1);
      slots_[s] = static_cast<int>(i);
    }
  }
  int find(std::string_view key) const {
    for (std::size_t s = home(key);; s = (s + 1) & (SLOTS - 1)) {
      const int i = slots_[s];
      if (i < 0 || DEFAULT_HEADER_KEYWORDS[static_cast<std::size_t>(i)] == key) return i;
    }
  }

 private:
  static constexpr std::size_t SLOTS = 64;
  // From the length and the first and last eight bytes (keys that share a slot are probed on).
  static std::size_t home(std::string_view k) {
    const std::uint64_t last = k.size() >= 8 ? load_up_to_8(k.substr(k.size() - 8)) : 0;
    const std::uint64_t h = (load_up_to_8(k) ^ std::rotl(last, 29) ^ k.size()) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h >> 58);
  }
  std::array<int, SLOTS> slots_{};
};

}  // namespace

int default_keyword_index(std::string_view keyword) {
  static const DefaultKeywordTable table;
  return table.find(keyword);
}

namespace {

void find_header(const DataSet& ds, std::span<const std::string> identifiers, ParsedHeader& out) {
  out.identified.reserve(identifiers.size());
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& id : identifiers) {
    auto r = extract_dcm_values(ds, id);
    if (r) insert(out.identified, index, std::move(r->first), std::move(r->second));
  }
  const auto& tags = default_tags();
  // One merge of the elements (in tag order, each tag once) with the default tags (sorted) finds
  // what get() would for each.
  const auto& elements = ds.elements();
  auto at = elements.begin();
  for (std::size_t i : default_tag_order()) {
    while (at != elements.end() && at->tag < tags[i]) ++at;
    if (at == elements.end()) break;
    if (at->tag != tags[i]) continue;
    HeaderSlot& slot = out.defaults[i];
    const codec::RawBytes* r = at->raw();
    if (r != nullptr && single_raw_slot(*r, at->vr, ds.byte_order(), slot)) continue;
    slot.kind = HeaderSlot::Kind::Converted;
    slot.converted = out.converted.size();
    out.converted.push_back(element_value(*at, ds));
  }
}

}  // namespace

DicomValue ParsedHeader::value(const HeaderSlot& slot) const {
  if (slot.kind == HeaderSlot::Kind::Converted) return converted[slot.converted];
  return slot_value(slot);
}

HeaderMap ParsedHeader::to_map() const {
  HeaderMap map = identified;
  map.reserve(map.size() + defaults.size());
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    if (defaults[i].kind == HeaderSlot::Kind::Absent) continue;
    // The default keywords are distinct: only the caller's keys can already hold one.
    auto same = std::find_if(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(identified.size()),
                             [&](const auto& kv) { return kv.first == DEFAULT_HEADER_KEYWORDS[i]; });
    if (same != map.begin() + static_cast<std::ptrdiff_t>(identified.size()))
      same->second = value(defaults[i]);
    else
      map.emplace_back(std::string(DEFAULT_HEADER_KEYWORDS[i]), value(defaults[i]));
  }
  return map;
}

HeaderMap extract_header(const DataSet& ds, std::span<const std::string> identifiers) {
  ParsedHeader parsed;
  find_header(ds, identifiers, parsed);
  return parsed.to_map();
}

Result<ParsedHeader> read_header(std::span<const std::uint8_t> bytes,
                                 std::span<const std::string> identifiers) {
  // The default keys all lie before the pixel data: a deflated data set need not be inflated past
  // it unless an identifier asks for something there.
  codec::ReadOptions options;
  if (std::none_of(identifiers.begin(), identifiers.end(),
                   [](const std::string& id) { return reaches_pixel_data(id); }))
    options.deflated_stop_tags = codec::PIXEL_DATA_TAGS;
  // Identifiers address top-level elements only, and a sequence's value is "Sequence not supported"
  // whatever its items hold: sequences are checked but their items are not kept.
  options.sequence_items = false;
  // Only the elements a key can take its value from are kept, with the character set their text
  // decodes by; the others are read and checked all the same. Identifiers that name private
  // elements (whose creators the lookup needs) keep everything.
  std::optional<codec::TagSet> asked;
  if (identifiers.empty()) {
    options.top_level_tags = &default_tag_set();
  } else if (auto tags = public_identifier_tags(identifiers)) {
    asked.emplace(*tags);
    options.top_level_tags = &*asked;
  }
  MORVA_ASSIGN_OR_RETURN(codec::FileObject fo, from_reader_flexible(bytes, options));
  Result<ParsedHeader> out{ParsedHeader{}};
  out->dataset = std::move(fo.dataset);
  find_header(out->dataset, identifiers, *out);
  return out;
}

Result<HeaderMap> parse_header(std::span<const std::uint8_t> bytes,
                               std::span<const std::string> identifiers) {
  MORVA_ASSIGN_OR_RETURN(ParsedHeader parsed, read_header(bytes, identifiers));
  return parsed.to_map();
}

namespace {

// The text of a private creator element. Its bytes are text whatever VR the file gives it (writers
// that label creators UN exist), so the raw value is decoded rather than converted by its VR.
std::string creator_text(const Element& c, const DataSet& owner) {
  std::string text;
  if (const codec::RawBytes* r = c.raw()) {
    text = codec::decode_text(r->text(), owner.charset());
  } else if (const auto* s = std::get_if<codec::Strings>(&c.value)) {
    for (std::size_t i = 0; i < s->values.size(); ++i) text += (i ? "\\" : "") + s->values[i];
  } else {
    text = element_value(c, owner).display();
  }
  // NUL padding is as insignificant as whitespace here, as in the codec's creator lookup.
  constexpr std::string_view PAD = std::string_view(" \t\n\v\f\r\0", 7);
  std::string_view v = text;
  const std::size_t first = v.find_first_not_of(PAD);
  if (first == std::string_view::npos) return {};
  return std::string(v.substr(first, v.find_last_not_of(PAD) - first + 1));
}

}  // namespace

TextBuffer& TextBuffer::operator=(TextBuffer&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() {
  std::free(data_);
}

void TextBuffer::grow(std::size_t n) {
  if (n > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  // Half again what is asked: a long value (pixel text) is followed by short ones, which would
  // otherwise each find the buffer full and copy it.
  const std::size_t need = size_ + n;
  const std::size_t want = std::max({need + need / 2, capacity_ * 2, std::size_t(4096)});
  void* p = std::realloc(data_, want);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = want;
}

std::string HeaderRows::tag_text(const HeaderRow& r) const {
  if (r.is_item) return {};
  return codec::tag_text(Tag::from_u32(r.tag));
}

namespace {

// Four decimal digits per value of 0..9999, zero-padded, packed little-endian: "0042" for 42.
constexpr std::array<std::uint32_t, 10000> make_digits4() {
  std::array<std::uint32_t, 10000> t{};
  for (std::uint32_t v = 0; v < 10000; ++v) {
    const std::uint32_t d[4] = {v / 1000, v / 100 % 10, v / 10 % 10, v % 10};
    t[v] = ('0' + d[0]) | (('0' + d[1]) << 8) | (('0' + d[2]) << 16) | (('0' + d[3]) << 24);
  }
  return t;
}
constexpr auto DIGITS4 = make_digits4();

// Writes 4 bytes at p holding the n < 10000 digits of v first; returns the end of the digits.
// The caller's buffer has 4 bytes of room beyond the digits.
inline char* put_small(char* p, std::uint32_t v) {
  const int len = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4;
  static_assert(std::endian::native == std::endian::little);
  const std::uint32_t w = DIGITS4[v] >> (8 * (4 - len));  // drop the leading zeros
  std::memcpy(p, &w, 4);
  return p + len;
}

// Decimal digits of v at p (4 bytes of room beyond them); returns the end of the digits.
inline char* put_u32(char* p, std::uint32_t v) {
  if (v < 10000) return put_small(p, v);
  if (v < 100000000) {
    p = put_small(p, v / 10000);
    std::memcpy(p, &DIGITS4[v % 10000], 4);
    return p + 4;
  }
  p = put_small(p, v / 100000000);
  std::memcpy(p, &DIGITS4[v / 10000 % 10000], 4);
  std::memcpy(p + 4, &DIGITS4[v % 10000], 4);
  return p + 8;
}

template <typename T>
T byteswap(T v) {
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(v));
  else
    return static_cast<T>(__builtin_bswap32(v));
}

// ", " and the digits of every value of T (8 or 16 bits), packed little-endian in the low 7 bytes
// of an entry, with their length in the top byte: a value's text is one 8-byte store. Built once
// per process on first use (512 KiB for words).
template <typename T>
const std::vector<std::uint64_t>& separated_texts() {
  static_assert(sizeof(T) <= 2);
  static const std::vector<std::uint64_t> table = [] {
    std::vector<std::uint64_t> t(std::size_t(1) << (8 * sizeof(T)));
    for (std::uint32_t v = 0; v < t.size(); ++v) {
      char text[16] = {',', ' '};
      const std::size_t len = static_cast<std::size_t>(put_u32(text + 2, v) - text);
      std::uint64_t entry = 0;
      std::memcpy(&entry, text, len);
      t[v] = entry | (std::uint64_t(len) << 56);
    }
    return t;
  }();
  return table;
}

// The text of n byte or word values, "[a, b, c]" (a lone value without brackets), written in one
// pass straight into `out`, with room for the widest values (the buffer is not cleared first).
template <typename T, bool Swap>
void append_words(TextBuffer& out, const std::uint8_t* data, std::size_t n) {
  static_assert(sizeof(T) <= 4);
  static_assert(std::endian::native == std::endian::little);
  // ", " and the digits of the widest value of T, the brackets, and 8 bytes of room for the last
  // store.
  constexpr std::size_t per_value = sizeof(T) == 1 ? 5 : sizeof(T) == 2 ? 7 : 12;
  char* const start = out.room(n * per_value + 2 + 8);
  char* p = start;
  // `data` is a local: the char stores below may alias anything, and a member read through a
  // reference would be loaded again after each of them.
  auto value = [data](std::size_t i) {
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    if constexpr (Swap) v = byteswap(v);
    return v;
  };
  if (n > 1) *p++ = '[';
  p = put_u32(p, value(0));
  std::size_t i = 1;
  if constexpr (sizeof(T) <= 2) {
    const std::uint64_t* const table = separated_texts<T>().data();
    // Four values a round: their table loads do not wait on one another, only the stores do.
    for (; i + 4 <= n; i += 4) {
      const std::uint64_t e0 = table[value(i)], e1 = table[value(i + 1)], e2 = table[value(i + 2)],
                          e3 = table[value(i + 3)];
      std::memcpy(p, &e0, 8);
      p += e0 >> 56;
      std::memcpy(p, &e1, 8);
      p += e1 >> 56;
      std::memcpy(p, &e2, 8);
      p += e2 >> 56;
      std::memcpy(p, &e3, 8);
      p += e3 >> 56;
    }
    for (; i < n; ++i) {
      const std::uint64_t entry = table[value(i)];
      std::memcpy(p, &entry, 8);
      p += entry >> 56;
    }
  } else {
    for (; i < n; ++i) {
      std::memcpy(p, ", ", 2);
      p = put_u32(p + 2, value(i));
    }
  }
  if (n > 1) *p++ = ']';
  out.commit(static_cast<std::size_t>(p - start));
}

template <typename T>
void append_words(TextBuffer& out, const codec::RawBytes& r, codec::ByteOrder order) {
  const std::size_t n = r.size / sizeof(T);
  if (n == 0) return;
  const bool swap = (order == codec::ByteOrder::Big) == (std::endian::native == std::endian::little);
  if (sizeof(T) > 1 && swap)
    append_words<T, true>(out, r.data, n);
  else
    append_words<T, false>(out, r.data, n);
}

RowText fixed_text(std::string_view s) {
  return RowText{s.data(), 0, s.size()};
}

// The text written to the buffer since `start`.
RowText written_since(const TextBuffer& b, std::size_t start) {
  return RowText{nullptr, start, b.size() - start};
}

// "(gggg,eeee)" in the buffer (the tag's text is short enough to need no allocation).
RowText tag_row_text(TextBuffer& b, Tag t) {
  const std::size_t start = b.size();
  b.append(codec::tag_text(t));
  return written_since(b, start);
}

// prefix + step (+ tail) in the buffer; either may already lie in it.
RowText join_path(HeaderRows& out, RowText prefix, RowText step, std::string_view tail = {}) {
  const std::size_t n = prefix.size + step.size + tail.size();
  const std::size_t start = out.text.size();
  char* p = out.text.room(n);  // may move the buffer: the views are taken after it
  if (prefix.size) std::memcpy(p, out.view(prefix).data(), prefix.size);
  if (step.size) std::memcpy(p + prefix.size, out.view(step).data(), step.size);
  if (!tail.empty()) std::memcpy(p + prefix.size + step.size, tail.data(), tail.size());
  out.text.commit(n);
  return RowText{nullptr, start, n};
}

template <typename Int>
void append_decimal(TextBuffer& b, Int v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  b.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The display of one IS or DS text as element_value gives it (std::to_string of the integer,
// append_float of the double), written straight from its digits when they are few enough to be
// exactly what those would print; false when the text is not such a plain decimal.
//
// A decimal of at most 15 significant digits is the only one of so few digits that reads as its
// double, so the shortest digits that give the double back are its own: append_float prints them
// positionally (no exponent, no ".0"), and the integer is printed without leading zeros.
bool append_plain_number(TextBuffer& out, std::string_view s, VR vr) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 32) return false;
  // Significant digits (no leading or trailing zeros) and the place of the decimal point in them.
  char digits[32];
  int n = 0;
  int point = 0;  // digits before the decimal point, counted from the first significant one
  bool seen_point = false, seen_digit = false;
  int trailing_zeros = 0;
  for (char c : s) {
    if (c == '.') {
      if (seen_point || vr == VR::IS) return false;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    seen_digit = true;
    if (n == 0 && c == '0') {  // a leading zero
      if (seen_point) --point;
      continue;
    }
    digits[n++] = c;
    if (!seen_point) ++point;
    trailing_zeros = c == '0' ? trailing_zeros + 1 : 0;
  }
  if (!seen_digit) return false;
  if (vr == VR::IS) {
    if (n > 18) return false;
    if (n == 0) {  // zero, "-0" included
      out.append("0");
      return true;
    }
    if (negative) out.append("-");
    out.append(std::string_view(digits, static_cast<std::size_t>(n)));
    return true;
  }
  n -= trailing_zeros;
  if (n > 15) return false;
  if (negative) out.append("-");
  if (n == 0) {  // zero keeps its sign: -0.0 prints as "-0"
    out.append("0");
    return true;
  }
  const std::string_view d(digits, static_cast<std::size_t>(n));
  if (point <= 0) {
    out.append("0.");
    for (int i = 0; i < -point; ++i) out.append("0");
    out.append(d);
  } else if (point >= n) {
    out.append(d);
    for (int i = 0; i < point - n; ++i) out.append("0");
  } else {
    out.append(d.substr(0, static_cast<std::size_t>(point)));
    out.append(".");
    out.append(d.substr(static_cast<std::size_t>(point)));
  }
  return true;
}

template <typename T>
T load_number(const std::uint8_t* p, codec::ByteOrder order) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if ((order == codec::ByteOrder::Big) == (std::endian::native == std::endian::little))
    std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// The display of a binary number value (US, SS, UL, SL, FL, FD) as element_value gives it, without
// its list of numbers: "[a, b]", a lone value bare. False when the bytes are no whole number of
// values (element_value shows that as unsupported).
template <typename T>
bool append_binary_numbers(TextBuffer& out, const codec::RawBytes& r, codec::ByteOrder order,
                           std::string& scratch) {
  if (r.size % sizeof(T) != 0) return false;
  const std::size_t n = r.size / sizeof(T);
  if (n > 1) out.append("[");
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.append(", ");
    const T v = load_number<T>(r.data + i * sizeof(T), order);
    if constexpr (std::is_floating_point_v<T>) {
      scratch.clear();
      support::append_float(scratch, static_cast<double>(v));
      out.append(scratch);
    } else {
      append_decimal(out, v);
    }
  }
  if (n > 1) out.append("]");
  return true;
}

// Reused from row to row of a walk.
struct Scratch {
  std::string text;
  std::vector<std::string_view> views;
};

// element_value(e).display() in the buffer, without building one text per byte or word for the
// long binary values (pixel data, private blobs) that dominate a full walk, nor intermediate
// strings for text that needs no decoding.
RowText value_text(const Element& e, const DataSet& owner, TextBuffer& out, Scratch& scratch) {
  const std::size_t start = out.size();
  const codec::RawBytes* r = e.raw();
  // Texts shown as they are, IS and DS as the numbers they hold: "[a, b]", a lone value bare.
  if (r != nullptr && codec::vr_is_text(e.vr) && codec::plain_text_views(*r, e.vr, scratch.views)) {
    const bool numbers = e.vr == VR::IS || e.vr == VR::DS;
    const auto& v = scratch.views;
    bool plain = true;
    if (v.size() > 1) out.append("[");
    for (std::size_t i = 0; i < v.size() && plain; ++i) {
      if (i) out.append(", ");
      if (numbers)
        plain = append_plain_number(out, v[i], e.vr);
      else
        out.append(v[i]);
    }
    if (v.size() > 1) out.append("]");
    if (plain) return written_since(out, start);
    out.truncate(start);
  }
  if (r != nullptr && r->size > 0) {
    // A long text starts on an 8-byte boundary: Python's decoder then checks and copies it in one
    // pass of 8-byte words, where from any other address it checks first and copies after.
    if (r->size >= 64) {
      const std::size_t pad = (8 - out.size() % 8) % 8;
      out.room(pad);
      out.commit(pad);
    }
    const std::size_t aligned = out.size();
    const codec::ByteOrder order = owner.byte_order();
    bool shown = false;
    switch (e.vr) {
      case VR::US:
        shown = append_binary_numbers<std::uint16_t>(out, *r, order, scratch.text);
        break;
      case VR::SS:
        shown = append_binary_numbers<std::int16_t>(out, *r, order, scratch.text);
        break;
      case VR::UL:
        shown = append_binary_numbers<std::uint32_t>(out, *r, order, scratch.text);
        break;
      case VR::SL:
        shown = append_binary_numbers<std::int32_t>(out, *r, order, scratch.text);
        break;
      case VR::FL:
        shown = append_binary_numbers<float>(out, *r, order, scratch.text);
        break;
      case VR::FD:
        shown = append_binary_numbers<double>(out, *r, order, scratch.text);
        break;
      case VR::OB:
      case VR::UN:
        append_words<std::uint8_t>(out, *r, order);
        shown = true;
        break;
      case VR::OW:
        shown = r->size % 2 == 0;
        if (shown) append_words<std::uint16_t>(out, *r, order);
        break;
      case VR::OL:
        shown = r->size % 4 == 0;
        if (shown) append_words<std::uint32_t>(out, *r, order);
        break;
      default:
        break;
    }
    if (shown) return written_since(out, aligned);
    out.truncate(start);  // the padding, when the value is shown the general way
  }
  scratch.text.clear();
  element_value(e, owner).append_display(scratch.text);
  out.append(scratch.text);
  return written_since(out, start);
}

}  // namespace

void walk_dataset(const DataSet& ds, RowText prefix, std::size_t depth, HeaderRows& out) {
  static constexpr std::string_view UNKNOWN = "(unknown)";
  TextBuffer& text = out.text;
  // (group << 8 | block) -> its creator's text and entries, found once per block.
  struct Creator {
    std::string text;
    const PrivateDict::mapped_type* entries = nullptr;
  };
  std::map<std::uint32_t, Creator> creators;
  Scratch scratch;
  for (const Element& e : ds.elements()) {
    const Tag t = e.tag;
    // Filled in place: a row built aside and copied in was stored in 8-byte pieces and read back in
    // 16-byte ones, a store-forwarding stall per field. Not used after the items below are walked
    // (their rows may move it).
    HeaderRow& row = out.rows.emplace_back();
    row.tag = t.value();
    row.depth = static_cast<std::uint32_t>(depth);
    RowText step;  // the path's last step
    if ((t.group & 1) == 0) {
      const std::string_view kw = codec::keyword_of(t);
      row.keyword = kw.empty() ? tag_row_text(text, t) : fixed_text(kw);
      step = row.keyword;
    } else if (t.element == 0) {
      row.keyword = fixed_text("PrivateGroupLength");
      step = tag_row_text(text, t);
    } else if (t.element >= 0x0010 && t.element <= 0x00FF) {
      row.keyword = fixed_text("PrivateCreator");
      step = tag_row_text(text, t);
    } else {
      const std::uint8_t block = static_cast<std::uint8_t>(t.element >> 8);
      const std::uint32_t key = (std::uint32_t(t.group) << 8) | block;
      auto it = creators.find(key);
      if (it == creators.end()) {
        Creator c;
        if (const Element* ce = ds.get(Tag(t.group, block)); ce != nullptr && ce->is_primitive())
          c.text = creator_text(*ce, ds);
        c.entries = private_creator_entries(c.text);
        it = creators.emplace(key, std::move(c)).first;
      }
      const std::string& creator = it->second.text;
      // A creator is an LO value of at most 64 characters; a longer text is not one, and would
      // be repeated in every row path below it.
      if (creator.empty() || creator.size() > 64) {
        row.keyword = fixed_text(UNKNOWN);
        step = tag_row_text(text, t);
      } else {
        const std::uint8_t eb = static_cast<std::uint8_t>(t.element & 0xFF);
        // (gggg,"creator",ee)
        const std::size_t start = text.size();
        const std::string tag_text = codec::tag_text(t);
        text.append(std::string_view(tag_text).substr(0, 5));
        text.append(",\"");
        text.append(creator);
        text.append("\",");
        text.append(std::string_view(tag_text).substr(8, 3));
        step = written_since(text, start);
        const auto* entries = it->second.entries;
        const PrivateTagEntry* entry = entries ? lookup_private_entry(*entries, t.group, eb) : nullptr;
        row.keyword = entry ? fixed_text(entry->name) : fixed_text(UNKNOWN);
      }
    }
    // A top-level row's path is its step: for a known element, the dictionary's keyword itself.
    row.path = prefix.size == 0 ? step : join_path(out, prefix, step);
    if (e.vr == VR::SQ || e.is_sequence()) {
      const codec::Sequence* seq = e.sequence();
      const std::size_t n = seq ? seq->items.size() : 0;
      row.is_sq = true;
      const std::size_t start = text.size();
      text.append("(");
      append_decimal(text, n);
      text.append(n == 1 ? " item)" : " items)");
      row.value = written_since(text, start);
      const RowText path = row.path;
      for (std::size_t i = 0; i < n; ++i) {
        HeaderRow& item = out.rows.emplace_back();
        item.depth = static_cast<std::uint32_t>(depth + 1);
        item.is_sq = true;
        item.is_item = true;
        // "path.i." once: the item's path is all of it but the last dot, its elements' prefix all.
        const std::size_t item_start = text.size();
        join_path(out, path, {}, ".");
        append_decimal(text, i);
        text.append(".");
        const RowText item_prefix = RowText{nullptr, item_start, text.size() - item_start};
        item.path = RowText{nullptr, item_start, item_prefix.size - 1};
        const std::size_t kw_start = text.size();
        text.append("Item #");
        append_decimal(text, i);
        item.keyword = written_since(text, kw_start);
        walk_dataset(*seq->items[i].data, item_prefix, depth + 2, out);
      }
      continue;
    }
    row.value = value_text(e, ds, text, scratch);
  }
}

Result<HeaderRows> parse_header_full(std::span<const std::uint8_t> bytes) {
  MORVA_ASSIGN_OR_RETURN(codec::FileObject fo, from_reader_flexible(bytes));
  HeaderRows out;
  out.rows.reserve(fo.dataset.size());
  // Room for the texts of most files at once (a word's text takes at most 3.5 bytes per byte of
  // value): growing by copies would move the pixel text. Pages not written are never touched, and
  // beyond 64 MiB the buffer is mapped memory, which grows without a copy.
  out.text.room(std::min(bytes.size(), std::size_t(16) << 20) * 4 + 4096);
  walk_dataset(fo.dataset, {}, 0, out);
  return out;
}

}  // namespace morva::dcm
