#include "codec/dictionary.h"

#include <algorithm>
#include <atomic>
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

namespace {

bool names_us_or_ss(const DictEntry& e) {
  std::string_view v(e.vr);
  return v.starts_with("US or SS") || v == "SS or US";
}

// The exact entries in an open-addressing table, and the groups some repeating range can match.
// Implicit VR data sets ask for the entry of every element: one or two probes of one cache line
// where a binary search took a dozen dependent steps, and a tag that no entry knows costs a scan of
// the ranges only in a group that a range covers (60xx, 50xx, ...).
class TagIndex {
 public:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint16_t entry = 0;  // index in STD_DICT_TAGS + 1; 0 marks an empty slot
    std::uint8_t vr = 0;      // first VR + 1; 0 when the entry names none
    bool us_or_ss = false;
  };

  static const TagIndex& get() {
    static const TagIndex index;
    return index;
  }

  const Slot* find(std::uint32_t v) const {
    for (std::size_t i = home(v);; i = (i + 1) & MASK) {
      const Slot& s = slots_[i];
      if (s.entry == 0) return nullptr;
      if (s.tag == v) return &s;
    }
  }
  bool range_group(std::uint16_t group) const { return range_groups_[group]; }
  bool ranges_us_or_ss() const { return ranges_us_or_ss_; }

 private:
  static constexpr unsigned BITS = 13;
  static constexpr std::size_t MASK = (std::size_t(1) << BITS) - 1;
  static_assert(STD_DICT_TAGS_SIZE < (std::size_t(1) << BITS) * 3 / 4, "tag index too full");

  static std::size_t home(std::uint32_t v) { return (v * 0x9E3779B1u) >> (32 - BITS); }

  TagIndex() : slots_(std::size_t(1) << BITS), range_groups_(65536, false) {
    for (std::size_t n = 0; n < STD_DICT_TAGS_SIZE; ++n) {
      const DictEntry& e = STD_DICT_TAGS[n];
      std::size_t i = home(e.tag);
      while (slots_[i].entry != 0) i = (i + 1) & MASK;
      const auto vr = entry_vr(e);
      slots_[i] = Slot{e.tag, static_cast<std::uint16_t>(n + 1),
                       static_cast<std::uint8_t>(vr ? static_cast<int>(*vr) + 1 : 0), names_us_or_ss(e)};
    }
    for (const DictEntry& r : STD_DICT_RANGES) {
      // Every group g with (g & gmask) == gbits: the free bits' subsets added to the fixed ones.
      const std::uint16_t gmask = static_cast<std::uint16_t>(r.mask >> 16);
      const std::uint16_t gbits = static_cast<std::uint16_t>((r.tag >> 16) & gmask);
      const std::uint16_t free = static_cast<std::uint16_t>(~gmask);
      for (std::uint16_t sub = free;; sub = static_cast<std::uint16_t>((sub - 1) & free)) {
        range_groups_[gbits | sub] = true;
        if (sub == 0) break;
      }
      ranges_us_or_ss_ = ranges_us_or_ss_ || names_us_or_ss(r);
    }
  }

  std::vector<Slot> slots_;
  std::vector<bool> range_groups_;
  bool ranges_us_or_ss_ = false;
};

const DictEntry* lookup_range(Tag t) {
  if (t.is_private() || !TagIndex::get().range_group(t.group)) return nullptr;
  const std::uint32_t v = t.value();
  for (const DictEntry& r : STD_DICT_RANGES) {
    if ((v & r.mask) == (r.tag & r.mask)) return &r;
  }
  return nullptr;
}

}  // namespace

const DictEntry* lookup_tag(Tag t) {
  if (const TagIndex::Slot* s = TagIndex::get().find(t.value())) return &STD_DICT_TAGS[s->entry - 1];
  return lookup_range(t);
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

std::optional<VR> index_vr(Tag t) {
  if (const TagIndex::Slot* s = TagIndex::get().find(t.value())) {
    if (s->vr == 0) return std::nullopt;
    return static_cast<VR>(s->vr - 1);
  }
  const DictEntry* e = lookup_range(t);
  return e ? entry_vr(*e) : std::nullopt;
}

// The answers for recently asked tags. An implicit VR data set asks for every element's VR, and
// the same hundred or so tags come back in every file; the index's slots are spread over 64 KiB
// and were mostly out of the first-level cache, a stall per element. The slots a file's tags use
// here (16 KiB in all, few of them colliding) stay in it. A
// slot is one atomic word (tag, answer, filled bit), so threads sharing it read whole answers.
class RecentVrs {
 public:
  std::optional<VR> get(Tag t) {
    const std::uint32_t v = t.value();
    std::atomic<std::uint64_t>& slot = slots_[(v * 0x9E3779B1u) >> (32 - BITS)];
    const std::uint64_t w = slot.load(std::memory_order_relaxed);
    if ((w & FILLED) != 0 && static_cast<std::uint32_t>(w) == v) {
      const auto answer = static_cast<std::uint8_t>(w >> 32);
      if (answer == 0) return std::nullopt;
      return static_cast<VR>(answer - 1);
    }
    return miss(t, slot);
  }

 private:
  // Out of line, so that a hit saves no registers.
  [[gnu::noinline]] static std::optional<VR> miss(Tag t, std::atomic<std::uint64_t>& slot) {
    const std::optional<VR> vr = index_vr(t);
    const std::uint64_t answer = vr ? static_cast<std::uint64_t>(static_cast<int>(*vr) + 1) : 0;
    slot.store(FILLED | (answer << 32) | t.value(), std::memory_order_relaxed);
    return vr;
  }

  static constexpr unsigned BITS = 11;
  static constexpr std::uint64_t FILLED = std::uint64_t(1) << 40;
  std::atomic<std::uint64_t> slots_[std::size_t(1) << BITS] = {};
};

RecentVrs recent_vrs;

}  // namespace

std::optional<VR> tag_vr(Tag t) {
  return recent_vrs.get(t);
}

bool tag_vr_is_us_or_ss(Tag t) {
  const TagIndex& index = TagIndex::get();
  if (const TagIndex::Slot* s = index.find(t.value())) return s->us_or_ss;
  if (!index.ranges_us_or_ss()) return false;
  const DictEntry* e = lookup_range(t);
  return e != nullptr && names_us_or_ss(*e);
}

std::size_t dictionary_size() {
  return STD_DICT_TAGS_SIZE + STD_DICT_RANGES_SIZE;
}

const DictEntry& dictionary_entry(std::size_t i) {
  return i < STD_DICT_TAGS_SIZE ? STD_DICT_TAGS[i] : STD_DICT_RANGES[i - STD_DICT_TAGS_SIZE];
}

}  // namespace morva::codec
