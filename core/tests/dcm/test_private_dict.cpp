#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dcm/private_dict.h"

namespace morva::dcm {
namespace {

using codec::VR;

struct PrivateRow {
  const char* creator;
  std::uint16_t group;
  std::uint8_t element_byte;
  VR vr;
  const char* name;
  std::uint32_t tag;
};

void PrintTo(const PrivateRow& r, std::ostream* os) {
  *os << r.creator << " " << std::hex << r.group << " " << int(r.element_byte);
}

class PrivateRowTest : public testing::TestWithParam<PrivateRow> {};

TEST_P(PrivateRowTest, Lookup) {
  const PrivateRow& r = GetParam();
  const PrivateTagEntry* e = lookup_private(r.creator, r.group, r.element_byte);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, r.name);
  EXPECT_EQ(e->vr, r.vr);
  EXPECT_EQ(e->tag, r.tag);
  EXPECT_EQ(get_private_tag_vr(r.group, r.element_byte, r.creator), r.vr);
}

INSTANTIATE_TEST_SUITE_P(
    PrivateDict, PrivateRowTest,
    testing::Values(
        PrivateRow{"Morva", 0x0021, 0x00, VR::LO, "DICOM Send", 0x00211000},
        PrivateRow{"SIEMENS CSA HEADER", 0x0029, 0x08, VR::CS, "CSA Image Header Type", 0x00291008},
        PrivateRow{"SIEMENS CSA HEADER", 0x0029, 0x10, VR::OB, "CSA Image Header Info", 0x00291010},
        PrivateRow{"SIEMENS MR HEADER", 0x0019, 0x0A, VR::US, "NumberOfImagesInMosaic", 0x0019100A},
        PrivateRow{"GEMS_ACQU_01", 0x0009, 0x24, VR::DS, "Unknown", 0x00091024},
        PrivateRow{"GEMS_ACQU_01", 0x0019, 0x24, VR::DS, "Mid Scan Time [sec]", 0x00191024},
        PrivateRow{"AGFA PACS Archive Mirroring 1.0", 0x0031, 0x00, VR::CS, "Unknown", 0x00311000},
        // From DCMTK's private.dic: a creator pydicom lacks, a tag a pydicom creator lacks, and a
        // tag both know (pydicom's name stays; DCMTK says "CRImageParamsCommon").
        PrivateRow{"DCMTK_ANONYMIZER", 0x0009, 0x00, VR::SQ, "AnonymizerUIDMap", 0x00091000},
        PrivateRow{"DLX_ANNOT_01", 0x7001, 0x04, VR::ST, "TextAnnotation", 0x70011004},
        PrivateRow{"1.2.840.113681", 0x0019, 0x10, VR::ST, "CR Image Params Common", 0x00191010},
        // An entry with an empty name.
        PrivateRow{"AMICAS0", 0x0023, 0x01, VR::UI, "", 0x00231001},
        // Non-ASCII and backslash in names survive generation.
        PrivateRow{"FDMS 1.0", 0x0025, 0x34, VR::SS, "tan \xCE\xB8", 0x00251034},
        PrivateRow{"GEMS_IDEN_01", 0x0009, 0xE2, VR::LT, "Image Type (ORIGINAL\\PROSPECTIVE ...)",
                   0x000910E2},
        // "US or SS" and "OB_OW" keep their first VR.
        PrivateRow{"FDMS 1.0", 0x0027, 0xA3, VR::US, "Raw Data", 0x002710A3},
        PrivateRow{"TOSHIBA_MEC_OT3", 0x7019, 0x80, VR::OB, "Original image data on area of original LR mark",
                   0x70191080}));

struct Missing {
  const char* creator;
  std::uint16_t group;
  std::uint8_t element_byte;
};

TEST(PrivateDict, MissingLookups) {
  for (const Missing& m : {
           Missing{"SIEMENS CSA HEADER ", 0x0029, 0x10},  // trailing space
           Missing{" SIEMENS CSA HEADER", 0x0029, 0x10},
           Missing{"siemens csa header", 0x0029, 0x10},  // letter case
           Missing{"SIEMENS CSA HEADER", 0x0029, 0x11},  // element not in the block
           Missing{"SIEMENS CSA HEADER", 0x0019, 0x10},  // other group
           Missing{"NO SUCH CREATOR", 0x0029, 0x10},
           Missing{"", 0x0029, 0x10},
           // (0029,0001) is written for block 00: the key always uses block 10, so it is never found.
           Missing{"CANON_MEC_MR3", 0x0029, 0x01},
       }) {
    EXPECT_EQ(lookup_private(m.creator, m.group, m.element_byte), nullptr) << '"' << m.creator << '"';
    EXPECT_EQ(get_private_tag_vr(m.group, m.element_byte, m.creator), std::nullopt)
        << '"' << m.creator << '"';
  }
}

TEST(PrivateDict, BuiltSizesMatchTheGenerator) {
  const PrivateDict& dict = PRIVATE_DICT.get();
  std::size_t entries = 0;
  for (const auto& [creator, inner] : dict) entries += inner.size();
  EXPECT_EQ(dict.size(), private_dict_expected_creators());
  EXPECT_EQ(entries, private_dict_expected_entries());
  EXPECT_GT(private_dict_source().size(), 400u);
  // The Morva block is the table's last and holds one entry.
  ASSERT_FALSE(private_dict_source().empty());
  EXPECT_EQ(private_dict_source().back().creator, "Morva");
  EXPECT_EQ(private_dict_source().back().entries.size(), 1u);
}

TEST(PrivateDict, EntriesPointIntoTheSourceTable) {
  const PrivateTagEntry* e = lookup_private("Morva", 0x0021, 0x00);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, private_dict_source().back().entries.data());
}

// A later block of the same creator replaces the earlier block's whole map; inside a block a later
// entry with the same tag replaces an earlier one.
TEST(PrivateDict, LaterBlockReplacesEarlier) {
  static constexpr PrivateTagEntry first[] = {
      {"Specific", 0x00311000, VR::CS},
      {"OnlyInFirst", 0x00311001, VR::UL},
  };
  static constexpr PrivateTagEntry second[] = {
      {"Early", 0x00311000, VR::LO},
      {"Unknown", 0x00311000, VR::CS},
  };
  static constexpr PrivateTagEntry other[] = {{"Other", 0x00311000, VR::SH}};
  static constexpr PrivateCreatorBlock blocks[] = {
      {"AGFA", first},
      {"OTHER", other},
      {"AGFA", second},
  };
  PrivateDict dict = build_private_dictionary(blocks);
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.at("AGFA").size(), 1u);
  const PrivateTagEntry* e = lookup_private(dict, "AGFA", 0x0031, 0x00);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "Unknown");
  EXPECT_EQ(e, &second[1]);
  EXPECT_EQ(lookup_private(dict, "AGFA", 0x0031, 0x01), nullptr);
  const PrivateTagEntry* o = lookup_private(dict, "OTHER", 0x0031, 0x00);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->vr, VR::SH);
}

TEST(PrivateDict, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<const PrivateDict*> seen(4, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = &PRIVATE_DICT.get();
      EXPECT_EQ(get_private_tag_vr(0x0029, 0x10, "SIEMENS CSA HEADER"), VR::OB);
    });
  }
  for (auto& t : threads) t.join();
  for (const PrivateDict* d : seen) EXPECT_EQ(d, seen[0]);
}

}  // namespace
}  // namespace morva::dcm
