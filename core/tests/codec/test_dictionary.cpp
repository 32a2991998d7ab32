/*
 * Checks the tag dictionary from three sides: lookup by tag, lookup by keyword, and a sweep over
 * the whole table. A pinned table of tags lists the answers each lookup must give. Some tags fall
 * in repeating ranges (groups such as 60xx), where the returned entry's own tag differs from the
 * tag looked up. For two-choice VR texts such as "US or SS", entry_vr is expected to give the
 * first choice.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/dictionary.h"

namespace morva::codec {
namespace {

// One expected answer. vr is nullopt when the entry's VR text is empty. ambiguous is true for the
// two-choice texts.
struct PinnedTag {
  Tag tag;
  const char* keyword;
  const char* vr_text;
  std::optional<VR> vr;
  bool ambiguous;
  Tag representative;  // the entry's tag: differs from `tag` for repeating ranges
};

// Makes gtest name a failing case by its tag text and keyword instead of dumping the struct's
// bytes.
void PrintTo(const PinnedTag& p, std::ostream* os) {
  *os << tag_text(p.tag) << " " << p.keyword;
}

class PinnedTagTest : public testing::TestWithParam<PinnedTag> {};

// keyword_of is expected to give the same keyword as the entry found through lookup_tag for every
// pinned tag.
TEST_P(PinnedTagTest, LookupTag) {
  const PinnedTag& p = GetParam();
  const DictEntry* e = lookup_tag(p.tag);
  ASSERT_NE(e, nullptr) << tag_text(p.tag);
  EXPECT_STREQ(e->keyword, p.keyword);
  EXPECT_STREQ(e->vr, p.vr_text);
  EXPECT_EQ(entry_vr(*e), p.vr);
  EXPECT_EQ(entry_vr_ambiguous(*e), p.ambiguous);
  EXPECT_EQ(entry_tag(*e), p.representative);
  EXPECT_EQ(keyword_of(p.tag), p.keyword);
}

// (1010,ABCD) resolves to (1010,0000), a range whose representative has element 0000, and
// (0020,31FF) resolves to (0020,3100).
INSTANTIATE_TEST_SUITE_P(
    Dictionary, PinnedTagTest,
    testing::Values(
        PinnedTag{{0x0010, 0x0010}, "PatientName", "PN", VR::PN, false, {0x0010, 0x0010}},
        PinnedTag{{0x0008, 0x0005}, "SpecificCharacterSet", "CS", VR::CS, false, {0x0008, 0x0005}},
        PinnedTag{{0x0008, 0x1140}, "ReferencedImageSequence", "SQ", VR::SQ, false, {0x0008, 0x1140}},
        PinnedTag{{0x0028, 0x0106}, "SmallestImagePixelValue", "US or SS", VR::US, true, {0x0028, 0x0106}},
        PinnedTag{{0x7FE0, 0x0010}, "PixelData", "OB or OW", VR::OB, true, {0x7FE0, 0x0010}},
        // Exact PixelData wins over the 7Fxx0010 range, which still answers for other groups.
        PinnedTag{{0x7F10, 0x0010}, "VariablePixelData", "OB or OW", VR::OB, true, {0x7F00, 0x0010}},
        PinnedTag{{0x6000, 0x3000}, "OverlayData", "OB or OW", VR::OB, true, {0x6000, 0x3000}},
        PinnedTag{{0x6002, 0x3000}, "OverlayData", "OB or OW", VR::OB, true, {0x6000, 0x3000}},
        PinnedTag{{0x60FE, 0x0010}, "OverlayRows", "US", VR::US, false, {0x6000, 0x0010}},
        PinnedTag{{0x5004, 0x3000}, "CurveData", "OB or OW", VR::OB, true, {0x5000, 0x3000}},
        PinnedTag{{0x1000, 0x1235}, "ShiftTableTriplet", "US", VR::US, false, {0x1000, 0x0005}},
        PinnedTag{{0x1010, 0xABCD}, "ZonalMap", "US", VR::US, false, {0x1010, 0x0000}},
        PinnedTag{{0x0020, 0x31FF}, "SourceImageIDs", "CS", VR::CS, false, {0x0020, 0x3100}},
        // (0028,0400) is exact TransformLabel inside the 002804x0 range; the range's representative
        // moves to its first free tag.
        PinnedTag{{0x0028, 0x0400}, "TransformLabel", "LO", VR::LO, false, {0x0028, 0x0400}},
        PinnedTag{{0x0028, 0x0410}, "RowsForNthOrderCoefficients", "US", VR::US, false, {0x0028, 0x0410}},
        PinnedTag{{0x0028, 0x04F0}, "RowsForNthOrderCoefficients", "US", VR::US, false, {0x0028, 0x0410}},
        // Items and delimiters carry no VR.
        PinnedTag{{0xFFFE, 0xE000}, "Item", "", std::nullopt, false, {0xFFFE, 0xE000}}));

// These tags sit next to real entries: odd overlay groups, group 6100, 7FE1 beside PixelData, and
// (0028,0405), which does not end in the 0 of the 002804x0 range. Both lookups must come back
// empty.
TEST(Dictionary, UnknownTagsHaveNoEntry) {
  for (Tag t : {Tag(0x0010, 0x0011), Tag(0x0029, 0x1010), Tag(0x0009, 0x0010), Tag(0x6001, 0x3000),
                Tag(0x6101, 0x3000), Tag(0x6100, 0x3000), Tag(0x7FE1, 0x0010), Tag(0x0028, 0x0405),
                Tag(0xFFFF, 0xFFFF)}) {
    EXPECT_EQ(lookup_tag(t), nullptr) << tag_text(t);
    EXPECT_EQ(keyword_of(t), "") << tag_text(t);
  }
}

// A range entry found by its keyword reports its representative tag, and entry_is_range tells it
// apart from an exact entry.
TEST(Dictionary, KeywordLookup) {
  const DictEntry* e = lookup_keyword("OverlayData");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_tag(*e), Tag(0x6000, 0x3000));
  EXPECT_TRUE(entry_is_range(*e));

  e = lookup_keyword("PatientName");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_tag(*e), Tag(0x0010, 0x0010));
  EXPECT_FALSE(entry_is_range(*e));

  // Keyword lookup is exact and case-sensitive: no trimming, no prefix or longer match, and the
  // repeater notation "60xx3000" is not a keyword.
  for (const char* missing : {"", "patientname", "PatientName ", " PatientName", "PatientNam", "PatientNames",
                              "Zzzz", "AAAA", "60xx3000"}) {
    EXPECT_EQ(lookup_keyword(missing), nullptr) << '"' << missing << '"';
  }
}

// Every keyword finds its own entry and every tag (exact or representative) finds back that same
// entry: both indexes agree with the tables over their whole length.
TEST(Dictionary, EveryEntryRoundTrips) {
  // The size floor stops an empty or cut table from passing the loop below with nothing checked.
  ASSERT_GT(dictionary_size(), 5000u);
  std::size_t with_keyword = 0;
  for (std::size_t i = 0; i < dictionary_size(); ++i) {
    const DictEntry& e = dictionary_entry(i);
    // The test compares pointers, so the tag index must return this very entry, not just an equal
    // one.
    ASSERT_EQ(lookup_tag(entry_tag(e)), &e) << e.keyword << " " << tag_text(entry_tag(e));
    if (e.vr[0] != '\0') {
      EXPECT_TRUE(entry_vr(e).has_value()) << e.keyword << " " << e.vr;
    }
    // Entries with no keyword are left out of the keyword check. The final check allows fewer than
    // ten of them.
    if (e.keyword[0] == '\0') continue;
    ++with_keyword;
    ASSERT_EQ(lookup_keyword(e.keyword), &e) << e.keyword;
  }
  EXPECT_GT(with_keyword, dictionary_size() - 10);
}

}  // namespace
}  // namespace morva::codec
