// The writer: typed values encoded and padded per VR, raw values kept byte for byte, sequence and
// item lengths recomputed or kept undefined, the meta group and its builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "codec/values.h"
#include "codec_bytes.h"

namespace morva::codec {
namespace {

using test::Bytes;
using Bin = std::string;

// Wraps the one element in a DataSet whose byte order matches the syntax and whose charset is cs,
// then writes it. On failure it records the error as a test failure and returns an empty vector,
// so the caller's byte comparison also fails instead of dereferencing a failed result.
std::vector<std::uint8_t> write_one(Element e, const TransferSyntax& ts, Charset cs = DEFAULT_CHARSET) {
  DataSet ds(ts.byte_order, cs);
  ds.put(std::move(e));
  auto out = write_dataset(ds, ts);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : std::vector<std::uint8_t>{};
}

// ---- typed values: encoding and padding ----

struct Encoded {
  // Serves as the suffix of each instantiated test's name, through the suite's name generator, and
  // as the only text PrintTo shows.
  std::string name;
  Tag tag;
  VR vr;
  Value value;
  // Chooses explicit VR big or little endian for the writer, and the same order for the expected
  // header built by Bytes.
  ByteOrder order;
  Bin bytes;  // the encoded value, padding included
};

// gtest finds this overload by argument lookup when it prints a failing parameter; printing only
// the name keeps messages short instead of dumping the Value.
void PrintTo(const Encoded& c, std::ostream* os) {
  *os << c.name;
}

class TypedValues : public testing::TestWithParam<Encoded> {};

// Each case writes one element with length 0 and compares it with an explicit header plus the
// expected value bytes. The header's length is taken from the size of those bytes, so a wrong pad
// shows up as a wrong length as well as wrong content.
TEST_P(TypedValues, EncodedAndPadded) {
  const Encoded& c = GetParam();
  const TransferSyntax& ts =
      c.order == ByteOrder::Big ? *find_transfer_syntax(EXPLICIT_VR_BE_UID) : explicit_vr_little_endian();
  auto out = write_one(Element{c.tag, c.vr, 0, c.value}, ts);
  Bytes expected(c.order);
  expected.expl(c.tag.group, c.tag.element, vr_name(c.vr), c.bytes);
  EXPECT_EQ(out, expected.b);
  // Every value is padded to even length, and an explicit header has an even size, so the whole
  // output must be even.
  EXPECT_EQ(out.size() % 2, 0u);
}

constexpr auto LE = ByteOrder::Little;
constexpr auto BE = ByteOrder::Big;
// Every typed case uses this one tag; the VR under test comes from each case, not from the tag.
const Tag T{0x0011, 0x1001};

// Worked cases: "12\\-3" is 5 bytes and gets a space pad to 6; UI "1.2.3" gets a NUL pad instead;
// 258 is 0x0102, written 02 01 little endian and 01 02 big endian; SS -2 in two's complement is FE
// FF; three OB ints become three bytes plus a NUL. An empty string and no values both give a
// zero-length value. Text converts to binary ("7" to US 7) and numbers convert to text (Ints to
// DS).
INSTANTIATE_TEST_SUITE_P(
    Writer, TypedValues,
    testing::Values(
        Encoded{"pn_space_padded", T, VR::PN, Strings{{"Doe^J"}}, LE, "Doe^J "},
        Encoded{"ui_nul_padded", T, VR::UI, Strings{{"1.2.3"}}, LE, Bin("1.2.3\0", 6)},
        Encoded{"lo_multi", T, VR::LO, Strings{{"a", "bc"}}, LE, "a\\bc"},
        Encoded{"lo_empty", T, VR::LO, Strings{{""}}, LE, ""},
        Encoded{"pn_no_values", T, VR::PN, Strings{}, LE, ""},
        Encoded{"is_from_ints", T, VR::IS, Ints{{12, -3}}, LE, "12\\-3 "},
        Encoded{"ds_from_floats", T, VR::DS, Floats{{0.5, 2}}, LE, "0.5\\2 "},
        Encoded{"ds_from_ints", T, VR::DS, Ints{{7}}, LE, "7 "},
        Encoded{"us_le", T, VR::US, Ints{{1, 258}}, LE, Bin("\x01\x00\x02\x01", 4)},
        Encoded{"us_be", T, VR::US, Ints{{1, 258}}, BE, Bin("\x00\x01\x01\x02", 4)},
        Encoded{"us_from_text", T, VR::US, Strings{{"7"}}, LE, Bin("\x07\x00", 2)},
        Encoded{"us_from_float", T, VR::US, Floats{{3.0}}, LE, Bin("\x03\x00", 2)},
        Encoded{"ss_negative", T, VR::SS, Ints{{-2}}, LE, Bin("\xFE\xFF", 2)},
        Encoded{"ul_be", T, VR::UL, Ints{{0x01020304}}, BE, Bin("\x01\x02\x03\x04", 4)},
        Encoded{"sl_le", T, VR::SL, Ints{{-1}}, LE, Bin("\xFF\xFF\xFF\xFF", 4)},
        Encoded{"fd_le", T, VR::FD, Floats{{0.1}}, LE, Bin("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8)},
        Encoded{"fl_be", T, VR::FL, Floats{{1.5}}, BE, Bin("\x3F\xC0\x00\x00", 4)},
        Encoded{"fd_from_text", T, VR::FD, Strings{{"1.5"}}, LE, Bin("\0\0\0\0\0\0\xF8\x3F", 8)},
        Encoded{"at_from_tag_text", T, VR::AT, Strings{{"(0010,0010)", "(7FE0,0010)"}}, LE,
                Bin("\x10\x00\x10\x00\xE0\x7F\x10\x00", 8)},
        Encoded{"at_from_hex_text", T, VR::AT, Strings{{"00280103"}}, LE, Bin("\x28\x00\x03\x01", 4)},
        Encoded{"at_from_int", T, VR::AT, Ints{{0x00100020}}, BE, Bin("\x00\x10\x00\x20", 4)},
        Encoded{"ob_nul_padded", T, VR::OB, Ints{{1, 2, 3}}, LE, Bin("\x01\x02\x03\x00", 4)},
        Encoded{"un_text_bytes", T, VR::UN, Strings{{"abc"}}, LE, Bin("abc\0", 4)},
        Encoded{"uv_large", T, VR::UV, Ints{{INT64_MAX}}, LE, Bin("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8)}),
    [](const auto& info) { return info.param.name; });

// The PN text is given as UTF-8 and written in the data set's character set. Each two-byte
// sequence becomes one byte, so 8 input bytes become 6; that is even, so no pad is added.
TEST(Writer, TextIsEncodedInTheDataSetsCharacterSet) {
  std::vector<std::string> latin1{"ISO_IR 100"};
  // Builds the charset from its list of defined terms, here a single term.
  Charset cs = charset_from_terms(latin1);
  auto out = write_one(Element{Tag(0x0010, 0x0010), VR::PN, 0, Strings{{"J\xC3\xA9r\xC3\xB4me"}}},
                       explicit_vr_little_endian(), cs);
  EXPECT_EQ(out, Bytes().expl(0x0010, 0x0010, "PN", "J\xE9r\xF4me").b);
  // UI is not affected by the character set.
  auto ui =
      write_one(Element{Tag(0x0008, 0x0018), VR::UI, 0, Strings{{"1.2"}}}, explicit_vr_little_endian(), cs);
  // The UI keeps its bytes under the charset and gets its usual NUL pad, so "1.2" (3 bytes)
  // becomes 4.
  EXPECT_EQ(ui, Bytes().expl(0x0008, 0x0018, "UI", std::string("1.2\0", 4)).b);
}

TEST(Writer, RawValuesAreWrittenAsRead) {
  // Odd lengths and odd padding bytes are kept: untouched elements round-trip exactly.
  auto in = Bytes()
                .expl(0x0008, 0x0020, "DA", "2020")
                .expl(0x0010, 0x0010, "PN", "Doe")
                .expl(0x0010, 0x0020, "LO", std::string("ID\0", 3))
                .expl(0x0011, 0x1001, "OB", "\x01");
  // Decodes from offset 0 of the input with the same syntax the writer uses afterwards.
  ElementDecoder d(in.b, 0, explicit_vr_little_endian());
  DataSet ds;
  ASSERT_TRUE(d.read_dataset(ds, in.size(), false, 0).ok());
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out.ok());
  // Re-encoding would pad "Doe" to 4 bytes and change its header length. Exact equality therefore
  // shows the writer used each element's raw bytes as read.
  EXPECT_EQ(*out, in.b);
}

// In explicit VR, LT has a 16-bit length field and 70000 exceeds 65535. The writer therefore
// switches the VR to UN, whose header carries a 32-bit length, and keeps the value bytes
// unchanged.
TEST(Writer, LongValueOfA16BitVrIsWrittenAsUN) {
  std::string big(70000, 'x');
  auto out = write_one(Element{Tag(0x0010, 0x4000), VR::LT, 0, Strings{{big}}}, explicit_vr_little_endian());
  EXPECT_EQ(out, Bytes().expl(0x0010, 0x4000, "UN", big).b);
  // Exactly 65534 bytes still fit 16 bits.
  std::string fits(65534, 'y');
  // 65534 is already even, so no pad byte pushes it past the 16-bit limit, and the VR stays LT.
  auto ok = write_one(Element{Tag(0x0010, 0x4000), VR::LT, 0, Strings{{fits}}}, explicit_vr_little_endian());
  EXPECT_EQ(ok, Bytes().expl(0x0010, 0x4000, "LT", fits).b);
  // Implicit VR has 32-bit lengths for every element: nothing changes there.
  auto impl = write_one(Element{Tag(0x0010, 0x4000), VR::LT, 0, Strings{{big}}}, implicit_vr_little_endian());
  // An implicit header carries no VR at all, so the value is written under its tag with a plain
  // 32-bit length.
  EXPECT_EQ(impl, Bytes().impl(0x0010, 0x4000, big).b);
}

// ---- sequences ----

Bytes sample(bool undefined) {
  // The item's contents: one UI with a NUL pad and one UI that is already of even length, each
  // written as given.
  Bytes item;
  item.expl(0x0008, 0x1150, "UI", std::string("1.2\0", 4)).expl(0x0008, 0x1155, "UI", "1.23");
  Bytes b;
  b.expl(0x0008, 0x0020, "DA", "20200101");
  if (undefined) {
    // Undefined form: an SQ with undefined length, an item of undefined length closed by an item
    // delimiter, an empty delimited item, then the sequence delimiter.
    b.expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).item(UNDEFINED_LENGTH).raw(item.b).item_end();
    b.item(UNDEFINED_LENGTH).item_end().seq_end();
  } else {
    // Defined form: the SQ length is the item's contents plus 16, that is, 8 bytes for the first
    // item's header and 8 for the empty second item written by item(0).
    b.expl_header(0x0008, 0x1140, "SQ", static_cast<std::uint32_t>(item.size() + 16))
        .item(static_cast<std::uint32_t>(item.size()));
    b.raw(item.b).item(0);
  }
  // Already padded with a space, so writing it again gives the same bytes.
  b.expl(0x0010, 0x0010, "PN", "Doe^J ");
  return b;
}

// Decodes the whole buffer into a DataSet in ts's byte order with the default charset. A failed
// read is reported, but the partly filled set is still returned so the test can go on.
DataSet read(const std::vector<std::uint8_t>& bytes, const TransferSyntax& ts = explicit_vr_little_endian()) {
  ElementDecoder d(bytes, 0, ts);
  DataSet ds(ts.byte_order, DEFAULT_CHARSET);
  auto st = d.read_dataset(ds, bytes.size(), false, 0);
  EXPECT_TRUE(st.ok()) << st.error();
  return ds;
}

// Both forms must come back byte for byte: defined lengths stay as read, and undefined ones stay
// delimited.
TEST(Writer, UnchangedSequencesRoundTrip) {
  for (bool undefined : {false, true}) {
    Bytes in = sample(undefined);
    DataSet ds = read(in.b);
    auto out = write_dataset(ds, explicit_vr_little_endian());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, in.b) << (undefined ? "undefined" : "defined");
  }
}

TEST(Writer, SequenceAndItemLengthsAreRecomputed) {
  Bytes in = sample(false);
  DataSet ds = read(in.b);
  // Reaches the first item's DataSet through its pointer; editing it in place is how the writer
  // sees the change inside the sequence.
  DataSet& item = *ds.get(Tag(0x0008, 0x1140))->sequence()->items[0].data;
  item.put(Element{Tag(0x0008, 0x1155), VR::UI, 0, Strings{{"1.2.840.99999.1"}}});  // 15 bytes, padded to 16
  // IS 4 encodes as "4 ", two bytes, so the item grows by this whole element.
  item.put(Element{Tag(0x0008, 0x1160), VR::IS, 0, Ints{{4}}});
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out.ok());

  // put replaced the old 1155 element instead of adding a second one, and the new tag sorts after
  // it, so the item holds three elements in ascending order.
  Bytes new_item;
  new_item.expl(0x0008, 0x1150, "UI", std::string("1.2\0", 4))
      .expl(0x0008, 0x1155, "UI", std::string("1.2.840.99999.1\0", 16))
      .expl(0x0008, 0x1160, "IS", "4 ");
  Bytes expected;
  // The SQ length is recomputed as the new item's size plus 16. The item's length is its new size,
  // and the untouched empty second item keeps length 0.
  expected.expl(0x0008, 0x0020, "DA", "20200101")
      .expl_header(0x0008, 0x1140, "SQ", static_cast<std::uint32_t>(new_item.size() + 16))
      .item(static_cast<std::uint32_t>(new_item.size()))
      .raw(new_item.b)
      .item(0)
      .expl(0x0010, 0x0010, "PN", "Doe^J ");
  EXPECT_EQ(*out, expected.b);
}

// Changing the second, empty item of the delimited form must not give it or the sequence a
// computed length. Both stay delimited, and the first item is written as read.
TEST(Writer, UndefinedLengthsStayUndefinedAfterAChange) {
  Bytes in = sample(true);
  DataSet ds = read(in.b);
  ds.get(Tag(0x0008, 0x1140))
      ->sequence()
      ->items[1]
      .data->put(Element{Tag(0x0008, 0x1150), VR::UI, 0, Strings{{"9"}}});
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out.ok());
  Bytes item;
  item.expl(0x0008, 0x1150, "UI", std::string("1.2\0", 4)).expl(0x0008, 0x1155, "UI", "1.23");
  Bytes expected;
  expected.expl(0x0008, 0x0020, "DA", "20200101").expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH);
  expected.item(UNDEFINED_LENGTH).raw(item.b).item_end();
  // "9" is a single byte and gets a NUL pad to 2.
  expected.item(UNDEFINED_LENGTH).expl(0x0008, 0x1150, "UI", std::string("9\0", 2)).item_end().seq_end();
  expected.expl(0x0010, 0x0010, "PN", "Doe^J ");
  EXPECT_EQ(*out, expected.b);
}

TEST(Writer, SequencesInImplicitSyntax) {
  Bytes in;
  // SQ length 18 = an 8-byte item header + 10 bytes of contents (4 tag + 4 length + "MR").
  in.impl(0x0008, 0x0020, "20200101").impl_header(0x0008, 0x1140, 18).item(10).impl(0x0008, 0x0060, "MR");
  in.impl_header(0x0009, 0x1010, UNDEFINED_LENGTH);  // unknown private tag: a UN sequence
  in.item(UNDEFINED_LENGTH).impl(0x0010, 0x0010, "AB").item_end().seq_end();
  DataSet ds = read(in.b, implicit_vr_little_endian());
  // Three top-level elements: the date, the SQ and the private sequence; nested elements do not
  // add to size().
  ASSERT_EQ(ds.size(), 3u);
  auto out = write_dataset(ds, implicit_vr_little_endian());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, in.b);
}

// The items of a UN element of undefined length are encoded implicit VR little endian whatever the
// outer syntax is. The writer must keep those inner bytes little endian even when the data set
// around them is big endian.
TEST(Writer, UnSequenceKeepsImplicitItemsInEverySyntax) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    const TransferSyntax& ts =
        order == ByteOrder::Big ? *find_transfer_syntax(EXPLICIT_VR_BE_UID) : explicit_vr_little_endian();
    Bytes in(order);
    in.expl_header(0x0009, 0x1010, "UN", UNDEFINED_LENGTH);
    Bytes items;  // implicit VR little endian
    items.item(UNDEFINED_LENGTH)
        .impl(0x0010, 0x0010, "AB")
        .impl(0x0028, 0x0010, std::string("\x00\x02", 2))
        .item_end();
    items.seq_end();
    // An element after the sequence checks that writing switches back to the outer syntax and byte
    // order.
    in.raw(items.b).expl(0x0010, 0x0020, "LO", "ID");
    DataSet ds = read(in.b, ts);
    auto out = write_dataset(ds, ts);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, in.b);
  }
}

// From big to little endian: AT swaps each 16-bit half, US swaps its two bytes and FD reverses all
// eight bytes. DA and DS text, and OB as byte data, are written unchanged.
TEST(Writer, ChangingByteOrderSwapsBinaryValuesOnly) {
  Bytes in(ByteOrder::Big);
  in.expl(0x0008, 0x0020, "DA", "20200101")
      .expl(0x0009, 0x1001, "AT", std::string("\x00\x10\x00\x20", 4))
      .expl(0x0028, 0x0010, "US", std::string("\x01\x02", 2))
      .expl(0x0028, 0x1052, "DS", "-1 ")
      .expl(0x0028, 0x9000, "FD", std::string("\x3F\xB9\x99\x99\x99\x99\x99\x9A", 8))
      .expl(0x7FE0, 0x0010, "OB", std::string("\x01\x02", 2));
  DataSet ds = read(in.b, *find_transfer_syntax(EXPLICIT_VR_BE_UID));
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out.ok());
  Bytes expected;
  expected.expl(0x0008, 0x0020, "DA", "20200101")
      .expl(0x0009, 0x1001, "AT", std::string("\x10\x00\x20\x00", 4))
      .expl(0x0028, 0x0010, "US", std::string("\x02\x01", 2))
      .expl(0x0028, 0x1052, "DS", "-1 ")
      .expl(0x0028, 0x9000, "FD", std::string("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8))
      .expl(0x7FE0, 0x0010, "OB", std::string("\x01\x02", 2));
  EXPECT_EQ(*out, expected.b);
}

TEST(Writer, WritesTooDeepNestingAsAnError) {
  DataSet top;
  DataSet* cur = &top;
  // Builds a chain MAX_SEQUENCE_DEPTH + 5 levels deep; each level's only item holds the next
  // level's SQ.
  for (int i = 0; i < MAX_SEQUENCE_DEPTH + 5; ++i) {
    Sequence s;
    s.items.push_back(Item{std::make_shared<DataSet>(), false});
    // The pointer is taken before s is moved into the element. The DataSet lives behind the
    // shared_ptr, which the move carries along with it.
    DataSet* next = s.items[0].data.get();
    cur->put(Element{Tag(0x0008, 0x1140), VR::SQ, 0, std::move(s)});
    cur = next;
  }
  auto out = write_dataset(top, explicit_vr_little_endian());
  ASSERT_FALSE(out.ok());
  // The write must fail as a whole, and its message must name the depth problem.
  EXPECT_NE(out.error().find("too deep"), std::string::npos) << out.error();
}

// ---- real files: read and written back unchanged, byte for byte ----

class FixtureRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(FixtureRoundTrip, DataSetBytesIdentical) {
  auto bytes = test::read_fixture(GetParam());
  auto fo = read_part10(bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  // 128 is the length of the preamble, so pos starts at "DICM". read_file_meta advances pos to the
  // first byte of the data set.
  std::size_t pos = 128;
  ASSERT_TRUE(read_file_meta(bytes, pos).ok());
  // The meta group is written anew and its length may differ from the input's. Only the transfer
  // syntax is compared, and each data set is taken from where its own meta group ended.
  auto out = write_part10(fo->meta, fo->dataset);
  ASSERT_TRUE(out.ok()) << out.error();
  std::size_t out_pos = 128;
  auto meta_again = read_file_meta(*out, out_pos);
  ASSERT_TRUE(meta_again.ok()) << meta_again.error();
  EXPECT_EQ(meta_again->transfer_syntax, fo->meta.transfer_syntax);
  const TransferSyntax* ts = find_transfer_syntax(fo->meta.transfer_syntax);
  // A deflated body is compared after inflating, because the same data set can compress to
  // different bytes.
  if (ts->deflated) {
    // Compressed bytes may differ; the inflated data sets may not.
    auto a = inflate_raw(std::span<const std::uint8_t>(bytes).subspan(pos));
    auto b = inflate_raw(std::span<const std::uint8_t>(*out).subspan(out_pos));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->bytes == b->bytes);
    return;
  }
  std::vector<std::uint8_t> in_body(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  std::vector<std::uint8_t> out_body(out->begin() + static_cast<std::ptrdiff_t>(out_pos), out->end());
  EXPECT_TRUE(in_body == out_body) << "data set bytes differ (" << in_body.size() << " vs " << out_body.size()
                                   << ")";
}

INSTANTIATE_TEST_SUITE_P(Writer, FixtureRoundTrip,
                         testing::Values("implicit_nested_sq.dcm", "explicit_undefined_sq.dcm",
                                         "big_endian.dcm", "encapsulated.dcm", "deflated.dcm",
                                         "un_sequence.dcm"),
                         [](const auto& info) {
                           std::string s = info.param;
                           // gtest names allow no dots, so "big_endian.dcm" becomes "big_endian".
                           return s.substr(0, s.find('.'));
                         });

// ---- the meta group ----

TEST(Meta, BuilderDefaults) {
  // Without a transfer syntax, build fails, and the message says so.
  auto none = FileMetaTableBuilder().build();
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("Transfer Syntax"), std::string::npos);

  auto m = FileMetaTableBuilder().transfer_syntax(std::string(EXPLICIT_VR_LE_UID)).build();
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->media_storage_sop_class_uid.empty());
  EXPECT_TRUE(m->media_storage_sop_instance_uid.empty());
  // When not set, the information version defaults to the two bytes 00 01.
  EXPECT_EQ(m->information_version, (std::vector<std::uint8_t>{0x00, 0x01}));
  EXPECT_EQ(m->implementation_class_uid, IMPLEMENTATION_CLASS_UID);
  EXPECT_EQ(m->implementation_version_name, IMPLEMENTATION_VERSION_NAME);

  // A UID under 2.25: one decimal number below 2^128 without leading zeros, at most 64 characters.
  const std::string uid = m->implementation_class_uid;
  // rfind with a start position of 0 can match only at the front, so this acts as a starts-with
  // check.
  ASSERT_EQ(uid.rfind("2.25.", 0), 0u);
  const std::string n = uid.substr(5);
  EXPECT_LE(uid.size(), 64u);
  EXPECT_FALSE(n.empty());
  EXPECT_NE(n[0], '0');
  EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos);
  // 2^128 - 1 has 39 digits, and digit strings of equal length compare as numbers do, so this
  // bounds n below 2^128.
  EXPECT_TRUE(n.size() < 39 || (n.size() == 39 && n <= "340282366920938463463374607431768211455"));
  // Version name: SH, at most 16 characters.
  EXPECT_FALSE(m->implementation_version_name.empty());
  EXPECT_LE(m->implementation_version_name.size(), 16u);

  // Each setter returns the builder for chaining, and values given here replace the defaults.
  auto own = FileMetaTableBuilder()
                 .transfer_syntax("1.2.840.10008.1.2")
                 .implementation_class_uid("1.2.3")
                 .implementation_version_name("X")
                 .media_storage_sop_class_uid("1.2.840.10008.5.1.4.1.1.2")
                 .build();
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->implementation_class_uid, "1.2.3");
  EXPECT_EQ(own->implementation_version_name, "X");
}

TEST(Meta, GroupLengthAndRoundTrip) {
  FileMetaTable m = *FileMetaTableBuilder()
                         .transfer_syntax(std::string(IMPLICIT_VR_LE_UID))
                         .media_storage_sop_class_uid("1.2.840.10008.5.1.4.1.1.2")
                         .media_storage_sop_instance_uid("1.2.3.4")
                         .source_application_entity_title("AET")
                         .private_information_creator_uid("1.2.9")
                         .private_information({1, 2, 3})
                         .build();
  auto bytes = write_file_meta(m);
  // The output must hold at least the 12-byte (0002,0000) element.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // (0002,0000) UL 4, then the length of everything after it.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00}));
  // Assembles the little-endian length; the top byte is widened to 32 bits before the shift by 24,
  // so a high bit cannot overflow a signed int.
  std::uint32_t gl = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (std::uint32_t(bytes[11]) << 24);
  // The group length counts every byte after its own 12-byte element.
  EXPECT_EQ(gl, bytes.size() - 12);

  // Builds a file by hand, 128 zero bytes then "DICM" then the meta group, so the reader starts at
  // offset 128 as it would for a real file.
  std::vector<std::uint8_t> file(128, 0);
  file.insert(file.end(), {'D', 'I', 'C', 'M'});
  file.insert(file.end(), bytes.begin(), bytes.end());
  std::size_t pos = 128;
  auto back = read_file_meta(file, pos);
  ASSERT_TRUE(back.ok()) << back.error();
  // pos must end exactly at the end of the file, so the reader used the group length to consume
  // all of the meta group and no more.
  EXPECT_EQ(pos, file.size());
  EXPECT_EQ(back->transfer_syntax, m.transfer_syntax);
  EXPECT_EQ(back->media_storage_sop_class_uid, m.media_storage_sop_class_uid);
  EXPECT_EQ(back->media_storage_sop_instance_uid, m.media_storage_sop_instance_uid);
  EXPECT_EQ(back->implementation_class_uid, IMPLEMENTATION_CLASS_UID);
  EXPECT_EQ(back->implementation_version_name, IMPLEMENTATION_VERSION_NAME);
  EXPECT_EQ(back->source_application_entity_title, "AET");
  EXPECT_EQ(back->private_information_creator_uid, "1.2.9");
  // The three private bytes are of odd length; they are written with a NUL pad and read back as 4
  // bytes.
  EXPECT_EQ(back->private_information, (std::vector<std::uint8_t>{1, 2, 3, 0}));
}

TEST(Meta, WritePart10) {
  auto m = *FileMetaTableBuilder().transfer_syntax(std::string(EXPLICIT_VR_LE_UID)).build();
  DataSet ds;
  ds.put(Element{Tag(0x0010, 0x0010), VR::PN, 0, Strings{{"A"}}});
  auto out = write_part10(m, ds);
  ASSERT_TRUE(out.ok());
  // write_part10 fills the 128-byte preamble with zeros.
  EXPECT_TRUE(std::all_of(out->begin(), out->begin() + 128, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(out->data() + 128, "DICM", 4), 0);
  auto back = read_part10(*out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(to_strings(*back->dataset.get(Tag(0x0010, 0x0010)), back->dataset),
            (std::vector<std::string>{"A"}));

  // "DICM" at offset 0, without a preamble, reads the same.
  std::vector<std::uint8_t> bare(out->begin() + 128, out->end());
  // read_part10 also accepts "DICM" at offset 0, with no preamble in front of it.
  auto no_preamble = read_part10(bare);
  ASSERT_TRUE(no_preamble.ok()) << no_preamble.error();
  EXPECT_EQ(no_preamble->dataset.size(), 1u);

  // An unknown transfer syntax UID makes the write fail, and the error quotes the UID.
  m.transfer_syntax = "1.2.3.4.5";
  auto bad = write_part10(m, ds);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("1.2.3.4.5"), std::string::npos);
}

}  // namespace
}  // namespace morva::codec
