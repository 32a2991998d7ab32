// Real files cut at every length: the strict and the flexible reader never crash, never invent
// elements, and the flexible reader keeps every element that the cut left whole.
#include <gtest/gtest.h>

#include <cstring>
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
