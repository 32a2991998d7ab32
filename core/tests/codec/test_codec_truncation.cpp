// Real files cut at every length: the strict and the flexible reader never crash, never invent
// elements, and the flexible reader keeps every element that the cut left whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "codec/decoder.h"
#include "codec/part10.h"
#include "codec_bytes.h"
#include "dcm/reader.h"

namespace morva::codec {
namespace {

const char* const READER_MESSAGES[] = {
    "Failed to read file header: failed to fill whole buffer",
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)",
    "Failed to build meta: ",
    "Unknown transfer syntax: ",
    "Failed to parse dataset: ",
    "No elements found in dataset",
    "Failed to parse with both Implicit and Explicit VR: ",
};

bool is_reader_message(const std::string& m) {
  for (const char* p : READER_MESSAGES)
    if (m.rfind(p, 0) == 0) return true;
  return false;
}

// Where each top-level element of the full file ends (absolute offset in the file).
std::map<std::uint32_t, std::size_t> element_ends(const std::vector<std::uint8_t>& bytes) {
  std::size_t pos = 128;
  auto meta = read_file_meta(bytes, pos);
  EXPECT_TRUE(meta.ok());
  std::map<std::uint32_t, std::size_t> ends;
  if (!meta) return ends;
  ElementDecoder d(bytes, pos, *find_transfer_syntax(meta->transfer_syntax));
  while (!d.at_end()) {
    auto h = d.decode_header();
    if (!h) break;
    d.apply_signed_pixel_rule(*h);
    if (!d.read_element_value(*h).ok()) break;
    ends[h->tag.value()] = d.position();
  }
  return ends;
}

// `part` holds nothing that `full` lacks: same tags; raw values byte for byte; no more items or
// fragments than the full file has.
void expect_within(const DataSet& part, const DataSet& full, const std::string& where) {
  for (const Element& e : part.elements()) {
    const Element* f = full.get(e.tag);
    ASSERT_NE(f, nullptr) << where << ": invented element " << tag_text(e.tag);
    if (const RawBytes* r = e.raw()) {
      const RawBytes* fr = f->raw();
      ASSERT_NE(fr, nullptr) << where << " " << tag_text(e.tag);
      EXPECT_TRUE(r->size == fr->size && std::memcmp(r->data, fr->data, r->size) == 0)
          << where << ": value of " << tag_text(e.tag) << " differs";
    } else if (const Sequence* s = e.sequence()) {
      ASSERT_TRUE(f->is_sequence()) << where << " " << tag_text(e.tag);
      ASSERT_LE(s->items.size(), f->sequence()->items.size()) << where << " " << tag_text(e.tag);
      for (std::size_t i = 0; i < s->items.size(); ++i)
        expect_within(*s->items[i].data, *f->sequence()->items[i].data, where + " " + tag_text(e.tag));
    } else if (const auto* fr = std::get_if<Fragments>(&e.value)) {
      const auto* ff = std::get_if<Fragments>(&f->value);
      ASSERT_NE(ff, nullptr) << where << " " << tag_text(e.tag);
      EXPECT_LE(fr->items.size(), ff->items.size());
    }
  }
}

std::size_t count_elements(const DataSet& ds);

// The element itself and everything inside its items.
std::size_t count_nested(const Element& e) {
  std::size_t n = 1;
  if (const Sequence* s = e.sequence())
    for (const auto& it : s->items) n += 1 + count_elements(*it.data);
  return n;
}

std::size_t count_elements(const DataSet& ds) {
  std::size_t n = 0;
  for (const auto& e : ds.elements()) n += count_nested(e);
  return n;
}

class Truncation : public testing::TestWithParam<std::string> {};

TEST_P(Truncation, EveryLength) {
  const auto full = test::read_fixture(GetParam());
  ASSERT_GT(full.size(), 300u);
  auto whole = read_part10(full);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const bool deflated = find_transfer_syntax(whole->meta.transfer_syntax)->deflated;
  const auto ends = deflated ? std::map<std::uint32_t, std::size_t>{} : element_ends(full);
  if (!deflated) {
    ASSERT_EQ(ends.size(), whole->dataset.size());
  }

  std::size_t flexible_ok = 0;
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // A copy of exactly n bytes, so that the sanitizers see any read past the cut.
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string where = GetParam() + " cut at " + std::to_string(n);
    morva::test::AllocProbe probe;

    auto strict = read_part10(cut);
    if (strict) expect_within(strict->dataset, whole->dataset, where + " (strict)");

    auto flex = dcm::from_reader_flexible(cut);
    if (!flex) {
      EXPECT_TRUE(is_reader_message(flex.error())) << where << ": " << flex.error();
      if (n >= 132 && !deflated) {
        // Only cuts before the first whole element may fail.
        for (const auto& [tag, end] : ends) EXPECT_GT(end, n) << where << ": " << flex.error();
      }
      continue;
    }
    ++flexible_ok;
    expect_within(flex->dataset, whole->dataset, where);
    for (const auto& [tag, end] : ends) {
      if (end > n) continue;
      const Element* e = flex->dataset.get(Tag::from_u32(tag));
      ASSERT_NE(e, nullptr) << where << ": lost whole element " << tag_text(Tag::from_u32(tag));
      EXPECT_EQ(count_nested(*e), count_nested(*whole->dataset.get(e->tag)))
          << where << " " << tag_text(e->tag);
    }
    // Nothing the reader keeps is sized by the file's claims: at most a few times the input
    // (deflated input: a few times what the whole file inflates to).
    EXPECT_LT(probe.largest(), deflated ? std::size_t(8) << 20 : 64 * 1024 + 16 * n) << where;
  }
  // Deflated input has no element offsets to compare with; most cuts must still give elements.
  if (deflated) {
    EXPECT_GT(flexible_ok, full.size() / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Codec, Truncation,
                         testing::Values("implicit_nested_sq.dcm", "explicit_undefined_sq.dcm",
                                         "big_endian.dcm", "encapsulated.dcm", "deflated.dcm",
                                         "un_sequence.dcm"),
                         [](const auto& info) {
                           std::string s = info.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
}  // namespace morva::codec

namespace morva::codec {
namespace {

// Same elements, VRs, lengths, value bytes and items, in the same order, with the same character set.
void expect_same(const DataSet& a, const DataSet& b, const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  EXPECT_EQ(a.charset(), b.charset()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Element& x = a.elements()[i];
    const Element& y = b.elements()[i];
    const std::string at = where + " " + tag_text(x.tag);
    ASSERT_EQ(x.tag, y.tag) << at;
    EXPECT_EQ(x.vr, y.vr) << at;
    EXPECT_EQ(x.length, y.length) << at;
    ASSERT_EQ(x.value.index(), y.value.index()) << at;
    if (const RawBytes* r = x.raw()) {
      EXPECT_TRUE(r->size == y.raw()->size && std::memcmp(r->data, y.raw()->data, r->size) == 0) << at;
    } else if (const Sequence* s = x.sequence()) {
      ASSERT_EQ(s->items.size(), y.sequence()->items.size()) << at;
      EXPECT_EQ(s->undefined_length, y.sequence()->undefined_length) << at;
      EXPECT_EQ(s->implicit_items, y.sequence()->implicit_items) << at;
      for (std::size_t k = 0; k < s->items.size(); ++k)
        expect_same(*s->items[k].data, *y.sequence()->items[k].data, at + " item " + std::to_string(k));
    } else if (const auto* f = std::get_if<Fragments>(&x.value)) {
      const auto& g = std::get<Fragments>(y.value);
      ASSERT_EQ(f->items.size(), g.items.size()) << at;
      for (std::size_t k = 0; k < f->items.size(); ++k)
        EXPECT_TRUE(f->items[k].size == g.items[k].size &&
                    std::memcmp(f->items[k].data, g.items[k].data, f->items[k].size) == 0)
            << at;
    }
  }
}

// A read that keeps no items checks them all the same: it succeeds or fails where a read that keeps
// them does, with the same error, and holds the same top-level elements (sequences without items).
void expect_items_checked_alike(const std::vector<std::uint8_t>& cut, const ReadOptions& lean_options,
                                const std::string& where) {
  ReadOptions keeping = lean_options;
  keeping.sequence_items = true;
  auto lean = read_part10(cut, lean_options);
  auto full = read_part10(cut, keeping);
  ASSERT_EQ(lean.ok(), full.ok()) << where;
  if (!full) {
    EXPECT_EQ(lean.error(), full.error()) << where;
    return;
  }
  const auto& x = lean->dataset.elements();
  const auto& y = full->dataset.elements();
  ASSERT_EQ(x.size(), y.size()) << where;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(x[i].tag, y[i].tag) << where;
    EXPECT_EQ(x[i].vr, y[i].vr) << where << " " << tag_text(x[i].tag);
    ASSERT_EQ(x[i].value.index(), y[i].value.index()) << where << " " << tag_text(x[i].tag);
    if (const Sequence* s = x[i].sequence()) {
      EXPECT_TRUE(s->items.empty()) << where;
      EXPECT_EQ(s->undefined_length, y[i].sequence()->undefined_length) << where;
      EXPECT_EQ(s->implicit_items, y[i].sequence()->implicit_items) << where;
    } else if (const RawBytes* r = x[i].raw()) {
      EXPECT_TRUE(r->size == y[i].raw()->size && std::memcmp(r->data, y[i].raw()->data, r->size) == 0)
          << where << " " << tag_text(x[i].tag);
    }
  }
}

// The flexible reader goes on from where a failed strict read stopped instead of reading the data
// set again: on every cut of every sample, with the options of a full read and of a header read,
// it gives what a tolerant read from the start gives (or the same error).
void expect_resume_matches_fresh_read(const std::vector<std::uint8_t>& full, const std::string& name,
                                      std::size_t step = 1) {
  ReadOptions header;
  header.deflated_stop_tags = PIXEL_DATA_TAGS;
  header.sequence_items = false;
  const ReadOptions whole;
  // A header read that keeps a few top-level tags: what it keeps is what the fresh read holds
  // under those tags.
  const Tag kept_tags[] = {Tag(0x0008, 0x0005), Tag(0x0010, 0x0010), Tag(0x0028, 0x0106), Tag(0x0040, 0x0275),
                           Tag(0x7FE0, 0x0010)};
  const TagSet kept(kept_tags);
  ReadOptions filtered = header;
  filtered.top_level_tags = &kept;
  const ReadOptions* const kinds[] = {&header, &whole, &filtered};
  for (const ReadOptions* options : kinds) {
    const ReadOptions& opts = *options;
    for (std::size_t n = 132; n <= full.size();
         n = n == full.size() ? n + 1 : std::min(n + step, full.size())) {
      const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      if (std::memcmp(cut.data() + 128, "DICM", 4) != 0) return;
      if (options == &header) expect_items_checked_alike(cut, header, name + " cut at " + std::to_string(n));
      if (read_part10(cut, opts)) continue;  // no fallback
      const std::string where =
          name + " cut at " + std::to_string(n) + (options == &header ? " (header)" : "");
      auto resumed = dcm::from_reader_flexible(cut, opts);
      auto fresh = dcm::read_part10_tolerant(cut, opts);
      ASSERT_EQ(resumed.ok(), fresh.ok()) << where;
      if (!fresh) {
        EXPECT_EQ(resumed.error(), fresh.error()) << where;
        continue;
      }
      EXPECT_EQ(resumed->meta.transfer_syntax, fresh->meta.transfer_syntax) << where;
      if (opts.top_level_tags != nullptr) {
        // The resumed read keeps those tags only, as the fresh read holds them.
        DataSet want(fresh->dataset.byte_order(), fresh->dataset.charset());
        for (const Element& e : fresh->dataset.elements())
          if (kept.contains(e.tag)) want.put(e);
        expect_same(resumed->dataset, want, where + " (filtered)");
        continue;
      }
      expect_same(resumed->dataset, fresh->dataset, where);
    }
  }
}

// Item contents a read that keeps no items walks without building them, each read both ways.
TEST(ItemsNotKept, CheckedAsWhenKept) {
  using test::Bytes;
  const std::string one("\x01\x00", 2), value("\xff\xff", 2);
  Bytes deep;  // well-formed nesting past the limit
  for (int i = 0; i < MAX_SEQUENCE_DEPTH + 2; ++i)
    deep.expl_header(0x0040, 0x0275, "SQ", UNDEFINED_LENGTH).item(UNDEFINED_LENGTH);
  for (int i = 0; i < MAX_SEQUENCE_DEPTH + 2; ++i) deep.item_end().seq_end();
  Bytes signed_in_item;  // Pixel Representation read inside an item types what follows
  signed_in_item.expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH)
      .item(10)
      .expl(0x0028, 0x0103, "US", one)
      .seq_end()
      .expl(0x0028, 0x0106, "US", value);
  Bytes items;  // a UN sequence (defined length) with an item, then fragments inside an item
  items.expl_header(0x0008, 0x1140, "UN", 18).item(10).impl(0x0008, 0x1150, "12");
  items.expl_header(0x0040, 0x0275, "SQ", UNDEFINED_LENGTH)
      .item(UNDEFINED_LENGTH)
      .expl_header(0x0009, 0x1010, "OB", UNDEFINED_LENGTH)
      .item(0)
      .item(2)
      .raw("ab")
      .seq_end()
      .item_end()
      .seq_end()
      .expl(0x0010, 0x0010, "PN", "A^B ");
  Bytes un_not_items;  // a UN value under a sequence tag that does not read as items stays bytes
  un_not_items.expl_header(0x0008, 0x1140, "UN", 4).raw("abcd").expl(0x0010, 0x0010, "PN", "A^B ");
  Bytes bad_fragment;  // a fragment of undefined length
  bad_fragment.expl_header(0x0040, 0x0275, "SQ", UNDEFINED_LENGTH)
      .item(UNDEFINED_LENGTH)
      .expl_header(0x0009, 0x1010, "OB", UNDEFINED_LENGTH)
      .item(UNDEFINED_LENGTH)
      .seq_end()
      .item_end()
      .seq_end();
  Bytes overrun;  // an item longer than its sequence
  overrun.expl_header(0x0040, 0x0275, "SQ", 16).item(12).expl(0x0010, 0x0010, "PN", "AB").raw("abcd");
  Bytes delimiter_in_defined;  // a sequence delimiter inside a defined-length sequence
  delimiter_in_defined.expl_header(0x0040, 0x0275, "SQ", 8).seq_end();
  Bytes open_item;  // an item of undefined length that the data set ends in
  open_item.expl_header(0x0040, 0x0275, "SQ", UNDEFINED_LENGTH)
      .item(UNDEFINED_LENGTH)
      .expl(0x0010, 0x0010, "PN", "AB");
  Bytes element_overruns_item;  // an element that runs past the end of its item
  element_overruns_item.expl_header(0x0040, 0x0275, "SQ", UNDEFINED_LENGTH)
      .item(4)
      .expl(0x0010, 0x0010, "PN", "AB")
      .seq_end();
  struct Case {
    const char* name;
    const Bytes& body;
    bool reads;
  } cases[] = {
      {"nesting past the limit", deep, false},
      {"signed pixel rule from an item", signed_in_item, true},
      {"UN sequence and fragments", items, true},
      {"UN value that is no sequence", un_not_items, true},
      {"fragment of undefined length", bad_fragment, false},
      {"item overruns its sequence", overrun, false},
      {"delimiter in a defined-length sequence", delimiter_in_defined, false},
      {"item that never ends", open_item, false},
      {"element overruns its item", element_overruns_item, false},
  };
  ReadOptions lean;
  lean.sequence_items = false;
  for (const Case& c : cases) {
    const auto file = test::part10(EXPLICIT_VR_LE_UID, c.body.b);
    EXPECT_EQ(read_part10(file).ok(), c.reads) << c.name;
    expect_items_checked_alike(file, lean, c.name);
  }
  auto typed = read_part10(test::part10(EXPLICIT_VR_LE_UID, signed_in_item.b), lean);
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->dataset.get(Tag(0x0028, 0x0106))->vr, VR::SS);
}

TEST(FlexibleResume, SamplesCutAtEveryLength) {
  for (const char* name : {"implicit_nested_sq.dcm", "explicit_undefined_sq.dcm", "big_endian.dcm",
                           "encapsulated.dcm", "deflated.dcm", "un_sequence.dcm"})
    expect_resume_matches_fresh_read(test::read_fixture(name), name);
}

// Damage the strict read fails on, after elements it read whole. The signed-pixel rule that
// Pixel Representation set before the damage still types the elements after it.
TEST(FlexibleResume, DamagedBodies) {
  using test::Bytes;
  const std::string one("\x01\x00", 2), value("\xff\xff", 2);
  Bytes stray_delimiter;  // a sequence delimiter at the top level
  stray_delimiter.expl(0x0028, 0x0103, "US", one).seq_end().expl(0x0028, 0x0106, "US", value);
  Bytes delimiter_in_item;  // a sequence delimiter inside an item of a defined-length sequence
  delimiter_in_item.expl(0x0028, 0x0103, "US", one)
      .expl_header(0x0040, 0x0275, "SQ", 16)
      .item(8)
      .seq_end()
      .expl(0x0028, 0x0106, "US", value);
  Bytes implicit;  // implicit VR: a stray delimiter after Pixel Representation
  implicit.impl(0x0028, 0x0103, one).seq_end().impl(0x0028, 0x0106, value);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"stray delimiter", test::part10(EXPLICIT_VR_LE_UID, stray_delimiter.b)},
      {"delimiter in item", test::part10(EXPLICIT_VR_LE_UID, delimiter_in_item.b)},
      {"implicit", test::part10(IMPLICIT_VR_LE_UID, implicit.b)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(read_part10(c.file).ok()) << c.name;
    auto flex = dcm::from_reader_flexible(c.file);
    ASSERT_TRUE(flex.ok()) << c.name << ": " << flex.error();
    const Element* smallest = flex->dataset.get(Tag(0x0028, 0x0106));
    ASSERT_NE(smallest, nullptr) << c.name;
    EXPECT_EQ(smallest->vr, VR::SS) << c.name;
    expect_resume_matches_fresh_read(c.file, c.name);
  }
}

// The fuzz corpora hold damaged files of every kind (bad nesting, bad VRs, lying lengths).
TEST(FlexibleResume, FuzzCorporaCutAtEveryLength) {
  std::size_t files = 0;
  for (const auto& dir :
       std::filesystem::directory_iterator(std::string(MORVA_SOURCE_DIR) + "/fuzz/corpus")) {
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(f.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
      if (bytes.size() < 132 || bytes.size() > 300'000) continue;
      ++files;
      // Every length of the small ones; about 4,000 cuts of the larger ones, the whole file included.
      expect_resume_matches_fresh_read(bytes, f.path().filename().string(), 1 + bytes.size() / 4096);
    }
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace morva::codec
