// The in-memory data set: tag order, put with replace, remove, private creators and blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/dataset.h"
#include "codec_bytes.h"

namespace morva::codec {
namespace {

// Builds an element whose value is already a one-string list, with 0 in the third field, unlike
// raw_text, which puts the byte count there.
Element text(Tag t, VR vr, std::string v) {
  return Element{t, vr, 0, Strings{{std::move(v)}}};
}
// Wraps storage's bytes as a RawBytes view with a null owner, so storage must outlive the element;
// the CreatorCase values rely on ACME_RAW and ACME_PADDED being file-scope constants.
Element raw_text(Tag t, VR vr, const std::string& storage) {
  return Element{t, vr, static_cast<std::uint32_t>(storage.size()),
                 RawBytes{reinterpret_cast<const std::uint8_t*>(storage.data()), storage.size(), nullptr}};
}

// Lists the tag values in iteration order, so comparisons check the set's ordering and not only
// its membership.
std::vector<std::uint32_t> tags(const DataSet& ds) {
  std::vector<std::uint32_t> out;
  for (const auto& e : ds.elements()) out.push_back(e.tag.value());
  return out;
}

TEST(DataSet, PutKeepsTagOrderAndReplaces) {
  DataSet ds;
  ds.put(text(Tag(0x0010, 0x0010), VR::PN, "A"));
  ds.put(text(Tag(0x0008, 0x0020), VR::DA, "20200101"));
  ds.put(text(Tag(0x7FE0, 0x0010), VR::OB, "px"));
  ds.put(text(Tag(0x0010, 0x0020), VR::LO, "ID"));
  ds.put(text(Tag(0x0009, 0x0010), VR::LO, "ACME"));
  // Tag values order by group, then element: (0009,0010), value 0x00090010, lands between
  // 0x00080020 and 0x00100010 even though it was put last.
  EXPECT_EQ(tags(ds),
            (std::vector<std::uint32_t>{0x00080020, 0x00090010, 0x00100010, 0x00100020, 0x7FE00010}));
  // Putting a tag that is already present replaces it in place: the size stays 5 and the value
  // becomes "B".
  ds.put(text(Tag(0x0010, 0x0010), VR::PN, "B"));
  EXPECT_EQ(ds.size(), 5u);
  EXPECT_EQ(std::get<Strings>(ds.get(Tag(0x0010, 0x0010))->value).values, std::vector<std::string>{"B"});
  // put_back appends in order and falls back to put otherwise.
  ds.put_back(text(Tag(0x7FE0, 0x0020), VR::OB, "z"));
  // 0x00080005 is below the last tag, 0x7FE00020, so put_back falls back to put and inserts it
  // first. 0x00080020 already exists, so the next call replaces its value, as the last check
  // shows.
  ds.put_back(text(Tag(0x0008, 0x0005), VR::CS, "ISO_IR 100"));
  ds.put_back(text(Tag(0x0008, 0x0020), VR::DA, "20210101"));
  EXPECT_EQ(tags(ds), (std::vector<std::uint32_t>{0x00080005, 0x00080020, 0x00090010, 0x00100010, 0x00100020,
                                                  0x7FE00010, 0x7FE00020}));
  EXPECT_EQ(std::get<Strings>(ds.get(Tag(0x0008, 0x0020))->value).values,
            std::vector<std::string>{"20210101"});
}

TEST(DataSet, RemoveAndGet) {
  DataSet ds;
  // Puts the elements out of order (0x30, 0x10, 0x20), so the order left after a removal also
  // checks sorting.
  for (std::uint16_t e : {0x0030, 0x0010, 0x0020}) ds.put(text(Tag(0x0010, e), VR::LO, "x"));
  // remove reports whether the tag was present: a second removal and a tag that was never added
  // both give false.
  EXPECT_TRUE(ds.remove(Tag(0x0010, 0x0020)));
  EXPECT_FALSE(ds.remove(Tag(0x0010, 0x0020)));
  EXPECT_FALSE(ds.remove(Tag(0x0010, 0x0025)));
  EXPECT_EQ(tags(ds), (std::vector<std::uint32_t>{0x00100010, 0x00100030}));
  EXPECT_EQ(ds.get(Tag(0x0010, 0x0020)), nullptr);
  EXPECT_NE(ds.get(Tag(0x0010, 0x0030)), nullptr);
  EXPECT_TRUE(ds.remove(Tag(0x0010, 0x0010)));
  EXPECT_TRUE(ds.remove(Tag(0x0010, 0x0030)));
  // Once the last element is removed the set is empty, and get on a removed tag still returns
  // null.
  EXPECT_TRUE(ds.empty());
  EXPECT_EQ(ds.get(Tag(0x0010, 0x0030)), nullptr);
}

// ---- private creators ----

struct CreatorCase {
  std::string name;
  std::vector<Element> elements;
  std::uint16_t group;
  std::string creator;
  // The expected block byte, which is the creator's element number (0x11 for (0029,0011)), or
  // nullopt when no creator matches.
  std::optional<std::uint8_t> block;
};

void PrintTo(const CreatorCase& c, std::ostream* os) {
  *os << c.name;
}

class PrivateCreator : public testing::TestWithParam<CreatorCase> {};

TEST_P(PrivateCreator, Lookup) {
  const CreatorCase& c = GetParam();
  DataSet ds;
  for (const auto& e : c.elements) ds.put(e);
  EXPECT_EQ(ds.find_private_creator(c.group, c.creator), c.block);
}

const std::string ACME_RAW = "ACME 1.0";
// "ACME", a NUL, then a space: six bytes. The (pointer, 5) constructor is needed because a plain
// literal would stop at the NUL.
const std::string ACME_PADDED = std::string("ACME\0", 5) + " ";

// first_of_two shows that the lower slot wins when a creator appears twice. case_matters,
// other_group and not_lo show that a match needs the exact text, the requested group and an LO
// element. An element at (0029,1010) sits inside a block and is not a creator.
INSTANTIATE_TEST_SUITE_P(
    DataSet, PrivateCreator,
    testing::Values(
        CreatorCase{"found",
                    {text(Tag(0x0029, 0x0010), VR::LO, "A"), text(Tag(0x0029, 0x0011), VR::LO, "ACME")},
                    0x0029,
                    "ACME",
                    0x11},
        CreatorCase{"first_of_two",
                    {text(Tag(0x0029, 0x0012), VR::LO, "ACME"), text(Tag(0x0029, 0x0020), VR::LO, "ACME")},
                    0x0029,
                    "ACME",
                    0x12},
        CreatorCase{"raw_value", {raw_text(Tag(0x0029, 0x0010), VR::LO, ACME_RAW)}, 0x0029, "ACME 1.0", 0x10},
        CreatorCase{"trailing_nul_and_space_ignored",
                    {raw_text(Tag(0x0029, 0x0010), VR::LO, ACME_PADDED)},
                    0x0029,
                    "ACME",
                    0x10},
        CreatorCase{
            "case_matters", {text(Tag(0x0029, 0x0010), VR::LO, "Acme")}, 0x0029, "ACME", std::nullopt},
        CreatorCase{"other_group", {text(Tag(0x0031, 0x0010), VR::LO, "ACME")}, 0x0029, "ACME", std::nullopt},
        CreatorCase{"not_lo", {text(Tag(0x0029, 0x0010), VR::UN, "ACME")}, 0x0029, "ACME", std::nullopt},
        CreatorCase{"element_in_block_is_not_a_creator",
                    {text(Tag(0x0029, 0x1010), VR::LO, "ACME")},
                    0x0029,
                    "ACME",
                    std::nullopt},
        CreatorCase{"last_searched_slot", {text(Tag(0x0029, 0x00FE), VR::LO, "ACME")}, 0x0029, "ACME", 0xFE}),
    [](const auto& info) { return info.param.name; });

// ACME's creator sits at 0x11, so its offset 0x01 is (0029,1101). OTHER's (0029,1001) is never
// returned for ACME, and a missing offset or an unknown creator both give null.
TEST(DataSet, GetPrivate) {
  DataSet ds;
  ds.put(text(Tag(0x0029, 0x0010), VR::LO, "OTHER"));
  ds.put(text(Tag(0x0029, 0x0011), VR::LO, "ACME"));
  ds.put(text(Tag(0x0029, 0x1001), VR::LO, "other's"));
  ds.put(text(Tag(0x0029, 0x1101), VR::LO, "acme's"));
  const Element* e = ds.get_private(0x0029, "ACME", 0x01);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, Tag(0x0029, 0x1101));
  EXPECT_EQ(ds.get_private(0x0029, "ACME", 0x02), nullptr);
  EXPECT_EQ(ds.get_private(0x0029, "NOBODY", 0x01), nullptr);
}

// Slots 0x10 and 0x12 are taken, so the first free slot goes to ACME (0x11) and then NEW (0x13): a
// gap is filled before the search goes past the highest slot in use.
TEST(DataSet, ReservePrivateBlock) {
  DataSet ds;
  ds.put(text(Tag(0x0029, 0x0010), VR::LO, "OTHER"));
  ds.put(text(Tag(0x0029, 0x0012), VR::LO, "THIRD"));
  // The creator's own block when it has one.
  EXPECT_EQ(ds.reserve_private_block(0x0029, "THIRD"), std::optional<std::uint8_t>(0x12));
  // Finding an existing block writes nothing, so the size stays 2.
  EXPECT_EQ(ds.size(), 2u);
  // Otherwise the first free slot, with the creator written there as LO.
  EXPECT_EQ(ds.reserve_private_block(0x0029, "ACME"), std::optional<std::uint8_t>(0x11));
  const Element* c = ds.get(Tag(0x0029, 0x0011));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->vr, VR::LO);
  EXPECT_EQ(ds.find_private_creator(0x0029, "ACME"), std::optional<std::uint8_t>(0x11));
  EXPECT_EQ(ds.reserve_private_block(0x0029, "ACME"), std::optional<std::uint8_t>(0x11));
  EXPECT_EQ(ds.reserve_private_block(0x0029, "NEW"), std::optional<std::uint8_t>(0x13));
  // Another group starts at 0x10.
  EXPECT_EQ(ds.reserve_private_block(0x0031, "ACME"), std::optional<std::uint8_t>(0x10));
}

// Fills slots 0x10 through 0xFE with creators "C16" through "C254", which leaves only 0xFF free.
TEST(DataSet, ReservePrivateBlockWhenFull) {
  DataSet ds;
  for (int bb = 0x10; bb <= 0xFE; ++bb) {
    std::string creator = std::to_string(bb);
    creator.insert(creator.begin(), 'C');
    ds.put(text(Tag(0x0029, static_cast<std::uint16_t>(bb)), VR::LO, creator));
  }
  // The last slot is still free; once taken, it is found again for its creator.
  EXPECT_EQ(ds.reserve_private_block(0x0029, "LAST"), std::optional<std::uint8_t>(0xFF));
  EXPECT_EQ(ds.reserve_private_block(0x0029, "LAST"), std::optional<std::uint8_t>(0xFF));
  const std::size_t before = ds.size();
  // With every slot from 0x10 to 0xFF taken, reservation gives nullopt and adds no element, as the
  // unchanged size shows.
  EXPECT_EQ(ds.reserve_private_block(0x0029, "ONE MORE"), std::nullopt);
  EXPECT_EQ(ds.size(), before);
}

// Group 0x0010 is even, so no block is reserved there and nothing is written.
TEST(DataSet, ReservePrivateBlockRefusesEvenGroups) {
  DataSet ds;
  EXPECT_EQ(ds.reserve_private_block(0x0010, "ACME"), std::nullopt);
  EXPECT_TRUE(ds.empty());
}

}  // namespace
}  // namespace morva::codec
