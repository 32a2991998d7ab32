/*
 * Tests the series grouping of DICOM headers and the scoring helpers behind it. Each input file is
 * a path plus a HeaderMap of keyword and value pairs. group_series buckets files by the texts of
 * their key tags and, when asked to split, sorts a bucket by InstanceNumber and separates
 * localizers by scoring files on vector tags and matrix size. The scorers, parse_f64_list and
 * erfc_approx are also checked on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dcm/group.h"

namespace morva::dcm {
namespace {

DicomValue S(std::string s) {
  return DicomValue::str(std::move(s));
}
DicomValue I(std::int64_t i) {
  return DicomValue::integer(i);
}
DicomValue F(std::vector<double> v) {
  return DicomValue::float_list(std::move(v));
}

// Replaces or adds `key`; erase_key() removes it.
void put_key(HeaderMap& h, std::string_view key, DicomValue v) {
  for (auto& [k, old] : h)
    if (k == key) {
      old = std::move(v);
      return;
    }
  h.emplace_back(std::string(key), std::move(v));
}
// Removes every entry with the key, so the tag ends up absent even if it was listed twice.
void erase_key(HeaderMap& h, std::string_view key) {
  std::erase_if(h, [&](const auto& kv) { return kv.first == key; });
}

PathHeader file(std::string path, HeaderMap h) {
  return {std::move(path), std::move(h)};
}

// The tests that pass an empty tag list get buckets keyed by StudyInstanceUID and
// SeriesInstanceUID, as the byte-order test shows.
std::vector<DCMGroup> group(const std::vector<PathHeader>& files, std::vector<std::string> tags, bool split) {
  return group_series(files, tags, split);
}

const std::vector<double> AXIAL = {1, 0, 0, 0, 1, 0};
const std::vector<double> SAGITTAL = {0, 1, 0, 0, 0, -1};

// Paths run "s1" to "s20", so sorting them as text would put "s10" before "s2"; the expected lists
// come from slice_paths, which are in numeric order.
std::string slice(int i) {
  std::string name = "s";
  name += std::to_string(i);
  return name;
}

// An image of a series "1.2"/"1.2.3": instance number, orientation, position and matrix size.
PathHeader image(std::string path, std::int64_t number, const std::vector<double>& iop,
                 std::vector<double> ipp, std::int64_t matrix) {
  return file(std::move(path), {{"StudyInstanceUID", S("1.2")},
                                {"SeriesInstanceUID", S("1.2.3")},
                                {"InstanceNumber", I(number)},
                                {"ImageOrientationPatient", F(iop)},
                                {"ImagePositionPatient", F(std::move(ipp))},
                                {"Rows", I(matrix)},
                                {"Columns", I(matrix)}});
}

// Twenty axial slices 2.5 mm apart and two sagittal localizers after them in instance order; the input
// lists them shuffled (localizers first, slices backwards).
std::vector<PathHeader> twenty_plus_two() {
  std::vector<PathHeader> files;
  files.push_back(image("loc2", 22, SAGITTAL, {-100, 0, 20}, 256));
  files.push_back(image("loc1", 21, SAGITTAL, {-100, 0, 20}, 256));
  // Slice i sits at z = 2.5 * (i - 1), from 0 for s1 to 47.5 for s20, with a 512 matrix; both
  // localizers share one position and a 256 matrix.
  for (int i = 20; i >= 1; --i) files.push_back(image(slice(i), i, AXIAL, {0, 0, 2.5 * (i - 1)}, 512));
  return files;
}

std::vector<std::string> slice_paths(int from, int to) {
  std::vector<std::string> p;
  for (int i = from; i <= to; ++i) p.push_back(slice(i));
  return p;
}

TEST(GroupSeries, EmptyInput) {
  EXPECT_TRUE(group({}, {}, true).empty());
}

// The axial bucket comes out in InstanceNumber order 1 to 20 even though the input lists it
// backwards. The localizers follow as their own flagged group, ordered 21 then 22.
TEST(GroupSeries, TwentyPlusTwoLocalizers) {
  auto groups = group(twenty_plus_two(), {}, true);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (DCMGroup{slice_paths(1, 20), false}));
  EXPECT_EQ(groups[1], (DCMGroup{{"loc1", "loc2"}, true}));
}

TEST(GroupSeries, WithoutSplitKeepsInputOrder) {
  auto files = twenty_plus_two();
  auto groups = group(files, {}, false);
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> in;
  for (const auto& f : files) in.push_back(f.path);
  EXPECT_EQ(groups[0], (DCMGroup{in, false}));
}

// files[5] is s17, since indexes 0 and 1 are the localizers and s20 follows at 2. Without its
// number the bucket stays whole and unsorted, so loc2 from the input front stays first.
TEST(GroupSeries, OneFileWithoutInstanceNumberPreventsSplit) {
  auto files = twenty_plus_two();
  erase_key(files[5].header, "InstanceNumber");
  auto groups = group(files, {}, true);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_FALSE(groups[0].is_localizer);
  EXPECT_EQ(groups[0].paths.front(), "loc2");
}

// files[2] is s20. Its number given as text still counts as present, so the split still happens.
TEST(GroupSeries, InstanceNumberOfAnyKindCountsAndNonIntSortsFirst) {
  auto files = twenty_plus_two();
  put_key(files[2].header, "InstanceNumber", S("20"));  // s20 now sorts as 0
  auto groups = group(files, {}, true);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].paths.front(), "s20");
}

// Only slice 7 has a 256 matrix; that one differing score does not split it off.
TEST(GroupSeries, OnlyMatrixSizeDifferentStays) {
  std::vector<PathHeader> files;
  for (int i = 1; i <= 20; ++i)
    files.push_back(image(slice(i), i, AXIAL, {0, 0, 2.5 * (i - 1)}, i == 7 ? 256 : 512));
  auto groups = group(files, {}, true);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (DCMGroup{slice_paths(1, 20), false}));
}

TEST(GroupSeries, SingleFileBucketIsNotSplit) {
  auto groups = group({image("only", 1, AXIAL, {0, 0, 0}, 512)}, {}, true);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (DCMGroup{{"only"}, false}));
}

// Keys compare byte by byte. Files with neither UID come first, "B" comes before "a", and
// ("a","0") comes before ("a","1"). Inside a group, paths keep input order: b1 before b2, none1
// before none2.
TEST(GroupSeries, KeysInByteOrderPathsInInputOrder) {
  std::vector<PathHeader> files = {
      file("b1", {{"StudyInstanceUID", S("b")}, {"SeriesInstanceUID", S("1")}}),
      file("none1", {}),
      file("a1", {{"StudyInstanceUID", S("a")}, {"SeriesInstanceUID", S("1")}}),
      file("b2", {{"StudyInstanceUID", S("b")}, {"SeriesInstanceUID", S("1")}}),
      file("B", {{"StudyInstanceUID", S("B")}}),
      file("e", {{"StudyInstanceUID", S("\xC3\xA9")}}),
      file("none2", {{"Other", S("x")}}),
      file("a0", {{"StudyInstanceUID", S("a")}, {"SeriesInstanceUID", S("0")}}),
  };
  auto groups = group(files, {}, false);
  std::vector<DCMGroup> want = {{{"none1", "none2"}, false}, {{"B"}, false}, {{"a0"}, false}, {{"a1"}, false},
                                {{"b1", "b2"}, false},       {{"e"}, false}};
  EXPECT_EQ(groups, want);
}

// Keys are display texts, so integer 10 and string "10" share a group. "10" sorts before "9" as
// text, and the list, shown with a leading bracket, sorts after the digit keys.
TEST(GroupSeries, KeysAreDisplayTexts) {
  std::vector<PathHeader> files = {
      file("n9", {{"SeriesNumber", I(9)}}),
      file("n10", {{"SeriesNumber", I(10)}}),
      file("s10", {{"SeriesNumber", S("10")}}),
      file("list", {{"SeriesNumber", DicomValue::int_list({1, 2})}}),
      file("none", {{"SeriesNumber", DicomValue::none()}}),
  };
  auto groups = group(files, {"SeriesNumber"}, true);
  std::vector<DCMGroup> want = {
      {{"none"}, false}, {{"n10", "s10"}, false}, {{"n9"}, false}, {{"list"}, false}};
  EXPECT_EQ(groups, want);
}

// A missing tag keeps its slot as an empty text. A whole float shows as "2", and a list keeps the
// sign of negative zero.
TEST(TagKey, MissingIsEmpty) {
  HeaderMap h = {{"Rows", I(512)}, {"F", DicomValue::floating(2.0)}, {"L", F({1.5, -0.0})}};
  std::string_view tags[] = {"Rows", "Columns", "F", "L"};
  EXPECT_EQ(tag_key(h, tags), (std::vector<std::string>{"512", "", "2", "[1.5, -0]"}));
}

std::vector<HeaderMap> with_tag(const std::vector<DicomValue>& values) {
  std::vector<HeaderMap> hs;
  for (const auto& v : values) hs.push_back({{"T", v}});
  return hs;
}

// The scorers take pointers, so one is built per header. Every case expects weight 30, which is
// checked here, so the tests compare only the scores.
std::vector<int> scores(const std::vector<HeaderMap>& hs) {
  std::vector<const HeaderMap*> ptrs;
  for (const auto& h : hs) ptrs.push_back(&h);
  auto r = score_by_euclidean(ptrs, "T");
  EXPECT_EQ(r.weight, 30);
  return r.scores;
}

TEST(ScoreByEuclidean, ParityTieGoesToOddSide) {
  // One jump in the middle of eight: z = sqrt(7/2), p = 0.0078. Four files on each side: the odd side
  // is the majority, so the first four score.
  std::vector<DicomValue> v;
  for (int i = 0; i < 8; ++i) v.push_back(F({i < 4 ? 0.0 : 10.0}));
  EXPECT_EQ(scores(with_tag(v)), (std::vector<int>{30, 30, 30, 30, 0, 0, 0, 0}));
}

TEST(ScoreByEuclidean, TooFewFilesForAJump) {
  // With seven files the largest possible z is sqrt(3), p = 0.014: never a jump.
  std::vector<DicomValue> v;
  for (int i = 0; i < 7; ++i) v.push_back(F({i < 3 ? 0.0 : 10.0}));
  EXPECT_EQ(scores(with_tag(v)), std::vector<int>(7, 0));
}

// Only the last of nine vectors has first component 50, so only that minority file scores. v[3] is
// a one-element list and still matches its neighbours on that component.
TEST(ScoreByEuclidean, IntListsCountAndShorterVectorsCompareTheirPrefix) {
  std::vector<DicomValue> v;
  for (int i = 0; i < 9; ++i) v.push_back(DicomValue::int_list({i < 8 ? 0 : 50, 7}));
  v[3] = F({0});  // only the first component is compared
  EXPECT_EQ(scores(with_tag(v)), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 30}));
}

// After a baseline where file 8 scores 30, one file with a string list, a single float, a single
// integer or no tag at all zeroes every score. One file gives a single zero, and no files give no
// scores.
TEST(ScoreByEuclidean, NoScoresWhenAVectorIsMissing) {
  std::vector<DicomValue> v;
  for (int i = 0; i < 9; ++i) v.push_back(F({i < 8 ? 0.0 : 50.0}));
  auto hs = with_tag(v);
  EXPECT_EQ(scores(hs)[8], 30);
  for (auto bad : {DicomValue::str_list({"0", "0"}), DicomValue::floating(0.0), DicomValue::integer(0)}) {
    auto copy = hs;
    put_key(copy[0], "T", bad);
    EXPECT_EQ(scores(copy), std::vector<int>(9, 0)) << bad.display();
  }
  auto copy = hs;
  erase_key(copy[0], "T");
  EXPECT_EQ(scores(copy), std::vector<int>(9, 0));
  EXPECT_EQ(scores(with_tag({F({1})})), std::vector<int>(1, 0));
  EXPECT_TRUE(scores({}).empty());
}

// Identical vectors give only zero distances, and a NaN makes them non-finite; neither case scores
// anything.
TEST(ScoreByEuclidean, ConstantOrNonFiniteDistancesDetectNothing) {
  std::vector<DicomValue> even;
  for (int i = 0; i < 9; ++i) even.push_back(F({0}));
  EXPECT_EQ(scores(with_tag(even)), std::vector<int>(9, 0));
  even[4] = F({NAN});
  EXPECT_EQ(scores(with_tag(even)), std::vector<int>(9, 0));
}

// 512x512 occurs twice, so it is the reference. The 256 file and the file without Columns both
// differ from it.
TEST(ScoreByMatrixSize, MostFrequentPairIsReference) {
  std::vector<HeaderMap> hs = {{{"Rows", I(512)}, {"Columns", I(512)}},
                               {{"Rows", I(256)}, {"Columns", I(256)}},
                               {{"Rows", I(512)}, {"Columns", I(512)}},
                               {{"Rows", I(512)}}};
  std::vector<const HeaderMap*> ptrs;
  for (const auto& h : hs) ptrs.push_back(&h);
  auto r = score_by_matrix_size(ptrs);
  EXPECT_EQ(r.scores, (std::vector<int>{0, 30, 0, 30}));
  EXPECT_EQ(r.weight, 30);
}

// An empty number list gives an empty vector rather than no value.
TEST(ParseF64List, OnlyLists) {
  EXPECT_EQ(parse_f64_list(DicomValue::int_list({1, -2})), (std::vector<double>{1, -2}));
  EXPECT_EQ(parse_f64_list(F({0.5})), (std::vector<double>{0.5}));
  EXPECT_EQ(parse_f64_list(DicomValue::float_list({})), std::vector<double>{});
  EXPECT_FALSE(parse_f64_list(I(1)));
  EXPECT_FALSE(parse_f64_list(DicomValue::floating(1)));
  EXPECT_FALSE(parse_f64_list(DicomValue::str_list({"1"})));
}

// The tolerance is 1.2e-7 of the library value plus a tiny absolute term that keeps it above zero.
// At infinity the result must be exactly zero.
TEST(ErfcApprox, WithinStatedError) {
  for (double z = 0; z <= 6; z += 0.01) {
    double want = std::erfc(z);
    EXPECT_NEAR(erfc_approx(z), want, want * 1.2e-7 + 1e-300) << z;
  }
  EXPECT_EQ(erfc_approx(INFINITY), 0.0);
}

}  // namespace
}  // namespace morva::dcm
