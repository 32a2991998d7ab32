#include "codec/dictionary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace morva::codec {

namespace {
#include "codec/dictionary_data.inc"

// Checks that the generated tables are in the order the lookups rely on; compile-time only.
constexpr bool tags_sorted() {
  for (std::size_t i = 1; i < STD_DICT_TAGS_SIZE; ++i)
    if (STD_DICT_TAGS[i - 1].tag >= STD_DICT_TAGS[i].tag) return false;
  return true;
}
static_assert(tags_sorted(), "dictionary_data.inc: tags not strictly ascending");

constexpr bool keywords_sorted() {
  for (std::size_t i = 1; i < STD_DICT_KEYWORDS_SIZE; ++i)
    if (!(std::string_view(STD_DICT_KEYWORDS[i - 1]->keyword) <
          std::string_view(STD_DICT_KEYWORDS[i]->keyword)))
      return false;
  return true;
}
static_assert(keywords_sorted(), "dictionary_data.inc: keywords not strictly ascending");

std::string_view keyword_view(const DictEntry* e) {
  return std::string_view(e->keyword);
}

}  // namespace

const DictEntry* lookup_tag(Tag t) {
  const std::uint32_t v = t.value();
  const DictEntry* end = STD_DICT_TAGS + STD_DICT_TAGS_SIZE;
  const DictEntry* it =
      std::lower_bound(STD_DICT_TAGS, end, v, [](const DictEntry& e, std::uint32_t x) { return e.tag < x; });
  if (it != end && it->tag == v) return it;
  if (t.is_private()) return nullptr;
  for (const DictEntry& r : STD_DICT_RANGES) {
    if ((v & r.mask) == (r.tag & r.mask)) return &r;
  }
  return nullptr;
}

const DictEntry* lookup_keyword(std::string_view keyword) {
  if (keyword.empty()) return nullptr;
  const DictEntry* const* begin = STD_DICT_KEYWORDS;
  const DictEntry* const* end = STD_DICT_KEYWORDS + STD_DICT_KEYWORDS_SIZE;
  auto it = std::lower_bound(begin, end, keyword,
                             [](const DictEntry* e, std::string_view k) { return keyword_view(e) < k; });
  if (it != end && keyword_view(*it) == keyword) return *it;
  return nullptr;
}

std::string_view keyword_of(Tag t) {
  const DictEntry* e = lookup_tag(t);
  return e ? std::string_view(e->keyword) : std::string_view();
}

std::optional<VR> entry_vr(const DictEntry& e) {
  if (std::strlen(e.vr) < 2) return std::nullopt;
  return vr_from_bytes(static_cast<std::uint8_t>(e.vr[0]), static_cast<std::uint8_t>(e.vr[1]));
}

bool entry_vr_ambiguous(const DictEntry& e) {
  return std::strlen(e.vr) > 2;
}

namespace {
bool names_us_or_ss(const DictEntry& e) {
  std::string_view v(e.vr);
  return v.starts_with("US or SS") || v == "SS or US";
}
}  // namespace

std::optional<VR> tag_vr(Tag t) {
  struct Table {
    std::vector<std::uint32_t> tags;  // the exact entries' tags, ascending
    std::vector<std::uint8_t> vrs;    // their first VR + 1; 0 when the entry names none
  };
  static const Table table = [] {
    Table tb;
    tb.tags.reserve(STD_DICT_TAGS_SIZE);
    tb.vrs.reserve(STD_DICT_TAGS_SIZE);
    for (const DictEntry& e : STD_DICT_TAGS) {
      tb.tags.push_back(e.tag);
      const auto vr = entry_vr(e);
      tb.vrs.push_back(vr ? static_cast<std::uint8_t>(static_cast<int>(*vr) + 1) : 0);
    }
    return tb;
  }();
  const auto it = std::lower_bound(table.tags.begin(), table.tags.end(), t.value());
  if (it != table.tags.end() && *it == t.value()) {
    const std::uint8_t v = table.vrs[static_cast<std::size_t>(it - table.tags.begin())];
    if (v == 0) return std::nullopt;
    return static_cast<VR>(v - 1);
  }
  const DictEntry* e = lookup_tag(t);  // a repeating range, or nothing
  return e ? entry_vr(*e) : std::nullopt;
}

bool tag_vr_is_us_or_ss(Tag t) {
  struct Table {
    std::vector<std::uint32_t> exact;  // sorted: exact entries whose VR is US or SS
    bool ranges = false;               // some repeating range is US or SS: ask the whole dictionary
  };
  static const Table table = [] {
    Table tb;
    for (const DictEntry& e : STD_DICT_TAGS)
      if (names_us_or_ss(e)) tb.exact.push_back(e.tag);
    for (const DictEntry& r : STD_DICT_RANGES) tb.ranges = tb.ranges || names_us_or_ss(r);
    return tb;
  }();
  if (std::binary_search(table.exact.begin(), table.exact.end(), t.value())) return true;
  if (!table.ranges) return false;
  const DictEntry* e = lookup_tag(t);
  return e != nullptr && names_us_or_ss(*e);
}

std::size_t dictionary_size() {
  return STD_DICT_TAGS_SIZE + STD_DICT_RANGES_SIZE;
}

const DictEntry& dictionary_entry(std::size_t i) {
  return i < STD_DICT_TAGS_SIZE ? STD_DICT_TAGS[i] : STD_DICT_RANGES[i - STD_DICT_TAGS_SIZE];
}

}  // namespace morva::codec
