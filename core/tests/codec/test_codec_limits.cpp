// Hostile lengths and sizes: lengths that point past the end never size an allocation, meta
// groups that lie about their length fail cleanly, and inflation stops at its cap.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "codec/decoder.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "codec_bytes.h"
#include "dcm/reader.h"

namespace morva::codec {
namespace {

using test::Bytes;

constexpr std::size_t SMALL = 64 * 1024;  // far below any length the cases below claim

// A good element first, so that the tolerant reader has something to keep.
Bytes good_start(bool explicit_vr) {
  return explicit_vr ? Bytes().expl(0x0008, 0x0020, "DA", "20200101")
                     : Bytes().impl(0x0008, 0x0020, "20200101");
}

struct Hostile {
  std::string name;
  std::string_view ts_uid;
  Bytes body;  // follows good_start()
  // The tolerant reader still finds (0010,0020) "ID" placed after it at the top level: a bad
  // defined length is skipped (past the end), a bad item swallows it, a failed undefined-length
  // value leaves the decoder where it failed.
  bool keeps_later_elements;
};

void PrintTo(const Hostile& h, std::ostream* os) {
  *os << h.name;
}

class PastTheEnd : public testing::TestWithParam<Hostile> {};

TEST_P(PastTheEnd, NoAllocationSizedByTheLength) {
  const Hostile& c = GetParam();
  const bool explicit_vr = c.ts_uid != IMPLICIT_VR_LE_UID;
  Bytes body = good_start(explicit_vr);
  body.raw(c.body.b);
  auto file = test::part10(c.ts_uid, body.b);
  morva::test::AllocProbe probe;

  auto strict = read_part10(file);
  EXPECT_FALSE(strict.ok());

  auto flex = dcm::from_reader_flexible(file);
  ASSERT_TRUE(flex.ok()) << flex.error();
  EXPECT_NE(flex->dataset.get(Tag(0x0008, 0x0020)), nullptr);

  ElementDecoder d(body.b, 0, *find_transfer_syntax(c.ts_uid));
  DataSet ds;
  EXPECT_FALSE(d.read_dataset(ds, body.size(), false, 0).ok());

  EXPECT_LE(probe.largest(), SMALL);
}

TEST_P(PastTheEnd, LaterElementsAfterADefinedLengthAreSkippedNotInvented) {
  const Hostile& c = GetParam();
  const bool explicit_vr = c.ts_uid != IMPLICIT_VR_LE_UID;
  Bytes body = good_start(explicit_vr);
  body.raw(c.body.b);
  body.raw(explicit_vr ? Bytes().expl(0x0010, 0x0020, "LO", "ID").b : Bytes().impl(0x0010, 0x0020, "ID").b);
  const auto file = test::part10(c.ts_uid, body.b);  // the data set views it
  auto flex = dcm::from_reader_flexible(file);
  ASSERT_TRUE(flex.ok()) << flex.error();
  EXPECT_EQ(flex->dataset.get(Tag(0x0010, 0x0020)) != nullptr, c.keeps_later_elements);
  for (const auto& e : flex->dataset.elements())
    EXPECT_TRUE(e.tag == Tag(0x0008, 0x0020) || e.tag == Tag(0x0010, 0x0020) ||
                e.tag == Tag(0x0008, 0x1140) || e.tag == PIXEL_DATA_TAG)
        << tag_text(e.tag);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PastTheEnd,
    testing::Values(
        Hostile{"ob_32bit", EXPLICIT_VR_LE_UID, Bytes().expl_header(0x0009, 0x1010, "OB", 0xFFFFFFF0), false},
        Hostile{"lo_16bit", EXPLICIT_VR_LE_UID, Bytes().expl_header(0x0010, 0x0010, "PN", 0xFFFE), false},
        Hostile{"implicit_32bit", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0010, 0x0010, 0xFFFFFFF0), false},
        Hostile{"sequence_defined", EXPLICIT_VR_LE_UID,
                Bytes().expl_header(0x0008, 0x1140, "SQ", 0xFFFFFFF0).item(0), true},
        Hostile{"item_defined", EXPLICIT_VR_LE_UID,
                Bytes().expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).item(0xFFFFFFF0), false},
        Hostile{"fragment", EXPLICIT_VR_LE_UID,
                Bytes().expl_header(0x7FE0, 0x0010, "OB", UNDEFINED_LENGTH).item(0).item(0xFFFFFFF0), true}),
    [](const auto& info) { return info.param.name; });

// ---- the meta group ----

struct BadMeta {
  std::string name;
  Bytes meta;  // after "DICM"
  std::string contains;
  bool stream_checks_too = true;  // the stream reader does not check the group length
};

void PrintTo(const BadMeta& m, std::ostream* os) {
  *os << m.name;
}

class MetaErrors : public testing::TestWithParam<BadMeta> {};

std::vector<std::uint8_t> with_preamble(const Bytes& meta, const Bytes& body) {
  Bytes f;
  f.b.assign(128, 0);
  f.raw("DICM").raw(meta.b).raw(body.b);
  return f.b;
}

TEST_P(MetaErrors, BufferReader) {
  const BadMeta& c = GetParam();
  auto file = with_preamble(c.meta, Bytes().expl(0x0008, 0x0020, "DA", "20200101"));
  morva::test::AllocProbe probe;
  std::size_t pos = 128;
  auto m = read_file_meta(file, pos);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().find(c.contains), std::string::npos) << m.error();
  EXPECT_EQ(pos, 128u);  // untouched on failure
  EXPECT_LE(probe.largest(), SMALL);
}

TEST_P(MetaErrors, StreamReader) {
  const BadMeta& c = GetParam();
  if (!c.stream_checks_too) return;
  auto file = with_preamble(c.meta, Bytes());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fseek(f, 128, SEEK_SET);
  morva::test::AllocProbe probe;
  auto m = read_file_meta_stream(f);
  ASSERT_FALSE(m.ok());
  EXPECT_FALSE(m.error().io) << m.error().message;
  EXPECT_LE(probe.largest(), SMALL);
  std::fclose(f);
}

// A read the OS refuses (a stream open for writing only) is an I/O error, not a content error.
TEST(MetaStream, ReadFailureIsAnIoError) {
  std::FILE* f = std::fopen("/dev/null", "w");
  ASSERT_NE(f, nullptr);
  auto m = read_file_meta_stream(f);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().io);
  EXPECT_NE(m.error().message, "missing DICM magic");
  std::fclose(f);
}

Bytes ts_element() {
  return Bytes().expl(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MetaErrors,
    testing::Values(
        BadMeta{"element_length_past_end",
                Bytes().raw(ts_element().b).expl_header(0x0002, 0x0001, "OB", 0xFFFFFFF0), "bad length"},
        BadMeta{"element_length_within_cap_past_end",
                Bytes().raw(ts_element().b).expl_header(0x0002, 0x0102, "OB", 15u << 20).raw("ab"),
                "bad length"},
        BadMeta{"undefined_length",
                Bytes().raw(ts_element().b).expl_header(0x0002, 0x0001, "OB", UNDEFINED_LENGTH),
                "bad length"},
        BadMeta{"group_length_past_end",
                Bytes().expl_header(0x0002, 0x0000, "UL", 4).u32(0xFFFFFFF0).raw(ts_element().b),
                "past the end", false},
        BadMeta{"group_length_short",
                Bytes().expl_header(0x0002, 0x0000, "UL", 4).u32(10).raw(ts_element().b), "disagrees", false},
        BadMeta{"bad_vr", Bytes().raw(ts_element().b).tag(0x0002, 0x0013).raw("??").u16(2).raw("AB"),
                "invalid VR"},
        BadMeta{"no_transfer_syntax", Bytes().expl(0x0002, 0x0002, "UI", "1.2"), "Transfer Syntax"}),
    [](const auto& info) { return info.param.name; });

TEST(Limits, MetaReaderSetsPositionAfterTheGroup) {
  Bytes meta = Bytes().expl_header(0x0002, 0x0000, "UL", 4).u32(28).raw(ts_element().b);
  auto file = with_preamble(meta, Bytes().expl(0x0008, 0x0020, "DA", "20200101"));
  std::size_t pos = 128;
  auto m = read_file_meta(file, pos);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->transfer_syntax, "1.2.840.10008.1.2.1");
  EXPECT_EQ(pos, 132u + 12 + 28);
}

// ---- deflate ----

TEST(Limits, DeflateRoundTrip) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 5)));
  auto packed = deflate_raw(data);
  EXPECT_EQ(packed.size() % 2, 0u);  // even, as a value stream must be
  auto back = inflate_raw(packed);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->bytes, data);
  EXPECT_EQ(back->end, Inflated::End::Stream);
  auto empty = inflate_raw(deflate_raw({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(Limits, DeflateBombIsRefusedAtTheCap) {
  std::vector<std::uint8_t> zeros(8u << 20, 0);
  auto bomb = deflate_raw(zeros);
  ASSERT_LT(bomb.size(), 64u * 1024);
  constexpr std::size_t cap = 1u << 20;
  morva::test::AllocProbe probe;
  auto r = inflate_raw(bomb, cap);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("inflates beyond " + std::to_string(cap) + " bytes"), std::string::npos)
      << r.error();
  EXPECT_LE(probe.largest(), 2 * cap);
  // Exactly at the cap is still accepted.
  auto exact = inflate_raw(deflate_raw(std::vector<std::uint8_t>(cap, 7)), cap);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->bytes.size(), cap);
}

TEST(Limits, CorruptAndTruncatedDeflate) {
  std::vector<std::uint8_t> data(5000, 'x');
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<std::uint8_t>(i);
  auto packed = deflate_raw(data);
  // A cut stream gives a prefix of the data.
  auto cut = inflate_raw(std::span<const std::uint8_t>(packed).first(packed.size() / 2));
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->end, Inflated::End::Truncated);
  EXPECT_LT(cut->bytes.size(), data.size());
  EXPECT_TRUE(std::equal(cut->bytes.begin(), cut->bytes.end(), data.begin()));
  // Garbage is an error, not a crash.
  std::vector<std::uint8_t> garbage(200, 0xFF);
  auto bad = inflate_raw(garbage);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("inflate failed"), std::string::npos) << bad.error();
  // The thread's inflate state is used again after each of these: every stream starts afresh.
  for (const auto& before :
       {std::vector<std::uint8_t>(garbage),
        std::vector<std::uint8_t>(packed.begin(),
                                  packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)),
        packed}) {
    (void)inflate_raw(before);
    auto again = inflate_raw(packed);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->bytes, data);
    EXPECT_EQ(again->end, Inflated::End::Stream);
  }
}

// A deflated data set inflates only up to its top-level pixel data when the reader is told to stop
// there: a bomb in the pixel data costs the header's memory, not the bomb's. Stop tags inside
// sequences (defined or undefined length, UN content in implicit VR) do not stop.
TEST(Limits, DeflatedDataSetStopsBeforeTopLevelPixelData) {
  Bytes head = Bytes()
                   .expl(0x0008, 0x0020, "DA", "20200101")
                   .expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH)
                   .item(UNDEFINED_LENGTH)
                   .expl(0x7FE0, 0x0010, "OB", "ab")
                   .item_end()
                   .seq_end()
                   .expl_header(0x0009, 0x1010, "UN", UNDEFINED_LENGTH)
                   .item(UNDEFINED_LENGTH)
                   .impl(0x7FE0, 0x0010, "cd")
                   .item_end()
                   .seq_end()
                   .expl(0x0010, 0x0010, "PN", "Doe^J ");
  constexpr std::uint32_t PIXELS = 64u << 20;
  Bytes body = head;
  body.expl_header(0x7FE0, 0x0010, "OB", PIXELS);
  std::vector<std::uint8_t> whole = body.b;
  whole.resize(whole.size() + PIXELS, 0);
  Bytes after;
  after.expl(0xFFFC, 0xFFFC, "OB", "zz");
  whole.insert(whole.end(), after.b.begin(), after.b.end());
  const auto packed = deflate_raw(whole);
  {
    morva::test::AllocProbe probe;
    auto r = inflate_dataset(packed, PIXEL_DATA_TAGS);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->end, Inflated::End::Stopped);
    EXPECT_EQ(r->bytes, head.b);
    EXPECT_LT(probe.largest(), std::size_t(8) << 20);
  }
  // Through the Part 10 reader: the elements before the pixel data, nothing after.
  auto file = test::part10(DEFLATED_EXPLICIT_VR_LE_UID, {});
  file.insert(file.end(), packed.begin(), packed.end());
  const ReadOptions header_only{PIXEL_DATA_TAGS};
  auto fo = read_part10(file, header_only);
  ASSERT_TRUE(fo.ok()) << fo.error();
  EXPECT_EQ(fo->dataset.get(PIXEL_DATA_TAG), nullptr);
  EXPECT_EQ(fo->dataset.get(Tag(0xFFFC, 0xFFFC)), nullptr);
  EXPECT_EQ(test::text_of(*fo->dataset.get(Tag(0x0010, 0x0010))), "Doe^J ");
  ASSERT_NE(fo->dataset.get(Tag(0x0008, 0x1140)), nullptr);
  // Without stop tags the whole stream is read.
  auto all = read_part10(file);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_NE(all->dataset.get(Tag(0xFFFC, 0xFFFC)), nullptr);
  // The tolerant reader stops the same way.
  dcm::Cursor cursor{file, file.size() - packed.size()};
  auto tolerant =
      dcm::try_parse_raw_dicom(cursor, *find_transfer_syntax(DEFLATED_EXPLICIT_VR_LE_UID), header_only);
  ASSERT_TRUE(tolerant.ok()) << tolerant.error();
  EXPECT_EQ(tolerant->dataset.get(PIXEL_DATA_TAG), nullptr);
  EXPECT_EQ(test::text_of(*tolerant->dataset.get(Tag(0x0010, 0x0010))), "Doe^J ");
  // A stream without the stop tag inflates whole; the absolute cap still applies with stop tags.
  auto no_stop = inflate_dataset(deflate_raw(head.b), PIXEL_DATA_TAGS);
  ASSERT_TRUE(no_stop.ok());
  EXPECT_EQ(no_stop->end, Inflated::End::Stream);
  EXPECT_EQ(no_stop->bytes, head.b);
  Bytes big;
  big.expl_header(0x0009, 0x1010, "OB", PIXELS);
  std::vector<std::uint8_t> bomb = big.b;
  bomb.resize(bomb.size() + PIXELS, 0);
  auto capped = inflate_dataset(deflate_raw(bomb), PIXEL_DATA_TAGS, 1u << 20);
  ASSERT_FALSE(capped.ok());
  EXPECT_NE(capped.error().find("inflates beyond 1048576 bytes"), std::string::npos) << capped.error();
}

TEST(Limits, DeflatedPart10RoundTrip) {
  Bytes body = Bytes()
                   .expl(0x0008, 0x0020, "DA", "20200101")
                   .expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH)
                   .item(UNDEFINED_LENGTH)
                   .expl(0x0008, 0x1155, "UI", "1.23")
                   .item_end()
                   .seq_end()
                   .expl(0x0010, 0x0010, "PN", "Doe^J ");
  auto plain = test::part10(EXPLICIT_VR_LE_UID, body.b);
  auto read = read_part10(plain);
  ASSERT_TRUE(read.ok()) << read.error();
  read->meta.transfer_syntax = std::string(DEFLATED_EXPLICIT_VR_LE_UID);
  auto out = write_part10(read->meta, read->dataset);
  ASSERT_TRUE(out.ok()) << out.error();
  auto again = read_part10(*out);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->meta.transfer_syntax, DEFLATED_EXPLICIT_VR_LE_UID);
  // Written again in explicit VR little endian, the inflated data set is the original body.
  auto body_again = write_dataset(again->dataset, explicit_vr_little_endian());
  ASSERT_TRUE(body_again.ok());
  EXPECT_EQ(*body_again, body.b);
  // Values read from inflated bytes own them: they outlive the file buffer.
  DataSet kept = std::move(again->dataset);
  out->assign(out->size(), 0xAA);
  EXPECT_EQ(test::text_of(*kept.get(Tag(0x0010, 0x0010))), "Doe^J ");
}

// Large values are deflated from where they lie (views of the data set's buffer), between the
// written headers and small values; the stream must hold them in order, and a second file deflated
// on the same thread (its deflate state reused) must not carry anything over.
TEST(Limits, DeflatedLargeValuesInOrder) {
  auto pattern = [](std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return v;
  };
  Bytes body = Bytes().expl(0x0008, 0x0020, "DA", "20200101");
  body.expl_header(0x0009, 0x1001, "OB", 10000);
  auto first = pattern(10000, 3);
  body.b.insert(body.b.end(), first.begin(), first.end());
  body.expl(0x0010, 0x0010, "PN", "Doe^J ");
  body.expl_header(0x7FE0, 0x0010, "OW", 300000);
  auto pixels = pattern(300000, 11);
  body.b.insert(body.b.end(), pixels.begin(), pixels.end());
  const auto file = test::part10(EXPLICIT_VR_LE_UID, body.b);  // the values below view it
  for (int round = 0; round < 2; ++round) {
    auto read = read_part10(file);
    ASSERT_TRUE(read.ok()) << read.error();
    read->meta.transfer_syntax = std::string(DEFLATED_EXPLICIT_VR_LE_UID);
    auto out = write_part10(read->meta, read->dataset);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size() % 2, 0u);
    auto again = read_part10(*out);
    ASSERT_TRUE(again.ok()) << again.error();
    auto body_again = write_dataset(again->dataset, explicit_vr_little_endian());
    ASSERT_TRUE(body_again.ok());
    EXPECT_EQ(*body_again, body.b) << "round " << round;
    // The same data set deflated alone inflates to the same body.
    auto deflated = write_dataset(read->dataset, *find_transfer_syntax(DEFLATED_EXPLICIT_VR_LE_UID));
    ASSERT_TRUE(deflated.ok());
    auto inflated = inflate_raw(*deflated);
    ASSERT_TRUE(inflated.ok());
    EXPECT_EQ(inflated->bytes, body.b);
  }
}

}  // namespace
}  // namespace morva::codec
