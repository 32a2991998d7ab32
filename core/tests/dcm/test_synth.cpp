#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes le64(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
Bytes f64(double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  return le64(v);
}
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

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameTest : public testing::TestWithParam<NameCase> {};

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
                    NameCase{"(7fe0,0010)", Tag(0x7FE0, 0x0010), VR::UN},  // OB or OW
                    NameCase{"Rows", Tag(0x0028, 0x0010), VR::US},
                    NameCase{"SmallestImagePixelValue", Tag(0x0028, 0x0106), VR::UN},  // US or SS
                    NameCase{"OverlayData", Tag(0x6000, 0x3000), VR::UN},  // a range: its representative
                    NameCase{"OverlayRows", Tag(0x6000, 0x0010), VR::US},
                    NameCase{"ReferencedImageSequence", Tag(0x0008, 0x1140), VR::SQ},
                    NameCase{"(0029,1010)", Tag(0x0029, 0x1010), VR::UN},
                    NameCase{"00290010", Tag(0x0029, 0x0010), VR::UN},
                    NameCase{"(0009,0001)", Tag(0x0009, 0x0001), VR::UN}),
    [](const auto& info) {
      std::string s;
      for (char ch : info.param.name) s.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
      return s;
    });

TEST(Synth, InvalidNames) {
  for (const char* name : {"0x00100010", "PatientNam", "patientname", "", "(0010,0010", "0010 0010", "001000100",
                           "(0010,\"CREATOR\",10)", "ReferencedImageSequence.0.ReferencedSOPInstanceUID"}) {
    codec::DataSet ds;
    Status st = insert_tags(ds, {{"Rows", CreateDicomValue::integer(1)}, {name, CreateDicomValue::integer(2)}});
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error(), std::string("Invalid tag: ") + name);
    EXPECT_NE(ds.get(Tag(0x0028, 0x0010)), nullptr);  // names before the bad one are in
    auto bytes = create_dcm_as_bytes({{name, CreateDicomValue::integer(2)}});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), std::string("Invalid tag: ") + name);
  }
}

TEST(Synth, LaterNameForTheSameTagWins) {
  codec::DataSet ds;
  ASSERT_TRUE(insert_tags(ds, {{"PatientName", CreateDicomValue::str("A")},
                               {"00100010", CreateDicomValue::str("B")}}).ok());
  ASSERT_EQ(ds.size(), 1u);
  const auto* s = std::get_if<codec::Strings>(&ds.elements()[0].value);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->values, std::vector<std::string>{"B"});
}

TEST(Synth, ValuesFromHeaderValues) {
  using CV = CreateDicomValue;
  EXPECT_EQ(CV::from_dicom_value(DicomValue::none())->variant(), CV::str("").variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::integer(-3))->variant(), CV::integer(-3).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::floating(0.5))->variant(), CV::floating(0.5).variant());
  EXPECT_EQ(CV::from_dicom_value(DicomValue::str_list({"A", "B"}))->variant(), CV::strs({"A", "B"}).variant());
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

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.label; }

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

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
        EncodeCase{"huge_int_under_DS", "SliceThickness", CV::integer(1234567890123456789), text("1.2345678901e+18")},
        EncodeCase{"float_list_under_DS", "PixelSpacing", CV::floats({0.5, 0.25}), text("0.5\\0.25")},
        EncodeCase{"text_under_DS_kept", "SliceThickness", CV::str("2.50"), text("2.50")},
        EncodeCase{"float_under_FD", "(0018,9087)", CV::floating(1000.5), f64(1000.5)},
        EncodeCase{"int_under_FD", "(0018,9087)", CV::integer(5), f64(5.0)},
        EncodeCase{"float_under_FL", "B1rms", CV::floating(1.5), f32(1.5f)},
        EncodeCase{"str_list_under_CS", "ImageType", CV::strs({"ORIGINAL", "PRIMARY"}), text("ORIGINAL\\PRIMARY")},
        EncodeCase{"odd_str_list_under_CS", "ImageType", CV::strs({"DERIVED", "M"}), text("DERIVED\\M ")},
        EncodeCase{"str_under_UI_nul_padded", "SOPInstanceUID", CV::str("1.2.3"), {'1', '.', '2', '.', '3', 0}},
        EncodeCase{"utf8_under_PN", "PatientName", CV::str("M\xC3\xBCller"), text("M\xC3\xBCller ")},
        EncodeCase{"empty_text_under_US", "Rows", CV::str(""), {}},
        EncodeCase{"empty_text_under_PN", "PatientName", CV::str(""), {}},
        EncodeCase{"int_under_AT", "FrameIncrementPointer", CV::integer(0x00181063), {0x18, 0x00, 0x63, 0x10}},
        // UN elements the dictionary knows are encoded as its (first) VR would encode them.
        EncodeCase{"negative_int_under_US_or_SS", "SmallestImagePixelValue", CV::integer(-7), {0xF9, 0xFF}},
        EncodeCase{"byte_values_under_OB_or_OW", "PixelData", CV::ints({0, 1, 255}), {0, 1, 255, 0}},
        // UN elements it does not know: bytes when every number fits one, else whole 64-bit numbers.
        EncodeCase{"small_int_under_private_UN", "(0029,1010)", CV::integer(5), {5, 0}},
        EncodeCase{"large_int_under_private_UN", "(0029,1010)", CV::integer(300), le64(300)},
        EncodeCase{"negative_ints_under_private_UN", "(0029,1010)", CV::ints({1, -1}),
                   [] {
                     Bytes b = le64(1);
                     Bytes m = le64(~std::uint64_t(0));
                     b.insert(b.end(), m.begin(), m.end());
                     return b;
                   }()},
        EncodeCase{"float_under_private_UN", "(0029,1010)", CV::floating(1.5), f64(1.5)},
        EncodeCase{"text_under_private_UN_not_parsed", "(0029,1010)", CV::str("123"), {'1', '2', '3', 0}}),
    [](const auto& info) { return info.param.label; });

TEST(Synth, EmptyMapGivesMetaGroupAndEmptyDataSet) {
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
  auto bytes = create_dcm_as_bytes({{"PatientID", CV::str("P1")}, {"Rows", CV::integer(2)}});
  ASSERT_TRUE(bytes.ok());
  auto fo = codec::read_part10(*bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  std::vector<Tag> tags;
  for (const auto& e : fo->dataset.elements()) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<Tag>{Tag(0x0010, 0x0020), Tag(0x0028, 0x0010)}));
  EXPECT_EQ(fo->dataset.get(Tag(0x0010, 0x0020))->vr, VR::LO);
}

}  // namespace
}  // namespace morva::dcm
