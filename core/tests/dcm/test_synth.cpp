/*
 * Tests the synthetic file builder. insert_tags resolves names (keywords or hex tag forms) to a
 * tag and VR and puts values into a DataSet. create_dcm_as_bytes writes a whole Part 10 file from
 * a name-to-value map. CreateDicomValue::from_dicom_value turns header values into writable
 * values. Most tests write a file, read it back with read_part10 or from_reader_flexible, then
 * compare the raw value bytes, VRs, meta fields or exact error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/dictionary.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "codec/transfer_syntax.h"
#include "dcm/reader.h"
#include "dcm/synth.h"

namespace morva::dcm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codec::Tag;
using codec::VR;

// Copies the text bytes without padding, so each expected value below spells out any pad character
// itself.
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// Little-endian 8-byte encoding, for example 300 gives 2C 01 00 00 00 00 00 00.
Bytes le64(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// Copies the double's bit pattern with memcpy, then lays it out little-endian the same way le64
// does.
Bytes f64(double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  return le64(v);
}
// Same for a 32-bit float: its bits in 4 bytes, least significant byte first.
Bytes f32(float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  Bytes b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

struct NameCase {
  std::string name;
  Tag tag;
  VR vr;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class NameTest : public testing::TestWithParam<NameCase> {};

// Inserts the text "x" under each name and checks the single resulting element's tag and VR. Under
// Rows the text is not a number, so Rows keeps its first VR, US.
TEST_P(NameTest, ResolvesTagAndVr) {
  const NameCase& c = GetParam();
  codec::DataSet ds;
  ASSERT_TRUE(insert_tags(ds, {{c.name, CreateDicomValue::str("x")}}).ok());
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds.elements()[0].tag, c.tag);
  EXPECT_EQ(ds.elements()[0].vr, c.vr);
}

INSTANTIATE_TEST_SUITE_P(
    Synth, NameTest,
    testing::Values(NameCase{"PatientName", Tag(0x0010, 0x0010), VR::PN},
                    NameCase{"00100010", Tag(0x0010, 0x0010), VR::PN},
                    NameCase{"0010,0010", Tag(0x0010, 0x0010), VR::PN},
                    NameCase{"(0010,0010)", Tag(0x0010, 0x0010), VR::PN},
                    // Tags with two VRs get the first that holds the value: text under OB or OW is
                    // bytes; text that is no number keeps the first VR (and is refused on writing).
                    NameCase{"(7fe0,0010)", Tag(0x7FE0, 0x0010), VR::OB},
                    NameCase{"Rows", Tag(0x0028, 0x0010), VR::US},
                    NameCase{"SmallestImagePixelValue", Tag(0x0028, 0x0106), VR::US},
                    NameCase{"OverlayData", Tag(0x6000, 0x3000), VR::OB},  // a range: its representative
                    NameCase{"OverlayRows", Tag(0x6000, 0x0010), VR::US},
                    NameCase{"ReferencedImageSequence", Tag(0x0008, 0x1140), VR::SQ},
                    NameCase{"(0029,1010)", Tag(0x0029, 0x1010), VR::UN},
                    NameCase{"00290010", Tag(0x0029, 0x0010), VR::UN},
                    NameCase{"(0009,0001)", Tag(0x0009, 0x0001), VR::UN}),
    [](const auto& info) {
      // Turns the name into a test-name suffix by replacing every non-alphanumeric character with
      // '_'. For example "(0010,0010)" becomes "_0010_0010_", because test names allow only
      // letters, digits and underscores.
      std::string s;
      for (char ch : info.param.name) s.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
      return s;
    });

TEST(Synth, InvalidNames) {
  // The names include a 0x prefix, a misspelled keyword, wrong letter case, an empty name, an
  // unclosed parenthesis, a space separator, nine digits, a creator-qualified form and a nested
  // path. Each one must be refused with the same "Invalid tag: " message from both entry points.
  for (const char* name :
       {"0x00100010", "PatientNam", "patientname", "", "(0010,0010", "0010 0010", "001000100",
        "(0010,\"CREATOR\",10)", "ReferencedImageSequence.0.ReferencedSOPInstanceUID"}) {
    codec::DataSet ds;
    Status st =
        insert_tags(ds, {{"Rows", CreateDicomValue::integer(1)}, {name, CreateDicomValue::integer(2)}});
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error(), std::string("Invalid tag: ") + name);
    // Rows is a valid name in the same call and is expected to be in the data set even though the
    // call as a whole fails.
    EXPECT_NE(ds.get(Tag(0x0028, 0x0010)), nullptr);  // names before the bad one are in
    auto bytes = create_dcm_as_bytes({{name, CreateDicomValue::integer(2)}});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), std::string("Invalid tag: ") + name);
  }
}

// Both names resolve to (0010,0010). The data set keeps one element, and its value is "B" from the
// later name.
TEST(Synth, LaterNameForTheSameTagWins) {
  codec::DataSet ds;
  ASSERT_TRUE(
      insert_tags(ds, {{"PatientName", CreateDicomValue::str("A")}, {"00100010", CreateDicomValue::str("B")}})
          .ok());
  ASSERT_EQ(ds.size(), 1u);
  const auto* s = std::get_if<codec::Strings>(&ds.elements()[0].value);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->values, std::vector<std::string>{"B"});
}

TEST(Synth, ValuesFromHeaderValues) {
  using CV = CreateDicomValue;
  // The none value becomes an empty string. Each other kind maps to the matching kind, single or
  // list. An unsupported value yields no CreateDicomValue at all.
  EXPECT_EQ(CV::from_dicom_value(DicomValue::none())->variant(), CV::str("").variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::integer(-3))->variant(), CV::integer(-3).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::floating(0.5))->variant(), CV::floating(0.5).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::str_list({"A", "B"}))->variant(),
            CV::strs({"A", "B"}).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::int_list({1, 2}))->variant(), CV::ints({1, 2}).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::float_list({1.5}))->variant(), CV::floats({1.5}).variant());
  EXPECT_FALSE(CV::from_dicom_value(DicomValue::unsupported("Unsupported type: {}")).has_value());
}

// The value bytes the writer gives each stored value under the element's VR.
struct EncodeCase {
  std::string label;
  std::string name;
  CreateDicomValue value;
  Bytes expected;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.label;
}

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

// Writes one element and reads it back flexibly. The element must come back as raw bytes, which
// are compared byte for byte with the expected encoding.
TEST_P(EncodeTest, WrittenValue) {
  const EncodeCase& c = GetParam();
  auto bytes = create_dcm_as_bytes({{c.name, c.value}});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto fo = from_reader_flexible(*bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  ASSERT_EQ(fo->dataset.size(), 1u);
  const auto* raw = fo->dataset.elements()[0].raw();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Bytes(raw->data, raw->data + raw->size), c.expected);
}

using CV = CreateDicomValue;

// Worked cases: 512 is 0x0200, written under US as 00 02. IS and DS text is padded with a space to
// even length, so "3" becomes "3 " while "70" stays as it is. The sum 0.1+0.2 prints as 0.3. The
// integer 1234567890123456789 becomes the 16-character "1.2345678901e+18". UI is padded with NUL.
// AT 0x00181063 is written as group then element, each little-endian: 18 00 63 10.
INSTANTIATE_TEST_SUITE_P(
    Synth, EncodeTest,
    testing::Values(
        EncodeCase{"int_under_US", "Rows", CV::integer(512), {0x00, 0x02}},
        EncodeCase{"text_number_under_US", "Rows", CV::str("512"), {0x00, 0x02}},
        EncodeCase{"int_list_under_US", "Rows", CV::ints({1, 2, 3}), {1, 0, 2, 0, 3, 0}},
        EncodeCase{"int_under_IS", "SeriesNumber", CV::integer(3), text("3 ")},
        EncodeCase{"integral_float_under_IS", "SeriesNumber", CV::floating(2.0), text("2 ")},
        EncodeCase{"int_under_DS", "PatientWeight", CV::integer(70), text("70")},
        EncodeCase{"float_under_DS", "SliceThickness", CV::floating(2.5), text("2.5 ")},
        EncodeCase{"long_float_under_DS_fits_16", "SliceThickness", CV::floating(0.1 + 0.2), text("0.3 ")},
        EncodeCase{"huge_float_under_DS", "SliceThickness", CV::floating(1e21), text("1e+21 ")},
        EncodeCase{"huge_int_under_DS", "SliceThickness", CV::integer(1234567890123456789),
                   text("1.2345678901e+18")},
        EncodeCase{"float_list_under_DS", "PixelSpacing", CV::floats({0.5, 0.25}), text("0.5\\0.25")},
        EncodeCase{"text_under_DS_kept", "SliceThickness", CV::str("2.50"), text("2.50")},
        EncodeCase{"float_under_FD", "(0018,9087)", CV::floating(1000.5), f64(1000.5)},
        EncodeCase{"int_under_FD", "(0018,9087)", CV::integer(5), f64(5.0)},
        EncodeCase{"float_under_FL", "B1rms", CV::floating(1.5), f32(1.5f)},
        EncodeCase{"str_list_under_CS", "ImageType", CV::strs({"ORIGINAL", "PRIMARY"}),
                   text("ORIGINAL\\PRIMARY")},
        EncodeCase{"odd_str_list_under_CS", "ImageType", CV::strs({"DERIVED", "M"}), text("DERIVED\\M ")},
        EncodeCase{
            "str_under_UI_nul_padded", "SOPInstanceUID", CV::str("1.2.3"), {'1', '.', '2', '.', '3', 0}},
        EncodeCase{"empty_text_under_US", "Rows", CV::str(""), {}},
        EncodeCase{"empty_text_under_PN", "PatientName", CV::str(""), {}},
        EncodeCase{
            "int_under_AT", "FrameIncrementPointer", CV::integer(0x00181063), {0x18, 0x00, 0x63, 0x10}},
        EncodeCase{"integral_float_under_US", "Rows", CV::floating(512.0), {0x00, 0x02}},
        // Tags with two VRs get the first that holds every number.
        EncodeCase{"negative_int_under_US_or_SS", "SmallestImagePixelValue", CV::integer(-7), {0xF9, 0xFF}},
        EncodeCase{"large_int_under_US_or_SS", "SmallestImagePixelValue", CV::integer(40000), {0x40, 0x9C}},
        EncodeCase{"byte_values_under_OB_or_OW", "PixelData", CV::ints({0, 1, 255}), {0, 1, 255, 0}},
        EncodeCase{"word_values_under_OB_or_OW", "PixelData", CV::ints({0, 300}), {0, 0, 0x2C, 0x01}},
        // UN elements it does not know: bytes when every number fits one, else whole 64-bit numbers.
        EncodeCase{"small_int_under_private_UN", "(0029,1010)", CV::integer(5), {5, 0}},
        EncodeCase{"large_int_under_private_UN", "(0029,1010)", CV::integer(300), le64(300)},
        EncodeCase{"negative_ints_under_private_UN", "(0029,1010)", CV::ints({1, -1}),
                   [] {
                     // Under an unknown UN element, -1 does not fit a byte, so both values are
                     // written as 64-bit words. -1 is all ones: eight FF bytes after 01 00 00 00
                     // 00 00 00 00.
                     Bytes b = le64(1);
                     Bytes m = le64(~std::uint64_t(0));
                     b.insert(b.end(), m.begin(), m.end());
                     return b;
                   }()},
        EncodeCase{"float_under_private_UN", "(0029,1010)", CV::floating(1.5), f64(1.5)},
        EncodeCase{"text_under_private_UN_not_parsed", "(0029,1010)", CV::str("123"), {'1', '2', '3', 0}}),
    [](const auto& info) { return info.param.label; });

TEST(Synth, EmptyMapGivesMetaGroupAndEmptyDataSet) {
  // With no names given, the file is a 128-byte zero preamble, "DICM" and the meta group, with
  // default UIDs and the implementation version name. read_file_meta leaves pos at the end of the
  // bytes, so no data set element follows.
  auto bytes = create_dcm_as_bytes({});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_GE(bytes->size(), 132u);
  EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 128), Bytes(128, 0));
  EXPECT_EQ(std::memcmp(bytes->data() + 128, "DICM", 4), 0);
  std::size_t pos = 128;
  auto meta = codec::read_file_meta(*bytes, pos);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(pos, bytes->size());  // nothing after the meta group
  EXPECT_EQ(meta->media_storage_sop_class_uid, "1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(meta->media_storage_sop_instance_uid, "1.2.3.4.5.6.7.8.9");
  EXPECT_EQ(meta->transfer_syntax, "1.2.840.10008.1.2.1");
  EXPECT_EQ(meta->implementation_class_uid, "1.2.3.4.5.6.7.8.9.10");
  EXPECT_EQ(meta->implementation_version_name, codec::IMPLEMENTATION_VERSION_NAME);
  auto fo = codec::read_part10(*bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  EXPECT_TRUE(fo->dataset.empty());
}

TEST(Synth, DataSetHoldsOnlyTheCallersElements) {
  // Only the two given elements are written, in tag order. PatientID gets its dictionary VR, LO.
  auto bytes = create_dcm_as_bytes({{"PatientID", CV::str("P1")}, {"Rows", CV::integer(2)}});
  ASSERT_TRUE(bytes.ok());
  auto fo = codec::read_part10(*bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  std::vector<Tag> tags;
  for (const auto& e : fo->dataset.elements()) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<Tag>{Tag(0x0010, 0x0020), Tag(0x0028, 0x0010)}));
  EXPECT_EQ(fo->dataset.get(Tag(0x0010, 0x0020))->vr, VR::LO);
}

// The VR each two-VR tag gets, as the file says it.
TEST(Synth, TwoVrTagsGetAConcreteVrByTheirValue) {
  struct Case {
    const char* name;
    CreateDicomValue value;
    VR vr;
  };
  // -7 needs SS, while 0 and 65535 fit US. Values of 255 or less fit OB, but 256 needs OW. Text
  // under PixelData is taken as bytes, so it is OB.
  for (const Case& c :
       {Case{"SmallestImagePixelValue", CV::integer(-7), VR::SS},
        Case{"SmallestImagePixelValue", CV::ints({0, 65535}), VR::US},
        Case{"PixelData", CV::ints({0, 255}), VR::OB}, Case{"PixelData", CV::ints({256}), VR::OW},
        Case{"PixelData", CV::str("\x01\x02"), VR::OB}}) {
    auto bytes = create_dcm_as_bytes({{c.name, c.value}});
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.error();
    auto fo = codec::read_part10(*bytes);
    ASSERT_TRUE(fo.ok()) << fo.error();
    ASSERT_EQ(fo->dataset.size(), 1u);
    EXPECT_EQ(fo->dataset.elements()[0].vr, c.vr) << c.name;
  }
}

// What would not read back as given is refused, in the "does not fit VR" form.
struct RefuseCase {
  std::string label;
  CreateTagMap tags;
  std::string error;
};

void PrintTo(const RefuseCase& c, std::ostream* os) {
  *os << c.label;
}

class RefuseTest : public testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTest, DoesNotFit) {
  const RefuseCase& c = GetParam();
  // Every refusal comes back from create_dcm_as_bytes as "Write error: " followed by the value,
  // the tag and the VR it does not fit.
  auto bytes = create_dcm_as_bytes(c.tags);
  ASSERT_FALSE(bytes.ok()) << c.label;
  EXPECT_EQ(bytes.error(), "Write error: " + c.error);
}

const std::string LYUBA = "\xD0\x9B\xD1\x8E\xD0\xB1\xD0\xB0";  // Люба

// 65536 is one above the US maximum. 70000 is beyond both US and SS, and beyond both OB and OW,
// and the message names the first VR. 1e39 exceeds the largest finite float and is printed in full
// digits. 2147483648 is 2^31, one above the largest IS value. The 19-character text is beyond DS's
// 16 characters. Non-ASCII text is refused without a declared character set, and CS refuses it
// even under ISO_IR 192.
INSTANTIATE_TEST_SUITE_P(
    Synth, RefuseTest,
    testing::Values(
        RefuseCase{"float_beyond_US",
                   {{"Rows", CV::floating(65536.0)}},
                   "value 65536 of (0028,0010) does not fit VR US"},
        RefuseCase{"negative_float_under_US",
                   {{"Rows", CV::floating(-1.0)}},
                   "value -1 of (0028,0010) does not fit VR US"},
        RefuseCase{"fraction_under_US",
                   {{"Rows", CV::floating(1.5)}},
                   "value 1.5 of (0028,0010) does not fit VR US"},
        RefuseCase{
            "nan_under_US", {{"Rows", CV::floating(NAN)}}, "value NaN of (0028,0010) does not fit VR US"},
        RefuseCase{"beyond_both_of_US_or_SS",
                   {{"SmallestImagePixelValue", CV::integer(70000)}},
                   "value 70000 of (0028,0106) does not fit VR US"},
        RefuseCase{"beyond_both_of_OB_or_OW",
                   {{"PixelData", CV::integer(70000)}},
                   "value 70000 of (7FE0,0010) does not fit VR OB"},
        RefuseCase{
            "text_under_US", {{"Rows", CV::str("12a")}}, "value \"12a\" of (0028,0010) does not fit VR US"},
        RefuseCase{"text_under_UL",
                   {{"SimpleFrameList", CV::str("x")}},
                   "value \"x\" of (0008,1161) does not fit VR UL"},
        RefuseCase{"text_under_FD",
                   {{"(0018,9087)", CV::str("abc")}},
                   "value \"abc\" of (0018,9087) does not fit VR FD"},
        RefuseCase{"text_under_AT",
                   {{"FrameIncrementPointer", CV::str("abc")}},
                   "value \"abc\" of (0028,0009) does not fit VR AT"},
        RefuseCase{"float_beyond_FL",
                   {{"B1rms", CV::floating(1e39)}},
                   "value 1000000000000000000000000000000000000000 of (0018,1320) does not fit VR FL"},
        RefuseCase{"plain_value_under_SQ",
                   {{"ReferencedImageSequence", CV::str("abc")}},
                   "value \"abc\" of (0008,1140) does not fit VR SQ"},
        RefuseCase{"int_beyond_IS",
                   {{"SeriesNumber", CV::integer(2147483648LL)}},
                   "value 2147483648 of (0020,0011) does not fit VR IS"},
        RefuseCase{"text_beyond_IS",
                   {{"SeriesNumber", CV::str("99999999999")}},
                   "value \"99999999999\" of (0020,0011) does not fit VR IS"},
        RefuseCase{"fraction_under_IS",
                   {{"SeriesNumber", CV::floating(2.5)}},
                   "value 2.5 of (0020,0011) does not fit VR IS"},
        RefuseCase{"text_under_IS",
                   {{"SeriesNumber", CV::str("abc")}},
                   "value \"abc\" of (0020,0011) does not fit VR IS"},
        RefuseCase{"nan_under_DS",
                   {{"SliceThickness", CV::floating(NAN)}},
                   "value NaN of (0018,0050) does not fit VR DS"},
        RefuseCase{"inf_under_DS",
                   {{"SliceThickness", CV::floating(INFINITY)}},
                   "value inf of (0018,0050) does not fit VR DS"},
        RefuseCase{"inf_text_under_DS",
                   {{"SliceThickness", CV::str("inf")}},
                   "value \"inf\" of (0018,0050) does not fit VR DS"},
        RefuseCase{"long_text_under_DS",
                   {{"SliceThickness", CV::str("1.23456789012345678")}},
                   "value \"1.23456789012345678\" of (0018,0050) does not fit VR DS"},
        RefuseCase{"non_ascii_without_character_set",
                   {{"PatientName", CV::str("M\xC3\xBCller")}},
                   "value \"M\xC3\xBCller\" of (0010,0010) does not fit VR PN in character set ISO_IR 6"},
        RefuseCase{"cyrillic_under_latin1",
                   {{"SpecificCharacterSet", CV::str("ISO_IR 100")}, {"PatientName", CV::str(LYUBA)}},
                   "value \"" + LYUBA + "\" of (0010,0010) does not fit VR PN in character set ISO_IR 100"},
        RefuseCase{"non_ascii_under_CS",
                   {{"SpecificCharacterSet", CV::str("ISO_IR 192")}, {"Modality", CV::str("\xC3\xBC")}},
                   "value \"\xC3\xBC\" of (0008,0060) does not fit VR CS in character set ISO_IR 192"}),
    [](const auto& info) { return info.param.label; });

// Text is written in the declared character set and reads back as given.
TEST(Synth, TextIsEncodedInTheDeclaredCharacterSet) {
  struct Case {
    const char* charset;
    std::string name;
    Bytes stored;
  };
  // Names are given as UTF-8 and stored in the declared set. Under ISO_IR 144 the four Cyrillic
  // letters become four single bytes. Under ISO_IR 100, ü becomes the one byte 0xFC. ISO_IR 192
  // keeps the UTF-8 bytes unchanged.
  for (const Case& c : {Case{"ISO_IR 144", LYUBA, {0xBB, 0xEE, 0xD1, 0xD0}},
                        Case{"ISO_IR 100", "M\xC3\xBCller", text("M\xFCller")},
                        Case{"ISO_IR 192", "M\xC3\xBCller", text("M\xC3\xBCller")}}) {
    auto bytes =
        create_dcm_as_bytes({{"SpecificCharacterSet", CV::str(c.charset)}, {"PatientName", CV::str(c.name)}});
    ASSERT_TRUE(bytes.ok()) << c.charset << ": " << bytes.error();
    auto fo = codec::read_part10(*bytes);
    ASSERT_TRUE(fo.ok()) << fo.error();
    const auto* raw = fo->dataset.get(Tag(0x0010, 0x0010))->raw();
    ASSERT_NE(raw, nullptr);
    Bytes got(raw->data, raw->data + raw->size);
    while (!got.empty() && got.back() == ' ') got.pop_back();  // even-length padding
    EXPECT_EQ(got, c.stored) << c.charset;
    // Decoding the stored bytes with the data set's own character set must give back the original
    // UTF-8 name, so the write and the read are inverses.
    std::string_view stored(reinterpret_cast<const char*>(got.data()), got.size());
    EXPECT_EQ(codec::decode_text(stored, fo->dataset.charset()), c.name) << c.charset;
  }
}

// None under a sequence tag is a sequence without items.
TEST(Synth, NoneUnderASequenceTagIsAnEmptySequence) {
  // An empty string under a sequence tag is written as an SQ element with no items rather than as
  // text. PatientID after it shows the rest of the map is still written.
  auto bytes = create_dcm_as_bytes({{"ReferencedImageSequence", CV::str("")}, {"PatientID", CV::str("1")}});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto fo = codec::read_part10(*bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  const auto* e = fo->dataset.get(Tag(0x0008, 0x1140));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->sequence(), nullptr);
  EXPECT_TRUE(e->sequence()->items.empty());
}

}  // namespace
}  // namespace morva::dcm
