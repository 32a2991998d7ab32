// Path enumeration of a data set: hex paths, keyword paths, both, and private elements in items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/part10.h"
#include "codec_bytes.h"
#include "dcm/field_path.h"
#include "dcm/paths.h"

namespace morva::dcm {
namespace {

using codec::DataSet;
using codec::Element;
using codec::Tag;
using codec::VR;
using Paths = std::vector<std::string>;

// Builds a single-valued text element under the given VR, with its length field set to 0. Only the
// tag, VR and value are read by the path functions used in these tests.
Element text(std::uint16_t g, std::uint16_t e, VR vr, std::string v) {
  return Element{Tag(g, e), vr, 0, codec::Strings{{std::move(v)}}};
}

// Items are held by shared pointer because codec::Item stores one. Elements are moved in one at a
// time with put.
std::shared_ptr<DataSet> item(std::vector<Element> elements) {
  auto ds = std::make_shared<DataSet>();
  for (auto& e : elements) ds->put(std::move(e));
  return ds;
}

// The length is always UNDEFINED_LENGTH. The vr parameter lets a test give a Sequence value an
// element typed UN, as SequenceShapes does. An empty items vector gives a Sequence with no items,
// which is not the same as an element holding RawBytes.
Element sequence(std::uint16_t g, std::uint16_t e, std::vector<std::shared_ptr<DataSet>> items,
                 VR vr = VR::SQ) {
  codec::Sequence s;
  for (auto& i : items) s.items.push_back(codec::Item{std::move(i), false});
  return Element{Tag(g, e), vr, codec::UNDEFINED_LENGTH, std::move(s)};
}

// Same as item but returns the top-level DataSet by value, so tests can pass it straight to the
// path functions.
DataSet dataset(std::vector<Element> elements) {
  DataSet ds;
  for (auto& e : elements) ds.put(std::move(e));
  return ds;
}

// (0029,1010) is in an odd group and has no keyword, so it shows up only among the hex paths. The
// expected result of get_all_field_paths is the keyword list followed by the hex list.
TEST(Paths, PatientNameAndAPrivateElement) {
  DataSet ds = dataset({text(0x0010, 0x0010, VR::PN, "Doe"), text(0x0029, 0x1010, VR::UN, "x")});
  EXPECT_EQ(get_dicom_data_elements_keyword_path(ds), (Paths{"PatientName"}));
  EXPECT_EQ(get_dicom_data_elements_hex_path(ds), (Paths{"00100010", "00291010"}));
  EXPECT_EQ(get_all_field_paths(ds), (Paths{"PatientName", "00100010", "00291010"}));
}

// An empty data set yields no paths of any kind and no private matches.
TEST(Paths, EmptyDataSet) {
  DataSet ds;
  EXPECT_TRUE(get_all_field_paths(ds).empty());
  EXPECT_TRUE(get_private_tag_in_sequences(ds, 0x0029, 0x10, "ACME").empty());
}

// (0008,0020) StudyDate
// (0008,1140) ReferencedImageSequence [ {(0008,1150), (0008,1155)}, {(0040,A730) ContentSequence [
// {(0040,A160)} ]} ] (0010,0010) PatientName
DataSet nested() {
  // Item 0 adds (0008,1155) before (0008,1150), yet the expected hex paths list 1150 first. This
  // shows paths come out in tag order whichever way the elements were put.
  return dataset({
      text(0x0008, 0x0020, VR::DA, "20200101"),
      sequence(0x0008, 0x1140,
               {item({text(0x0008, 0x1155, VR::UI, "1.3"), text(0x0008, 0x1150, VR::UI, "1.2")}),
                item({sequence(0x0040, 0xA730, {item({text(0x0040, 0xA160, VR::UT, "t")})})})}),
      text(0x0010, 0x0010, VR::PN, "Doe"),
  });
}

// A sequence element gets its own path, then one path per element of each item, in the form
// parent.itemindex.tag. Nesting repeats the pattern, as in 00081140.1.0040a730.0.0040a160. Hex
// digits here are lower case.
TEST(Paths, HexPathsInTagOrderWithItems) {
  EXPECT_EQ(get_dicom_data_elements_hex_path(nested()),
            (Paths{"00080020", "00081140", "00081140.0.00081150", "00081140.0.00081155",
                   "00081140.1.0040a730", "00081140.1.0040a730.0.0040a160", "00100010"}));
}

// Keyword paths are sorted as whole strings, not by tag. So StudyDate (0008,0020), the lowest tag,
// comes last and PatientName comes first. Each item path stays right after its sequence because it
// has the sequence keyword as its prefix.
TEST(Paths, KeywordPathsSortedByKeywordWithItems) {
  EXPECT_EQ(
      get_dicom_data_elements_keyword_path(nested()),
      (Paths{"PatientName", "ReferencedImageSequence", "ReferencedImageSequence.0.ReferencedSOPClassUID",
             "ReferencedImageSequence.0.ReferencedSOPInstanceUID",
             "ReferencedImageSequence.1.ContentSequence",
             "ReferencedImageSequence.1.ContentSequence.0.TextValue", "StudyDate"}));
}

// Keywords compare byte by byte. For PatientID against PatientIdentityRemoved, 'D' (0x44) sorts
// before 'd' (0x64). The elements in odd groups 0011 and 0013 have no keyword and add no path.
TEST(Paths, KeywordOrderIsByteOrder) {
  DataSet ds = dataset({
      text(0x0008, 0x0020, VR::DA, "20200101"),  // StudyDate
      text(0x0008, 0x0060, VR::CS, "MR"),        // Modality
      text(0x0010, 0x0020, VR::LO, "ID"),        // PatientID
      text(0x0012, 0x0062, VR::CS, "YES"),       // PatientIdentityRemoved
      text(0x0020, 0x000D, VR::UI, "1.2"),       // StudyInstanceUID
      text(0x0011, 0x0010, VR::LO, "ACME"),      // private creator: no keyword
      text(0x0013, 0x1010, VR::LO, "x"),         // private: no keyword
  });
  EXPECT_EQ(get_dicom_data_elements_keyword_path(ds),
            (Paths{"Modality", "PatientID", "PatientIdentityRemoved", "StudyDate", "StudyInstanceUID"}));
}

// Hex paths cover all three shapes in tag order: 1110 < 1115 < 1140. The UN element holding a
// Sequence is descended into. The keyword list expected here has only the two element paths for
// 1140 and 1110. It has none for the RawBytes element and none for the item inside the UN element.
TEST(Paths, SequenceShapes) {
  DataSet ds = dataset({
      sequence(0x0008, 0x1140, {}),                                // SQ with an empty item list
      Element{Tag(0x0008, 0x1115), VR::SQ, 0, codec::RawBytes{}},  // SQ without an item list
      sequence(0x0008, 0x1110, {item({text(0x0008, 0x1150, VR::UI, "1")})}, VR::UN),  // UN sequence
  });
  EXPECT_EQ(get_dicom_data_elements_keyword_path(ds),
            (Paths{"ReferencedImageSequence", "ReferencedStudySequence"}));
  EXPECT_EQ(get_dicom_data_elements_hex_path(ds),
            (Paths{"00081110", "00081110.0.00081150", "00081115", "00081140"}));
}

// ---- private elements in sequence items ----

DataSet with_private_items() {
  // Each item pairs creators in (0029,00xx) with elements in block xx. Item 1 has OTHER at block
  // 10 and "ACME " at block 11, and a nested item uses block 12. The last three items cover a
  // creator with no element, an element with no creator, and a creator in lower case.
  return dataset({
      // The top level itself is not searched.
      text(0x0029, 0x0010, VR::LO, "ACME"),
      text(0x0029, 0x1010, VR::LO, "top"),
      sequence(0x0040, 0xA730,
               {
                   item({text(0x0029, 0x0010, VR::LO, "ACME"), text(0x0029, 0x1010, VR::LO, "a")}),
                   item({text(0x0029, 0x0010, VR::LO, "OTHER"), text(0x0029, 0x0011, VR::LO, "ACME "),
                         text(0x0029, 0x1010, VR::LO, "other's"), text(0x0029, 0x1110, VR::LO, "b"),
                         sequence(0x0008, 0x1199,
                                  {item({text(0x0029, 0x0012, VR::LO, "ACME"),
                                         text(0x0029, 0x1210, VR::LO, "c")})})}),
                   item({text(0x0029, 0x0010, VR::LO, "ACME")}),    // creator, no element
                   item({text(0x0029, 0x1010, VR::LO, "orphan")}),  // element, no creator
                   item({text(0x0029, 0x0010, VR::LO, "acme"),
                         text(0x0029, 0x1010, VR::LO, "d")}),  // case differs
               }),
  });
}

TEST(Paths, PrivateTagInSequences) {
  // Searching element byte 0x10 of group 0029 for ACME matches (0029,1010) in item 0, because ACME
  // owns block 10 there. It matches (0029,1110) in item 1, because "ACME " with its trailing space
  // owns block 11. It matches (0029,1210) in the nested item. The "acme" item, the orphan and the
  // top level add nothing. These paths use upper-case hex.
  Paths got = get_private_tag_in_sequences(with_private_items(), 0x0029, 0x10, "ACME");
  EXPECT_EQ(got, (Paths{"0040A730.0.00291010", "0040A730.1.00291110", "0040A730.1.00081199.0.00291210"}));
  for (const auto& p : got) {
    auto steps = parse_nested_field(p);
    ASSERT_TRUE(steps.ok()) << p << ": " << steps.error();
    // Each result parses into tag, index, tag, index, …, tag, so a well-formed path always has an
    // odd number of steps.
    EXPECT_EQ(steps->size() % 2, 1u);
  }
  // No element has 0x11 as its low byte in any block, so element byte 0x11 finds nothing.
  EXPECT_TRUE(get_private_tag_in_sequences(with_private_items(), 0x0029, 0x11, "ACME").empty());
  // Group 0031 holds no creator, so nothing matches.
  EXPECT_TRUE(get_private_tag_in_sequences(with_private_items(), 0x0031, 0x10, "ACME").empty());
  // In item 1, OTHER owns block 10, so its element (0029,1010) is the only match.
  EXPECT_EQ(get_private_tag_in_sequences(with_private_items(), 0x0029, 0x10, "OTHER"),
            (Paths{"0040A730.1.00291010"}));
}

// ---- a real file: every element at every depth has exactly one hex path ----

std::size_t count_all(const DataSet& ds) {
  // Counts each element plus, recursively, every element inside every item at any depth. This is
  // the number of hex paths expected when each element has exactly one.
  std::size_t n = 0;
  for (const auto& e : ds.elements()) {
    ++n;
    if (const auto* s = e.sequence())
      for (const auto& it : s->items) n += count_all(*it.data);
  }
  return n;
}

TEST(Paths, RealFile) {
  auto bytes = codec::test::read_fixture("explicit_undefined_sq.dcm");
  auto fo = codec::read_part10(bytes);
  ASSERT_TRUE(fo.ok()) << fo.error();
  auto hex = get_dicom_data_elements_hex_path(fo->dataset);
  EXPECT_EQ(hex.size(), count_all(fo->dataset));
  auto keywords = get_dicom_data_elements_keyword_path(fo->dataset);
  EXPECT_EQ(keywords.size(), hex.size());  // the sample has no private or unknown elements
  // get_all_field_paths returns keyword paths and hex paths together, so its size is the sum of
  // the two.
  EXPECT_EQ(get_all_field_paths(fo->dataset).size(), keywords.size() + hex.size());
  // Keyword paths parse back to the steps of a hex path of the same element.
  std::vector<std::string> from_keywords, from_hex;
  // Keyword and hex paths are parsed into steps, and path_text prints both in one common form.
  // After both lists are sorted (the two path kinds sort in different orders), equality shows that
  // every keyword path names the same element as some hex path.
  for (const auto& p : keywords) {
    auto steps = parse_nested_field(p);
    ASSERT_TRUE(steps.ok()) << p;
    from_keywords.push_back(path_text(*steps));
  }
  for (const auto& p : hex) {
    auto steps = parse_nested_field(p);
    ASSERT_TRUE(steps.ok()) << p;
    from_hex.push_back(path_text(*steps));
  }
  std::sort(from_keywords.begin(), from_keywords.end());
  std::sort(from_hex.begin(), from_hex.end());
  EXPECT_EQ(from_keywords, from_hex);
}

}  // namespace
}  // namespace morva::dcm
