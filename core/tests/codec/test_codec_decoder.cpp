// The stateful element decoder on hand-built bytes: headers in the three native syntaxes, values,
// sequences and items of both length kinds, fragments, UN sequences, errors and nesting limits.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/decoder.h"
#include "codec/dictionary.h"
#include "codec_bytes.h"
#include "dcm/reader.h"

namespace morva::codec {
namespace {

using test::Bytes;

// Dereferences the lookup without a check, so the uid must be one the registry knows; the tests
// here pass only the *_UID constants.
const TransferSyntax& ts_of(std::string_view uid) {
  return *find_transfer_syntax(uid);
}

// ---- element headers ----

struct HeaderCase {
  std::string name;
  // Selects the syntax that the bytes are decoded under; the bytes themselves must have been built
  // in that syntax's byte order.
  std::string_view ts_uid;
  Bytes bytes;
  Tag tag;
  VR vr;
  // The raw length field; UNDEFINED_LENGTH marks the undefined form, which undefined_length() must
  // report.
  std::uint32_t length;
  // Size of the header in bytes: 8 for the short form, or 12 when explicit VR carries 2 reserved
  // bytes and a 4-byte length. Item and delimiter headers are 8 in every case listed.
  int header_size;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(DecodeHeader, Fields) {
  const HeaderCase& c = GetParam();
  // Decodes from offset 0, so after the header the position must equal header_size, which is where
  // the value would begin.
  ElementDecoder d(c.bytes.b, 0, ts_of(c.ts_uid));
  auto h = d.decode_header();
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->tag, c.tag);
  // Compares VR names rather than enum values, which makes a failure readable.
  EXPECT_EQ(vr_name(h->vr), vr_name(c.vr));
  EXPECT_EQ(h->length, c.length);
  EXPECT_EQ(h->header_size, c.header_size);
  EXPECT_EQ(d.position(), static_cast<std::size_t>(c.header_size));
  EXPECT_EQ(h->undefined_length(), c.length == UNDEFINED_LENGTH);
}

// In explicit LE, short VRs take 8 bytes (tag 4, VR 2, length 2), and OB, UT, UV, SQ and UN take
// 12. Implicit headers are always 8, and their VR comes from the dictionary: PN for (0010,0010),
// LO for a private creator, UN for a private element or an unknown tag, UL for a group length, OW
// for pixel data, and US, the first choice, for the ambiguous (0028,0106). Items and delimiters
// get UN, and a deflated body decodes as explicit LE.
INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeHeader,
    testing::Values(
        HeaderCase{"explicit_le_16bit", EXPLICIT_VR_LE_UID, Bytes().expl_header(0x0010, 0x0010, "PN", 8),
                   Tag(0x0010, 0x0010), VR::PN, 8, 8},
        HeaderCase{"explicit_le_16bit_max", EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x0008, 0x0016, "UI", 0xFFFF), Tag(0x0008, 0x0016), VR::UI, 0xFFFF, 8},
        HeaderCase{"explicit_le_32bit_ob", EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x7FE0, 0x0010, "OB", 0x10002), PIXEL_DATA_TAG, VR::OB, 0x10002, 12},
        HeaderCase{"explicit_le_32bit_ut", EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x0040, 0xA160, "UT", 0x123456), Tag(0x0040, 0xA160), VR::UT, 0x123456,
                   12},
        HeaderCase{"explicit_le_32bit_uv", EXPLICIT_VR_LE_UID, Bytes().expl_header(0x0011, 0x1001, "UV", 8),
                   Tag(0x0011, 0x1001), VR::UV, 8, 12},
        HeaderCase{"explicit_le_sq_undefined", EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH), Tag(0x0008, 0x1140), VR::SQ,
                   UNDEFINED_LENGTH, 12},
        HeaderCase{"explicit_le_un_undefined", EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x0009, 0x1010, "UN", UNDEFINED_LENGTH), Tag(0x0009, 0x1010), VR::UN,
                   UNDEFINED_LENGTH, 12},
        HeaderCase{"explicit_le_item", EXPLICIT_VR_LE_UID, Bytes().item(16), ITEM_TAG, VR::UN, 16, 8},
        HeaderCase{"explicit_le_item_undefined", EXPLICIT_VR_LE_UID, Bytes().item(UNDEFINED_LENGTH), ITEM_TAG,
                   VR::UN, UNDEFINED_LENGTH, 8},
        HeaderCase{"explicit_le_item_delimiter", EXPLICIT_VR_LE_UID, Bytes().item_end(),
                   ITEM_DELIMITATION_TAG, VR::UN, 0, 8},
        HeaderCase{"explicit_le_seq_delimiter", EXPLICIT_VR_LE_UID, Bytes().seq_end(),
                   SEQUENCE_DELIMITATION_TAG, VR::UN, 0, 8},
        HeaderCase{"implicit_dictionary_vr", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0010, 0x0010, 10),
                   Tag(0x0010, 0x0010), VR::PN, 10, 8},
        HeaderCase{"implicit_32bit_length", IMPLICIT_VR_LE_UID,
                   Bytes().impl_header(0x0010, 0x0020, 0x00012345), Tag(0x0010, 0x0020), VR::LO, 0x00012345,
                   8},
        HeaderCase{"implicit_sequence_undefined", IMPLICIT_VR_LE_UID,
                   Bytes().impl_header(0x0008, 0x1140, UNDEFINED_LENGTH), Tag(0x0008, 0x1140), VR::SQ,
                   UNDEFINED_LENGTH, 8},
        HeaderCase{"implicit_private_creator", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0029, 0x0010, 18),
                   Tag(0x0029, 0x0010), VR::LO, 18, 8},
        HeaderCase{"implicit_private_element", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0029, 0x1010, 4),
                   Tag(0x0029, 0x1010), VR::UN, 4, 8},
        HeaderCase{"implicit_group_length", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0008, 0x0000, 4),
                   Tag(0x0008, 0x0000), VR::UL, 4, 8},
        HeaderCase{"implicit_pixel_data", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x7FE0, 0x0010, 4),
                   PIXEL_DATA_TAG, VR::OW, 4, 8},
        HeaderCase{"implicit_ambiguous_first", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0028, 0x0106, 2),
                   Tag(0x0028, 0x0106), VR::US, 2, 8},
        HeaderCase{"implicit_unknown", IMPLICIT_VR_LE_UID, Bytes().impl_header(0x0012, 0xFFF0, 2),
                   Tag(0x0012, 0xFFF0), VR::UN, 2, 8},
        HeaderCase{"implicit_item", IMPLICIT_VR_LE_UID, Bytes().item(UNDEFINED_LENGTH), ITEM_TAG, VR::UN,
                   UNDEFINED_LENGTH, 8},
        HeaderCase{"explicit_be_16bit", EXPLICIT_VR_BE_UID,
                   Bytes(ByteOrder::Big).expl_header(0x0028, 0x0010, "US", 2), Tag(0x0028, 0x0010), VR::US, 2,
                   8},
        HeaderCase{"explicit_be_32bit", EXPLICIT_VR_BE_UID,
                   Bytes(ByteOrder::Big).expl_header(0x7FE0, 0x0010, "OW", 0x00012344), PIXEL_DATA_TAG,
                   VR::OW, 0x00012344, 12},
        HeaderCase{"explicit_be_item", EXPLICIT_VR_BE_UID, Bytes(ByteOrder::Big).item(0x0102), ITEM_TAG,
                   VR::UN, 0x0102, 8},
        HeaderCase{"deflated_body_is_explicit_le", DEFLATED_EXPLICIT_VR_LE_UID,
                   Bytes().expl_header(0x0010, 0x0010, "PN", 4), Tag(0x0010, 0x0010), VR::PN, 4, 8}),
    [](const auto& info) { return info.param.name; });

// ---- header errors: the position, the tag, and an end-of-data marker ----

struct HeaderError {
  std::string name;
  std::string_view ts_uid;
  Bytes bytes;
  // Offset where decoding starts; it may lie past the end of the buffer, as in start_past_end.
  std::size_t start;
  // Substrings that must each occur in the error, so the surrounding wording may change as long as
  // these stay.
  std::vector<std::string> contains;
};

void PrintTo(const HeaderError& c, std::ostream* os) {
  *os << c.name;
}

class DecodeHeaderError : public testing::TestWithParam<HeaderError> {};

TEST_P(DecodeHeaderError, Message) {
  const HeaderError& c = GetParam();
  ElementDecoder d(c.bytes.b, c.start, ts_of(c.ts_uid));
  auto h = d.decode_header();
  ASSERT_FALSE(h.ok());
  for (const auto& part : c.contains)
    EXPECT_NE(h.error().find(part), std::string::npos) << h.error() << " / " << part;
}

// Errors name the offset where the header began. In bad_vr_bytes, four leading zero bytes put the
// header at 4. A cut header reports its start, not where the bytes ran out: long_vr_cut_in_length
// has 10 bytes (tag 4, "OB" 2, reserved 2, then 2 of the 4 length bytes) and still says offset 0.
// Likewise seven_bytes is one byte short of an implicit header. at_end_after_element starts
// exactly at the 10-byte buffer's end.
INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeHeaderError,
    testing::Values(
        HeaderError{"empty", EXPLICIT_VR_LE_UID, Bytes(), 0, {"UnexpectedEndOfElement", "EOF", "offset 0"}},
        HeaderError{"seven_bytes",
                    IMPLICIT_VR_LE_UID,
                    Bytes().tag(0x0010, 0x0010).u16(0).u8(0),
                    0,
                    {"UnexpectedEndOfElement", "EOF", "offset 0"}},
        HeaderError{"at_end_after_element",
                    EXPLICIT_VR_LE_UID,
                    Bytes().expl(0x0010, 0x0010, "PN", "AB"),
                    10,
                    {"UnexpectedEndOfElement", "EOF", "offset 10"}},
        HeaderError{"start_past_end",
                    EXPLICIT_VR_LE_UID,
                    Bytes().expl(0x0010, 0x0010, "PN", "AB"),
                    100,
                    {"EOF", "offset 100"}},
        HeaderError{"long_vr_cut_in_length",
                    EXPLICIT_VR_LE_UID,
                    Bytes().tag(0x7FE0, 0x0010).raw("OB").u16(0).u16(0),
                    0,
                    {"UnexpectedEndOfElement", "EOF", "offset 0"}},
        HeaderError{"item_header_cut",
                    EXPLICIT_VR_LE_UID,
                    Bytes().tag(0xFFFE, 0xE000).u16(0),
                    0,
                    {"UnexpectedEndOfElement", "EOF"}},
        HeaderError{"bad_vr_bytes",
                    EXPLICIT_VR_LE_UID,
                    Bytes().u32(0).tag(0x0010, 0x0010).raw("zz").u16(2).raw("AB"),
                    4,
                    {"invalid VR", "(0010,0010)", "offset 4"}},
        HeaderError{"be_bad_vr",
                    EXPLICIT_VR_BE_UID,
                    Bytes(ByteOrder::Big).tag(0x0028, 0x0010).u16(0).u16(2),
                    0,
                    {"invalid VR", "(0028,0010)", "offset 0"}}),
    [](const auto& info) { return info.param.name; });

TEST(Decoder, ItemHeaderRejectsOrdinaryTag) {
  // A normal PN element at offset 0; decode_item_header must refuse it and name both the offset
  // and the tag.
  auto b = Bytes().expl(0x0010, 0x0010, "PN", "AB");
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  auto h = d.decode_item_header();
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().find("offset 0"), std::string::npos) << h.error();
  EXPECT_NE(h.error().find("(0010,0010)"), std::string::npos) << h.error();
}

// ---- values ----

TEST(Decoder, ValuesAreViewsAndPositionsAdvance) {
  // Elements of 8+8, 8+3 and 8+0 bytes, so the headers start at 0, 16 and 27 and the decoder ends
  // at 35, the buffer's size.
  auto b = Bytes()
               .expl(0x0008, 0x0020, "DA", "20200101")
               .expl(0x0010, 0x0010, "PN", "Doe")
               .expl(0x0010, 0x0020, "LO", "");
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  std::vector<std::size_t> positions;
  std::vector<std::string> values;
  while (!d.at_end()) {
    positions.push_back(d.position());
    auto h = d.decode_header();
    ASSERT_TRUE(h.ok()) << h.error();
    auto v = d.read_value(*h);
    ASSERT_TRUE(v.ok()) << v.error();
    const RawBytes* r = std::get_if<RawBytes>(&*v);
    ASSERT_NE(r, nullptr);
    // Each value must lie inside b.b with a null owner; the views are valid only while b lives.
    EXPECT_GE(r->data, b.b.data());  // a view into the caller's buffer
    EXPECT_LE(r->data + r->size, b.b.data() + b.b.size());
    EXPECT_EQ(r->owner, nullptr);
    values.emplace_back(r->text());
  }
  EXPECT_EQ(positions, (std::vector<std::size_t>{0, 16, 27}));
  // "Doe" has odd length 3 and comes back unpadded; the next header starts at 27, not 28.
  EXPECT_EQ(values, (std::vector<std::string>{"20200101", "Doe", ""}));  // odd length kept as is
  EXPECT_EQ(d.position(), b.size());
}

TEST(Decoder, ValuePastTheEndNamesPositionAndTag) {
  // The header claims 200 bytes but only 5 follow. The error must name the value's start, offset 8
  // right after the 8-byte header, and the claimed length.
  auto b = Bytes().expl_header(0x0010, 0x0010, "PN", 200).raw("short");
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  auto h = d.decode_header();
  ASSERT_TRUE(h.ok());
  auto v = d.read_value(*h);
  ASSERT_FALSE(v.ok());
  for (const char* part : {"UnexpectedEndOfElement", "EOF", "(0010,0010)", "offset 8", "200"})
    EXPECT_NE(v.error().find(part), std::string::npos) << v.error() << " / " << part;
}

TEST(Decoder, SkipPastTheEndMakesNextDecodeFail) {
  auto b = Bytes().expl(0x0010, 0x0010, "PN", "AB");
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  auto h = d.decode_header();
  ASSERT_TRUE(h.ok());
  // Skipping 0xFFFFFFFF from position 8 runs past the 10-byte buffer. The position stops at the
  // end, so at_end holds and the next header fails with EOF.
  d.skip_bytes(0xFFFFFFFFull);
  EXPECT_TRUE(d.at_end());
  auto next = d.decode_header();
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().find("EOF"), std::string::npos);
  d.skip_bytes(UINT64_MAX);  // saturates instead of wrapping round to the start
  EXPECT_TRUE(d.at_end());
}

TEST(Decoder, PixelRepresentationMakesAmbiguousVrSigned) {
  // (0028,0103) holds 1 as the little-endian bytes 01 00; the next header is the ambiguous
  // (0028,0106) with the value 0xFFFF.
  auto b =
      Bytes().impl(0x0028, 0x0103, std::string("\x01\x00", 2)).impl_header(0x0028, 0x0106, 2).u16(0xFFFF);
  ElementDecoder d(b.b, 0, implicit_vr_little_endian());
  auto h = d.decode_header();
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(d.read_value(*h).ok());
  // After that value is read, the decoder reports pixel_representation 1.
  EXPECT_EQ(d.pixel_representation(), 1);
  auto h2 = d.decode_header();
  ASSERT_TRUE(h2.ok());
  // decode_header alone keeps the dictionary's first choice, US; only the explicit
  // apply_signed_pixel_rule call turns it into SS.
  EXPECT_EQ(h2->vr, VR::US);
  d.apply_signed_pixel_rule(*h2);
  EXPECT_EQ(h2->vr, VR::SS);
  // Unambiguous tags keep their VR.
  ElementHeader rows{Tag(0x0028, 0x0010), VR::US, 2, 8};
  d.apply_signed_pixel_rule(rows);
  EXPECT_EQ(rows.vr, VR::US);
  // An ambiguous tag written as UN is typed as the pair's signed member; written explicitly as
  // anything but US (text, words) it keeps its VR, whose bytes are not 16-bit integers.
  const std::pair<VR, VR> written[] = {
      {VR::UN, VR::SS}, {VR::SS, VR::SS}, {VR::DS, VR::DS}, {VR::OW, VR::OW}, {VR::OB, VR::OB}};
  for (const auto& [vr, typed] : written) {
    ElementHeader smallest{Tag(0x0028, 0x0106), vr, 2, 8};
    d.apply_signed_pixel_rule(smallest);
    EXPECT_EQ(smallest.vr, typed) << vr_name(vr);
  }
}

// ---- sequences and items: one logical data set in several encodings ----

// (0008,0020) DA, (0008,1140) SQ [ {(0008,1150) UI, (0008,1155) UI}, {} ], (0010,0010) PN
struct Encoding {
  // Test name only; the remaining fields choose the syntax and the length forms of the sample.
  std::string name;
  std::string_view ts_uid;
  bool explicit_vr;
  ByteOrder order;
  // When set, the sequence is written with UNDEFINED_LENGTH and closed by a sequence delimiter
  // rather than carrying its byte count.
  bool undefined_seq;
  // When set, each item ends with an item delimiter; otherwise its header carries the body size.
  bool undefined_items;
};

void PrintTo(const Encoding& e, std::ostream* os) {
  *os << e.name;
}

// Writes one element in the encoding's byte order and VR style; the implicit form ignores the vr
// argument.
Bytes element(const Encoding& enc, std::uint16_t g, std::uint16_t e, std::string_view vr,
              std::string_view v) {
  Bytes b(enc.order);
  return enc.explicit_vr ? b.expl(g, e, vr, v) : b.impl(g, e, v);
}

// Builds the sample described above in the given encoding. In every form the second item is empty,
// either with length 0 or with only a delimiter after its header.
Bytes encode_sample(const Encoding& enc) {
  Bytes item1(enc.order);
  // The first UI value is four bytes including a trailing NUL, which the read must keep as part of
  // the text.
  item1.raw(element(enc, 0x0008, 0x1150, "UI", std::string("1.2\0", 4)).b);
  item1.raw(element(enc, 0x0008, 0x1155, "UI", "1.23").b);
  Bytes items(enc.order);
  // nullptr marks the empty second item: n is 0 and no body bytes are copied.
  for (const Bytes* body : std::vector<const Bytes*>{&item1, nullptr}) {
    std::size_t n = body ? body->size() : 0;
    if (enc.undefined_items) {
      items.item(UNDEFINED_LENGTH);
      if (body) items.raw(body->b);
      items.item_end();
    } else {
      items.item(static_cast<std::uint32_t>(n));
      if (body) items.raw(body->b);
    }
  }
  Bytes out(enc.order);
  out.raw(element(enc, 0x0008, 0x0020, "DA", "20200101").b);
  // A defined sequence length is the byte count of all its items, headers and delimiters included;
  // the undefined form uses the marker and is closed by seq_end below.
  std::uint32_t seq_len = enc.undefined_seq ? UNDEFINED_LENGTH : static_cast<std::uint32_t>(items.size());
  if (enc.explicit_vr)
    out.expl_header(0x0008, 0x1140, "SQ", seq_len);
  else
    out.impl_header(0x0008, 0x1140, seq_len);
  out.raw(items.b);
  if (enc.undefined_seq) out.seq_end();
  // The PN value "Doe^J " is six bytes with its trailing space, and it is compared byte for byte
  // after reading.
  out.raw(element(enc, 0x0010, 0x0010, "PN", "Doe^J ").b);
  return out;
}

class SequenceEncodings : public testing::TestWithParam<Encoding> {};

TEST_P(SequenceEncodings, ReadDataset) {
  const Encoding& enc = GetParam();
  Bytes b = encode_sample(enc);
  ElementDecoder d(b.b, 0, ts_of(enc.ts_uid));
  DataSet ds(enc.order, DEFAULT_CHARSET);
  auto st = d.read_dataset(ds, b.size(), false, 0);
  ASSERT_TRUE(st.ok()) << st.error();
  // The whole buffer is consumed, which shows that every delimiter and defined length was followed
  // exactly.
  EXPECT_EQ(d.position(), b.size());
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(test::text_of(*ds.get(Tag(0x0008, 0x0020))), "20200101");
  EXPECT_EQ(test::text_of(*ds.get(Tag(0x0010, 0x0010))), "Doe^J ");
  const Element* sq = ds.get(Tag(0x0008, 0x1140));
  ASSERT_NE(sq, nullptr);
  ASSERT_TRUE(sq->is_sequence());
  EXPECT_EQ(sq->vr, VR::SQ);
  EXPECT_EQ(sq->sequence()->undefined_length, enc.undefined_seq);
  // implicit_items stays false for an SQ element; the UN tests below show where it becomes true.
  EXPECT_FALSE(sq->sequence()->implicit_items);
  ASSERT_EQ(sq->sequence()->items.size(), 2u);
  const auto& first = sq->sequence()->items[0];
  EXPECT_EQ(first.undefined_length, enc.undefined_items);
  ASSERT_EQ(first.data->size(), 2u);
  EXPECT_EQ(test::text_of(*first.data->get(Tag(0x0008, 0x1150))), std::string("1.2\0", 4));
  EXPECT_EQ(test::text_of(*first.data->get(Tag(0x0008, 0x1155))), "1.23");
  // Items take the byte order of the enclosing file, big endian included.
  EXPECT_EQ(first.data->byte_order(), enc.order);
  EXPECT_TRUE(sq->sequence()->items[1].data->empty());
}

// The dcm reader parses the same bytes from a Cursor and must find the same three top-level
// elements and the same shape of the first item.
TEST_P(SequenceEncodings, TolerantReaderAgrees) {
  const Encoding& enc = GetParam();
  Bytes b = encode_sample(enc);
  dcm::Cursor cur{b.b, 0};
  auto r = dcm::try_parse_raw_dicom(cur, ts_of(enc.ts_uid));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->count, 3u);
  const Element* sq = r->dataset.get(Tag(0x0008, 0x1140));
  ASSERT_NE(sq, nullptr);
  ASSERT_EQ(sq->sequence()->items.size(), 2u);
  EXPECT_EQ(sq->sequence()->items[0].data->size(), 2u);
  EXPECT_EQ(test::text_of(*r->dataset.get(Tag(0x0010, 0x0010))), "Doe^J ");
}

// Covers all four mixes of defined and undefined sequence and item lengths for explicit LE, plus
// the two matched mixes for implicit LE and for explicit BE.
INSTANTIATE_TEST_SUITE_P(
    Decoder, SequenceEncodings,
    testing::Values(
        Encoding{"explicit_le_defined", EXPLICIT_VR_LE_UID, true, ByteOrder::Little, false, false},
        Encoding{"explicit_le_undefined", EXPLICIT_VR_LE_UID, true, ByteOrder::Little, true, true},
        Encoding{"explicit_le_defined_seq_undefined_items", EXPLICIT_VR_LE_UID, true, ByteOrder::Little,
                 false, true},
        Encoding{"explicit_le_undefined_seq_defined_items", EXPLICIT_VR_LE_UID, true, ByteOrder::Little, true,
                 false},
        Encoding{"implicit_le_defined", IMPLICIT_VR_LE_UID, false, ByteOrder::Little, false, false},
        Encoding{"implicit_le_undefined", IMPLICIT_VR_LE_UID, false, ByteOrder::Little, true, true},
        Encoding{"explicit_be_defined", EXPLICIT_VR_BE_UID, true, ByteOrder::Big, false, false},
        Encoding{"explicit_be_undefined", EXPLICIT_VR_BE_UID, true, ByteOrder::Big, true, true}),
    [](const auto& info) { return info.param.name; });

// ---- malformed sequences: strict errors ----

struct Malformed {
  std::string name;
  Bytes bytes;
  // Substrings that the strict read's error must each contain.
  std::vector<std::string> contains;
};

void PrintTo(const Malformed& c, std::ostream* os) {
  *os << c.name;
}

class StrictErrors : public testing::TestWithParam<Malformed> {};

TEST_P(StrictErrors, Message) {
  const Malformed& c = GetParam();
  ElementDecoder d(c.bytes.b, 0, explicit_vr_little_endian());
  DataSet ds;
  // The whole buffer is given as the length, so each failure comes from the bytes themselves and
  // not from a short limit.
  auto st = d.read_dataset(ds, c.bytes.size(), false, 0);
  ASSERT_FALSE(st.ok());
  for (const auto& part : c.contains)
    EXPECT_NE(st.error().find(part), std::string::npos) << st.error() << " / " << part;
}

// item_delimiter_at_top: the 16-byte DA element puts the stray delimiter at 16.
// undefined_sequence_without_delimiter: a 12-byte SQ header plus an 8-byte empty item reach EOF at
// 20. sequence_delimiter_in_defined_sequence: the delimiter begins at 20, after the empty item.
// element_where_item_expected: the element sits at 12, right after the SQ header.
// item_overruns_sequence: a 10-byte item cannot fit in an 8-byte sequence. Lengths near 0x7FFFFFF0
// must fail by EOF.
INSTANTIATE_TEST_SUITE_P(
    Decoder, StrictErrors,
    testing::Values(
        Malformed{"item_delimiter_at_top",
                  Bytes().expl(0x0008, 0x0020, "DA", "20200101").item_end(),
                  {"unexpected (FFFE,E00D)", "offset 16"}},
        Malformed{"undefined_item_without_delimiter",
                  Bytes()
                      .expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH)
                      .item(UNDEFINED_LENGTH)
                      .expl(0x0008, 0x1150, "UI", "12"),
                  {"UnexpectedEndOfElement", "EOF"}},
        Malformed{"undefined_sequence_without_delimiter",
                  Bytes().expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).item(0),
                  {"(0008,1140)", "UnexpectedEndOfElement", "EOF", "offset 20"}},
        Malformed{"sequence_delimiter_in_defined_sequence",
                  Bytes().expl_header(0x0008, 0x1140, "SQ", 16).item(0).seq_end(),
                  {"sequence delimiter", "(0008,1140)", "offset 20"}},
        Malformed{
            "element_where_item_expected",
            Bytes().expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).expl(0x0008, 0x1150, "UI", "12"),
            {"(0008,1150)", "offset 12"}},
        Malformed{"item_overruns_sequence",
                  Bytes().expl_header(0x0008, 0x1140, "SQ", 8).item(10).expl(0x0008, 0x1150, "UI", "12"),
                  {"overruns", "(0008,1140)"}},
        Malformed{"defined_sequence_past_end",
                  Bytes().expl_header(0x0008, 0x1140, "SQ", 0x7FFFFFF0).item(0),
                  {"UnexpectedEndOfElement", "(0008,1140)", "EOF"}},
        Malformed{"defined_item_past_end",
                  Bytes().expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).item(0x7FFFFFF0),
                  {"UnexpectedEndOfElement", "item", "EOF"}},
        Malformed{"fragment_of_undefined_length",
                  Bytes().expl_header(0x7FE0, 0x0010, "OB", UNDEFINED_LENGTH).item(0).item(UNDEFINED_LENGTH),
                  {"fragment", "(7FE0,0010)", "offset 20"}},
        Malformed{"fragment_past_end",
                  Bytes().expl_header(0x7FE0, 0x0010, "OB", UNDEFINED_LENGTH).item(0).item(0xFFFFFF00),
                  {"UnexpectedEndOfElement", "fragment", "EOF", "offset 28"}},
        Malformed{"fragments_without_delimiter",
                  Bytes().expl_header(0x7FE0, 0x0010, "OB", UNDEFINED_LENGTH).item(2).raw("ab"),
                  {"(7FE0,0010)", "UnexpectedEndOfElement", "EOF"}}),
    [](const auto& info) { return info.param.name; });

// ---- encapsulated fragments ----

TEST(Decoder, Fragments) {
  // Pixel data of undefined length: an empty first fragment, then fragments of 4 and 3 bytes, a
  // sequence delimiter, and an ordinary element that must still be read afterwards.
  auto b = Bytes()
               .expl_header(0x7FE0, 0x0010, "OB", UNDEFINED_LENGTH)
               .item(0)
               .item(4)
               .raw("abcd")
               .item(3)  // odd fragment lengths are kept as written
               .raw("efg")
               .seq_end()
               .expl(0x7FE1, 0x0010, "LO", "XY");
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  DataSet ds;
  ASSERT_TRUE(d.read_dataset(ds, b.size(), false, 0).ok());
  const Element* px = ds.get(PIXEL_DATA_TAG);
  ASSERT_NE(px, nullptr);
  const auto* f = std::get_if<Fragments>(&px->value);
  ASSERT_NE(f, nullptr);
  // The empty first fragment is kept as an item of size 0, so the count is 3.
  ASSERT_EQ(f->items.size(), 3u);
  EXPECT_EQ(f->items[0].size, 0u);
  EXPECT_EQ(f->items[1].text(), "abcd");
  EXPECT_EQ(f->items[2].text(), "efg");
  // The element keeps UNDEFINED_LENGTH as its length and does not total its fragments.
  EXPECT_EQ(px->length, UNDEFINED_LENGTH);
  EXPECT_NE(ds.get(Tag(0x7FE1, 0x0010)), nullptr);
}

// ---- UN of undefined length: implicit VR little endian items whatever the syntax ----

struct UnCase {
  std::string name;
  std::string_view ts_uid;
  ByteOrder order;
};

void PrintTo(const UnCase& c, std::ostream* os) {
  *os << c.name;
}

class UnSequence : public testing::TestWithParam<UnCase> {};

TEST_P(UnSequence, ItemsAreImplicitLittleEndian) {
  const UnCase& c = GetParam();
  // The outer element follows the case's byte order, while the items are built little endian and
  // implicit, the mix the decoder must switch between.
  Bytes b(c.order);
  b.expl_header(0x0009, 0x1010, "UN", UNDEFINED_LENGTH);
  Bytes items;  // always little endian, implicit VR
  items.item(UNDEFINED_LENGTH)
      .impl(0x0010, 0x0010, "Doe^J ")
      .impl(0x0028, 0x0010, std::string("\x00\x02", 2))
      .item_end();
  // Defined length 10 is an 8-byte implicit header plus the 2 bytes of "MR".
  items.item(10).impl(0x0008, 0x0060, "MR");
  items.seq_end();
  b.raw(items.b);
  b.expl(0x0010, 0x0020, "LO", "ID");
  ElementDecoder d(b.b, 0, ts_of(c.ts_uid));
  DataSet ds(c.order, DEFAULT_CHARSET);
  auto st = d.read_dataset(ds, b.size(), false, 0);
  ASSERT_TRUE(st.ok()) << st.error();
  const Element* un = ds.get(Tag(0x0009, 0x1010));
  ASSERT_NE(un, nullptr);
  ASSERT_TRUE(un->is_sequence());
  EXPECT_TRUE(un->sequence()->implicit_items);
  EXPECT_TRUE(un->sequence()->undefined_length);
  ASSERT_EQ(un->sequence()->items.size(), 2u);
  const DataSet& item = *un->sequence()->items[0].data;
  // The item data set is little endian even when the file is big endian.
  EXPECT_EQ(item.byte_order(), ByteOrder::Little);
  ASSERT_NE(item.get(Tag(0x0010, 0x0010)), nullptr);
  EXPECT_EQ(item.get(Tag(0x0010, 0x0010))->vr, VR::PN);  // from the dictionary
  // (0028,0010) also gets its VR from the dictionary, since the implicit items carry no VR bytes.
  EXPECT_EQ(item.get(Tag(0x0028, 0x0010))->vr, VR::US);
  EXPECT_EQ(test::text_of(*un->sequence()->items[1].data->get(Tag(0x0008, 0x0060))), "MR");
  // The decoder is back in the file's own syntax after the sequence.
  EXPECT_EQ(test::text_of(*ds.get(Tag(0x0010, 0x0020))), "ID");
  // Ending at the buffer's size shows that both the UN sequence and the following LO element were
  // fully consumed.
  EXPECT_EQ(d.position(), b.size());
}

// Calls read_value on the UN header directly, outside read_dataset, and still expects a parsed
// sequence.
TEST_P(UnSequence, ReadValueAlone) {
  const UnCase& c = GetParam();
  Bytes b(c.order);
  b.expl_header(0x0009, 0x1010, "UN", UNDEFINED_LENGTH);
  Bytes items;
  items.item(UNDEFINED_LENGTH).impl(0x0010, 0x0010, "AB").item_end().seq_end();
  b.raw(items.b);
  ElementDecoder d(b.b, 0, ts_of(c.ts_uid));
  auto h = d.decode_header();
  ASSERT_TRUE(h.ok());
  auto v = d.read_value(*h);
  ASSERT_TRUE(v.ok()) << v.error();
  const auto* seq = std::get_if<Sequence>(&*v);
  ASSERT_NE(seq, nullptr);
  EXPECT_TRUE(seq->implicit_items);
  ASSERT_EQ(seq->items.size(), 1u);
  // Compares addresses: after the sequence the decoder must again refer to the very syntax it was
  // built with.
  EXPECT_EQ(&d.transfer_syntax(), &ts_of(c.ts_uid));
}

INSTANTIATE_TEST_SUITE_P(Decoder, UnSequence,
                         testing::Values(UnCase{"explicit_le", EXPLICIT_VR_LE_UID, ByteOrder::Little},
                                         UnCase{"explicit_be", EXPLICIT_VR_BE_UID, ByteOrder::Big}),
                         [](const auto& info) { return info.param.name; });

TEST(Decoder, UnSequenceInImplicitSyntax) {
  // An unknown private tag of undefined length in an implicit data set is a UN sequence.
  auto b = Bytes().impl(0x0009, 0x0010, "ACME").impl_header(0x0009, 0x1010, UNDEFINED_LENGTH);
  b.item(UNDEFINED_LENGTH).impl(0x0010, 0x0010, "AB").item_end().seq_end();
  b.impl(0x0010, 0x0020, "ID");
  ElementDecoder d(b.b, 0, implicit_vr_little_endian());
  DataSet ds;
  ASSERT_TRUE(d.read_dataset(ds, b.size(), false, 0).ok());
  ASSERT_EQ(ds.size(), 3u);
  ASSERT_TRUE(ds.get(Tag(0x0009, 0x1010))->is_sequence());
  EXPECT_TRUE(ds.get(Tag(0x0009, 0x1010))->sequence()->implicit_items);
}

// ---- nesting bombs ----

// `levels` nested undefined-length sequences, each holding one undefined-length item, closed
// properly when `closed`.
Bytes nested(int levels, bool explicit_vr, bool closed, std::uint16_t g = 0x0008, std::uint16_t e = 0x1140) {
  Bytes b;
  for (int i = 0; i < levels; ++i) {
    if (explicit_vr)
      b.expl_header(g, e, "SQ", UNDEFINED_LENGTH);
    else
      b.impl_header(g, e, UNDEFINED_LENGTH);
    b.item(UNDEFINED_LENGTH);
  }
  // Each level closes its item before its sequence, innermost first, mirroring the opening order.
  if (closed)
    for (int i = 0; i < levels; ++i) b.item_end().seq_end();
  return b;
}

TEST(Decoder, NestingWithinTheLimitReads) {
  // Exactly MAX_SEQUENCE_DEPTH levels read successfully and item_depth reports that same count, so
  // the limit is inclusive.
  auto b = nested(MAX_SEQUENCE_DEPTH, true, true);
  ElementDecoder d(b.b, 0, explicit_vr_little_endian());
  DataSet ds;
  auto st = d.read_dataset(ds, b.size(), false, 0);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(test::item_depth(ds), MAX_SEQUENCE_DEPTH);
}

TEST(Decoder, NestingBombFailsStrictRead) {
  for (bool closed : {false, true}) {
    // 20000 levels fail with the depth message whether or not they are closed, so the limit trips
    // before EOF is reached; the expected text spells the limit as 64.
    auto b = nested(20000, true, closed);
    ElementDecoder d(b.b, 0, explicit_vr_little_endian());
    DataSet ds;
    auto st = d.read_dataset(ds, b.size(), false, 0);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("nesting deeper than 64"), std::string::npos) << st.error();
  }
}

TEST(Decoder, NestingBombEndsTolerantRead) {
  for (bool explicit_vr : {false, true}) {
    // The tolerant reader gets the same bomb plus a trailing PN and must return ok, with at least
    // one element and a depth no greater than MAX_SEQUENCE_DEPTH, for both VR styles.
    auto b = nested(20000, explicit_vr, true);
    b.raw(explicit_vr ? Bytes().expl(0x0010, 0x0010, "PN", "AB").b : Bytes().impl(0x0010, 0x0010, "AB").b);
    dcm::Cursor cur{b.b, 0};
    auto r = dcm::try_parse_raw_dicom(
        cur, explicit_vr ? explicit_vr_little_endian() : implicit_vr_little_endian());
    ASSERT_TRUE(r.ok());
    EXPECT_GE(r->count, 1u);
    EXPECT_LE(test::item_depth(r->dataset), MAX_SEQUENCE_DEPTH);
  }
}

TEST(Decoder, UnSequencesInsideTolerantSequencesShareTheDepthLimit) {
  // Sequences read by the tolerant reader, then UN sequences (read by the decoder) inside them:
  // the depth counts both.
  Bytes b = nested(MAX_SEQUENCE_DEPTH - 4, false, false);
  // The UN levels use the private tag (0009,1010), which these implicit bytes type as a UN
  // sequence, as UnSequenceInImplicitSyntax shows.
  Bytes un = nested(40, false, true, 0x0009, 0x1010);
  b.raw(un.b);
  for (int i = 0; i < MAX_SEQUENCE_DEPTH - 4; ++i) b.item_end().seq_end();
  dcm::Cursor cur{b.b, 0};
  auto r = dcm::try_parse_raw_dicom(cur, implicit_vr_little_endian());
  ASSERT_TRUE(r.ok());
  EXPECT_LE(test::item_depth(r->dataset), MAX_SEQUENCE_DEPTH);

  // read_value counts from the depth its caller is at.
  ElementDecoder d0(un.b, 0, implicit_vr_little_endian());
  auto h0 = d0.decode_header();
  ASSERT_TRUE(h0.ok());
  EXPECT_TRUE(d0.read_value(*h0).ok());
  ElementDecoder d1(un.b, 0, implicit_vr_little_endian());
  auto h1 = d1.decode_header();
  ASSERT_TRUE(h1.ok());
  // The 40 levels fit when started from depth 0; started from MAX_SEQUENCE_DEPTH - 30 they would
  // reach MAX_SEQUENCE_DEPTH + 10, so this read fails.
  EXPECT_FALSE(d1.read_value(*h1, MAX_SEQUENCE_DEPTH - 30).ok());
}

// A long read reports its progress as it goes, inside sequences too, so that a caller's lock is
// given up early in the read; a short one never passes the budget, however large its values.
TEST(Decoder, ReportsWorkWhileReading) {
  // 2000 defined-length items of two short elements each make a sequence long enough to pass the
  // LongWork budget while still inside it.
  Bytes items;
  for (int i = 0; i < 2000; ++i) {
    Bytes body;
    body.expl(0x0020, 0x0032, "DS", "-125.5\\-130.25\\" + std::to_string(i))
        .expl(0x0020, 0x9157, "UL", "abcd");
    items.item(static_cast<std::uint32_t>(body.size())).raw(body.b);
  }
  Bytes b;
  b.expl(0x0008, 0x0020, "DA", "20200101").expl_header(0x5200, 0x9230, "SQ", UNDEFINED_LENGTH).raw(items.b);
  b.seq_end().expl(0x0010, 0x0010, "PN", "Doe^J ");
  for (bool keep_items : {true, false}) {
    ElementDecoder d(b.b, 0, explicit_vr_little_endian());
    // Progress must be reported whether or not the items are kept.
    d.set_keep_items(keep_items);
    struct Probe {
      const ElementDecoder* d;
      std::size_t at = 0;
    } probe{&d};
    // The callback records the decoder's position when LongWork fires it, which shows where in the
    // read the budget was passed.
    support::LongWork work(
        1024, [](void* p) { static_cast<Probe*>(p)->at = static_cast<Probe*>(p)->d->position(); }, &probe);
    DataSet ds;
    ASSERT_TRUE(d.read_dataset(ds, b.size(), false, 0).ok());
    EXPECT_TRUE(work.released()) << keep_items;
    // Within the sequence, soon after its 512th item (two elements each).
    EXPECT_GT(probe.at, 500u * 40) << keep_items;
    // Below half the buffer, so the report came early and not only at the end.
    EXPECT_LT(probe.at, b.size() / 2) << keep_items;
  }
  // A small sample plus one 1 MiB pixel value: few elements, so the budget is never passed despite
  // the large value.
  Bytes small = encode_sample(Encoding{"", EXPLICIT_VR_LE_UID, true, ByteOrder::Little, false, false});
  small.expl_header(0x7FE0, 0x0010, "OW", 1u << 20).raw(std::vector<std::uint8_t>(1u << 20));
  ElementDecoder d(small.b, 0, explicit_vr_little_endian());
  support::LongWork work(
      1024, [](void*) {}, nullptr);
  DataSet ds;
  ASSERT_TRUE(d.read_dataset(ds, small.size(), false, 0).ok());
  // No release for the short read, however large its pixel value.
  EXPECT_FALSE(work.released());
}

}  // namespace
}  // namespace morva::codec
