#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/decoder.h"
#include "codec/meta.h"
#include "codec/transfer_syntax.h"
#include "codec_bytes.h"
#include "dcm/partial.h"
#include "dcm/reader.h"

namespace morva::dcm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codec::Tag;

constexpr const char* NOT_DICOM =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes zeros(std::size_t n) {
  return Bytes(n, 0);
}

// Single elements from the shared builder, as byte vectors to join with cat().
using Builder = codec::test::Bytes;

// An explicit VR element; `length` overrides the value's size (undefined lengths, lies).
Bytes ex(std::uint16_t g, std::uint16_t e, std::string_view vr, const Bytes& v,
         std::optional<std::uint32_t> length = std::nullopt, bool big = false) {
  Builder b(big ? codec::ByteOrder::Big : codec::ByteOrder::Little);
  return b.expl_header(g, e, vr, length.value_or(static_cast<std::uint32_t>(v.size()))).raw(v).b;
}
// An implicit VR element.
Bytes im(std::uint16_t g, std::uint16_t e, const Bytes& v,
         std::optional<std::uint32_t> length = std::nullopt) {
  return Builder().impl_header(g, e, length.value_or(static_cast<std::uint32_t>(v.size()))).raw(v).b;
}
Bytes item(std::uint32_t length) {
  return Builder().item(length).b;
}
Bytes item_end() {
  return Builder().item_end().b;
}
Bytes seq_end() {
  return Builder().seq_end().b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Preamble, "DICM" and a meta group naming `ts` (none when empty).
Bytes preamble_and_meta(std::string_view ts) {
  Bytes out(128, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  Bytes body = cat({ex(2, 1, "OB", {0, 1}), ex(2, 2, "UI", text("1.2.840.10008.5.1.4.1.1.2")),
                    ex(2, 3, "UI", text("1.2.3.4"))});
  if (!ts.empty()) {
    Bytes uid = text(ts);
    if (uid.size() & 1) uid.push_back(0);
    body = cat({body, ex(2, 0x10, "UI", uid)});
  }
  return cat({out, ex(2, 0, "UL", Builder().u32(static_cast<std::uint32_t>(body.size())).b), body});
}

const std::string EXPLICIT(codec::EXPLICIT_VR_LE_UID);
const std::string IMPLICIT(codec::IMPLICIT_VR_LE_UID);

struct ScanCase {
  std::string name;
  Bytes head;  // the bytes before the expected stop; the expected position is their size
  Bytes rest;  // from the stop on
  std::vector<Tag> extra_stops;
  std::string error;  // expected error instead of a position (exact unless `prefix`)
  bool prefix = false;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ScanCase> scan_cases() {
  const Bytes meta = preamble_and_meta(EXPLICIT);
  const Bytes sop = ex(0x0008, 0x0016, "UI", text("1.2.840.10008.5.1.4.1.1.2"));
  const Bytes name = ex(0x0010, 0x0010, "PN", text("Doe^J "));
  const Bytes pixel = ex(0x7FE0, 0x0010, "OW", zeros(16));
  std::vector<ScanCase> cases;
  cases.push_back({"part10_pixel_data", cat({meta, sop, name}), pixel, {}, ""});
  cases.push_back({"part10_without_stop", cat({meta, sop, name}), {}, {}, "Need more data"});
  cases.push_back({"caller_stop_tag", meta, cat({sop, name, pixel}), {Tag(0x0008, 0x0016)}, ""});
  cases.push_back({"float_pixel_data", cat({meta, sop}), ex(0x7FE0, 0x0008, "OF", zeros(8)), {}, ""});
  cases.push_back({"double_float_pixel_data", cat({meta, sop}), ex(0x7FE0, 0x0009, "OD", zeros(8)), {}, ""});
  cases.push_back({"default_private_stop", cat({meta, sop}), ex(0x0067, 0x1018, "UN", zeros(4)), {}, ""});
  // Inside an undefined-length sequence a stop tag does not stop the scan.
  cases.push_back({"stop_in_undefined_sequence",
                   cat({meta, ex(0x0008, 0x1140, "SQ", {}, 0xFFFFFFFF), item(0xFFFFFFFF), sop,
                        ex(0x7FE0, 0x0010, "OB", zeros(2)), item_end(), seq_end(), name}),
                   pixel,
                   {Tag(0x0008, 0x0016)},
                   ""});
  // A defined-length sequence is skipped whole, stop tags and all.
  {
    Bytes inner = cat({item(static_cast<std::uint32_t>(sop.size())), sop});
    cases.push_back({"stop_in_defined_sequence",
                     cat({meta, ex(0x0008, 0x1140, "SQ", inner), name}),
                     pixel,
                     {Tag(0x0008, 0x0016)},
                     ""});
  }
  // An item of defined length at the top level is skipped; a stray sequence delimiter does not
  // make the depth negative.
  cases.push_back({"top_level_item_and_stray_delimiter",
                   cat({meta, sop, item(static_cast<std::uint32_t>(pixel.size())), pixel, seq_end(), name}),
                   pixel,
                   {},
                   ""});
  // Encapsulated data of a non-stop element: its fragments are items, its end a delimiter.
  cases.push_back({"encapsulated_private_element",
                   cat({meta, sop, ex(0x0009, 0x1010, "OB", {}, 0xFFFFFFFF), item(4), zeros(4), item(2),
                        zeros(2), seq_end(), name}),
                   cat({ex(0x7FE0, 0x0010, "OB", {}, 0xFFFFFFFF), item(0), seq_end()}),
                   {},
                   ""});
  // A UN element of undefined length holds implicit VR items even in an explicit file.
  cases.push_back(
      {"un_sequence_with_implicit_items",
       cat({meta, sop, ex(0x0009, 0x1010, "UN", {}, 0xFFFFFFFF), item(0xFFFFFFFF),
            im(0x0008, 0x1150, text("1.2")), im(0x7FE0, 0x0010, zeros(2)), item_end(), seq_end(), name}),
       pixel,
       {},
       ""});
  // The meta group says explicit, the data set is implicit: the VR bytes tell.
  cases.push_back({"implicit_data_set_labelled_explicit",
                   cat({meta, im(0x0008, 0x0016, text("1.2")), im(0x0010, 0x0010, text("AB"))}),
                   im(0x7FE0, 0x0010, zeros(4)),
                   {},
                   ""});
  cases.push_back({"meta_group_without_syntax", cat({preamble_and_meta(""), sop}), pixel, {}, ""});
  cases.push_back({"implicit_part10",
                   cat({preamble_and_meta(IMPLICIT), im(0x0008, 0x0016, text("1.2"))}),
                   im(0x7FE0, 0x0010, zeros(4)),
                   {},
                   ""});
  cases.push_back({"big_endian_part10",
                   cat({preamble_and_meta(std::string(codec::EXPLICIT_VR_BE_UID)),
                        ex(0x0008, 0x0016, "UI", text("1.2"), std::nullopt, true),
                        ex(0x0028, 0x0010, "US", {0x02, 0x00}, std::nullopt, true)}),
                   ex(0x7FE0, 0x0010, "OW", zeros(4), std::nullopt, true),
                   {},
                   ""});
  // Bare data sets: explicit when bytes 4 and 5 are a VR. The long OB value would be a nonsense
  // length if read as implicit.
  cases.push_back(
      {"bare_explicit",
       cat({ex(0x0008, 0x0005, "CS", text("ISO_IR 100")), ex(0x0009, 0x1010, "OB", zeros(40)), sop}),
       pixel,
       {},
       ""});
  cases.push_back({"bare_implicit",
                   cat({im(0x0008, 0x0005, text("ISO_IR 100")), im(0x0008, 0x0016, text("1.2"))}),
                   im(0x7FE0, 0x0010, zeros(4)),
                   {},
                   ""});
  cases.push_back({"bare_stop_first",
                   {},
                   cat({im(0x0008, 0x0016, text("1.2")), im(0x0010, 0x0010, text("AB"))}),
                   {Tag(0x0008, 0x0016)},
                   ""});
  cases.push_back(
      {"png", {}, cat({Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, zeros(200)}), {}, NOT_DICOM});
  cases.push_back({"too_short", {}, zeros(7), {}, NOT_DICOM});
  cases.push_back({"empty", {}, {}, {}, NOT_DICOM});
  cases.push_back({"descending_tags",
                   {},
                   cat({im(0x0010, 0x0010, text("AB")), im(0x0008, 0x0016, text("12"))}),
                   {},
                   NOT_DICOM});
  cases.push_back({"unknown_syntax",
                   {},
                   cat({preamble_and_meta("1.2.3.4"), sop, pixel}),
                   {},
                   "Unsupported transfer syntax: 1.2.3.4"});
  // A compressed stream has no byte position to cut at: only the whole file holds the header.
  cases.push_back({"deflated",
                   {},
                   cat({preamble_and_meta(std::string(codec::DEFLATED_EXPLICIT_VR_LE_UID)), zeros(64)}),
                   {},
                   "Need more data"});
  // A syntax value that quotes the words of the request for more data is still an unknown syntax.
  {
    const std::string quoting = std::string("1.2.840.10008.1.2.1\0Need more data", 34);
    cases.push_back({"syntax_value_quoting_need_more_data",
                     {},
                     cat({preamble_and_meta(quoting), sop, pixel}),
                     {},
                     "Unsupported transfer syntax: " + quoting});
  }
  cases.push_back({"bad_vr_after_first_element",
                   {},
                   cat({meta, sop, Bytes{0x10, 0, 0x10, 0, 'z', 'z', 2, 0, 'A', 'B'}}),
                   {},
                   "Failed to decode header: ",
                   true});
  cases.push_back({"value_runs_past_end",
                   {},
                   cat({meta, sop, ex(0x0009, 0x1010, "OB", zeros(10), 5000)}),
                   {},
                   "Need more data"});
  cases.push_back({"header_cut_short",
                   {},
                   cat({meta, sop, Bytes(pixel.begin(), pixel.begin() + 10)}),
                   {},
                   "Need more data"});
  return cases;
}

class ScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, PositionOrMessage) {
  const ScanCase& c = GetParam();
  Bytes all = cat({c.head, c.rest});
  auto r = parse_dicom_until_stop_tags(all, StopTagSet(c.extra_stops));
  if (c.error.empty()) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.head.size());
  } else {
    ASSERT_FALSE(r.ok()) << "position " << *r;
    if (c.prefix)
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
}

// Every prefix of every case: an answer the probe would keep must be the whole buffer's answer.
TEST_P(ScanTest, PrefixAnswersKeptOnlyWhenFinal) {
  const ScanCase& c = GetParam();
  Bytes all = cat({c.head, c.rest});
  StopTagSet stops(c.extra_stops);
  auto whole = parse_dicom_until_stop_tags(all, stops);
  for (std::size_t k = 0; k <= all.size(); ++k) {
    std::span<const std::uint8_t> prefix(all.data(), k);
    auto r = parse_dicom_until_stop_tags(prefix, stops);
    if (r && detail::prefix_answer_is_final(prefix, *r)) {
      ASSERT_TRUE(whole.ok()) << "prefix " << k;
      EXPECT_EQ(*r, *whole) << "prefix " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Partial, ScanTest, testing::ValuesIn(scan_cases()),
                         [](const auto& info) { return info.param.name; });

// Buffers where a prefix finds a stop tag that the whole buffer does not: the finality test must
// refuse those prefixes, and the cases prove that it has something to refuse.
TEST(PrefixFinality, TruncatedMetaGroupsAreNotFinal) {
  struct Hostile {
    const char* name;
    Bytes data;
    std::vector<Tag> stops;
  };
  std::vector<Hostile> cases;
  {
    // The meta group names implicit VR; a long-VR meta element cut within its 12-byte header reads
    // as an implicit header of a (caller's) stop tag.
    Bytes d = cat({preamble_and_meta(IMPLICIT), ex(2, 0x0102, "OB", zeros(64))});
    d = cat({d, im(0x0008, 0x0016, text("1.2")), im(0x7FE0, 0x0010, zeros(4))});
    cases.push_back({"long_header_cut", d, {Tag(0x0002, 0x0102)}});
  }
  {
    // A meta element of undefined length whose fragment runs past the cut: the meta reader resumes
    // inside the fragment, where the bytes look like a stop tag.
    Bytes fragment = cat({im(0x0008, 0x0016, text("1.2")), zeros(40)});
    Bytes d = cat({preamble_and_meta(IMPLICIT), ex(2, 0x0102, "OB", {}, 0xFFFFFFFF),
                   item(static_cast<std::uint32_t>(fragment.size())), fragment, seq_end(),
                   im(0x0010, 0x0010, text("AB")), im(0x7FE0, 0x0010, zeros(4))});
    cases.push_back({"undefined_meta_element", d, {Tag(0x0008, 0x0016)}});
  }
  for (const auto& h : cases) {
    SCOPED_TRACE(h.name);
    StopTagSet stops(h.stops);
    auto whole = parse_dicom_until_stop_tags(h.data, stops);
    ASSERT_TRUE(whole.ok()) << whole.error();
    bool some_prefix_differs = false;
    for (std::size_t k = 0; k <= h.data.size(); ++k) {
      std::span<const std::uint8_t> prefix(h.data.data(), k);
      auto r = parse_dicom_until_stop_tags(prefix, stops);
      if (!r || *r == *whole) continue;
      some_prefix_differs = true;
      EXPECT_FALSE(detail::prefix_answer_is_final(prefix, *r)) << "prefix " << k << " answer " << *r;
    }
    EXPECT_TRUE(some_prefix_differs);
  }
}

// A file of `size` bytes, zeros except for the given segments, that records each attempt (the
// bytes read after each rewind).
class VirtualFile final : public ReadSource {
 public:
  VirtualFile(std::uint64_t size, std::vector<std::pair<std::uint64_t, Bytes>> segments)
      : size_(size), segments_(std::move(segments)) {}

  Result<std::uint64_t> size() override {
    if (fail_size) return Error{"size failed"};
    return size_;
  }
  Status rewind() override {
    if (fail_rewind) return Error{"rewind failed"};
    pos_ = 0;
    attempts.push_back(0);
    return {};
  }
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (fail_read) return Error{"read failed"};
    std::uint64_t k = std::min<std::uint64_t>(n, size_ - pos_);
    std::memset(dst, 0, k);
    for (const auto& [at, bytes] : segments_) {
      std::uint64_t lo = std::max(at, pos_), hi = std::min(at + bytes.size(), pos_ + k);
      if (lo < hi) std::memcpy(dst + (lo - pos_), bytes.data() + (lo - at), hi - lo);
    }
    pos_ += k;
    attempts.back() += k;
    return static_cast<std::size_t>(k);
  }

  std::vector<std::uint64_t> attempts;
  bool fail_size = false, fail_rewind = false, fail_read = false;

 private:
  std::uint64_t size_;
  std::vector<std::pair<std::uint64_t, Bytes>> segments_;
  std::uint64_t pos_ = 0;
};

// A Part 10 file of `size` bytes whose pixel data element starts at `pixel_at` (none when 0): the
// meta group, one element, then a private OB element that fills the gap.
VirtualFile file_with_pixel_data_at(std::uint64_t size, std::uint64_t pixel_at) {
  Bytes head =
      cat({preamble_and_meta(EXPLICIT), ex(0x0008, 0x0016, "UI", text("1.2.840.10008.5.1.4.1.1.2"))});
  std::uint64_t fill_end = pixel_at ? pixel_at : size;
  head = cat({head, ex(0x0009, 0x1010, "OB", {}, static_cast<std::uint32_t>(fill_end - head.size() - 12))});
  std::vector<std::pair<std::uint64_t, Bytes>> segs = {{0, head}};
  if (pixel_at)
    segs.emplace_back(pixel_at,
                      ex(0x7FE0, 0x0010, "OB", {}, static_cast<std::uint32_t>(size - pixel_at - 12)));
  return VirtualFile(size, std::move(segs));
}

const std::string LIMIT_50M =
    "Could not find stop tags within max_size limit of 50000000 bytes. Consider increasing max_size or "
    "checking if "
    "this is a valid DICOM file.";

struct ScheduleCase {
  std::string name;
  std::uint64_t size;
  std::uint64_t pixel_at;  // 0: no stop tag
  std::optional<std::uint64_t> max_size;
  std::vector<std::uint64_t> attempts;
  std::optional<std::uint64_t> result_size;  // nullopt: the error below
  std::string error;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
  *os << c.name;
}

class ScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, AttemptsAndResult) {
  const ScheduleCase& c = GetParam();
  VirtualFile f = file_with_pixel_data_at(c.size, c.pixel_at);
  auto r = read_until_pixels(f, {}, c.max_size);
  EXPECT_EQ(f.attempts, c.attempts);
  if (c.result_size) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->size(), *c.result_size);
    EXPECT_EQ(std::memcmp(r->data() + 128, "DICM", 4), 0);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

const std::uint64_t P0 = PROBE_SIZES[0], P1 = PROBE_SIZES[1], P2 = PROBE_SIZES[2];

INSTANTIATE_TEST_SUITE_P(
    Partial, ScheduleTest,
    testing::Values(
        // A header of a few kilobytes costs one small read, however large the file.
        ScheduleCase{"small_header_large_file", 50'000'000, 4000, std::nullopt, {P0}, 4000, ""},
        ScheduleCase{"header_past_first_probe", 50'000'000, 200'000, std::nullopt, {P0, P1, P2}, 200'000, ""},
        ScheduleCase{"header_past_probes",
                     50'000'000,
                     2'000'000,
                     std::nullopt,
                     {P0, P1, P2, 5'000'000},
                     2'000'000,
                     ""},
        // The schedule itself: 5,000,000 bytes ask for more, 10,000,000 find the pixel data.
        ScheduleCase{"pixel_data_at_7mb_of_30mb",
                     30'000'000,
                     7'000'000,
                     std::nullopt,
                     {P0, P1, P2, 5'000'000, 10'000'000},
                     7'000'000,
                     ""},
        ScheduleCase{
            "no_stop_small_file_whole", 3'000'000, 0, std::nullopt, {P0, P1, P2, 3'000'000}, 3'000'000, ""},
        ScheduleCase{"no_stop_tiny_file_whole", 5000, 0, std::nullopt, {5000}, 5000, ""},
        ScheduleCase{"no_stop_beyond_limit",
                     60'000'000,
                     0,
                     std::nullopt,
                     {P0, P1, P2, 5'000'000, 10'000'000, 20'000'000, 40'000'000, 50'000'000},
                     std::nullopt,
                     LIMIT_50M},
        // Reaching the limit fails even when the limit is the whole file.
        ScheduleCase{"no_stop_file_of_limit_size",
                     50'000'000,
                     0,
                     std::nullopt,
                     {P0, P1, P2, 5'000'000, 10'000'000, 20'000'000, 40'000'000, 50'000'000},
                     std::nullopt,
                     LIMIT_50M},
        ScheduleCase{
            "caller_limit",
            5000,
            2000,
            1000,
            {1000},
            std::nullopt,
            "Could not find stop tags within max_size limit of 1000 bytes. Consider increasing max_size or "
            "checking if this is a valid DICOM file."},
        ScheduleCase{
            "caller_limit_above_probe",
            1'000'000,
            0,
            100'000,
            {P0, P1, 100'000},
            std::nullopt,
            "Could not find stop tags within max_size limit of 100000 bytes. Consider increasing max_size "
            "or checking if this is a valid DICOM file."},
        ScheduleCase{
            "limit_grows_to_cap", 3'000'000, 2'500'000, 2'600'000, {P0, P1, P2, 2'600'000}, 2'500'000, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ReadUntilPixels, EmptyFileIsNotDicom) {
  VirtualFile f(0, {});
  auto r = read_until_pixels(f, {}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), NOT_DICOM);
  EXPECT_EQ(f.attempts, (std::vector<std::uint64_t>{0}));
}

// A deflated file is answered by one read of the whole file (or of the limit), not by the growing
// schedule; an error that only quotes "Need more data" is returned, not taken as a request.
TEST(ReadUntilPixels, DeflatedFileWholeOrLimitInOneRead) {
  const Bytes meta = preamble_and_meta(std::string(codec::DEFLATED_EXPLICIT_VR_LE_UID));
  struct Case {
    std::uint64_t size;
    std::optional<std::uint64_t> max_size;
    std::vector<std::uint64_t> attempts;
    bool whole;
  };
  const std::uint64_t P0 = PROBE_SIZES[0];
  for (const Case& c :
       {Case{30'000'000, std::nullopt, {P0, 30'000'000}, true}, Case{5000, std::nullopt, {5000}, true},
        Case{60'000'000, std::nullopt, {P0, 50'000'000}, false},
        Case{3'000'000, 2'000'000, {P0, 2'000'000}, false}}) {
    VirtualFile f(c.size, {{0, meta}});
    auto r = read_until_pixels(f, {}, c.max_size);
    EXPECT_EQ(f.attempts, c.attempts) << c.size;
    if (c.whole) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->size(), c.size);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind("Could not find stop tags within max_size limit of ", 0), 0u) << r.error();
    }
  }
  const std::string quoting = std::string("1.2.840.10008.1.2.1\0Need more data", 34);
  VirtualFile q(4000, {{0, preamble_and_meta(quoting)}});
  auto r = read_until_pixels(q, {}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unsupported transfer syntax: " + quoting);
}

TEST(ReadUntilPixels, CallerStopTags) {
  VirtualFile f = file_with_pixel_data_at(10'000, 5000);
  auto r = read_until_pixels(f, std::vector<Tag>{Tag(0x0009, 0x1010)}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  Bytes before =
      cat({preamble_and_meta(EXPLICIT), ex(0x0008, 0x0016, "UI", text("1.2.840.10008.5.1.4.1.1.2"))});
  EXPECT_EQ(*r, before);
}

TEST(ReadUntilPixels, SourceFailures) {
  struct Case {
    const char* name;
    bool VirtualFile::*flag;
    const char* message;
  };
  // The size is asked only when the first probe does not settle the answer: a header past it.
  for (const Case& c : {Case{"size", &VirtualFile::fail_size, "Failed to get file metadata: size failed"},
                        Case{"rewind", &VirtualFile::fail_rewind, "Failed to seek to start: rewind failed"},
                        Case{"read", &VirtualFile::fail_read, "Failed to read file: read failed"}}) {
    VirtualFile f = file_with_pixel_data_at(100'000, 50'000);
    f.*c.flag = true;
    auto r = read_until_pixels(f, {}, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message);
  }
}

// A probe that settles the answer, or that reads the whole of a small file, needs no size.
TEST(ReadUntilPixels, SizeAskedOnlyWhenNeeded) {
  for (auto [size, pixel_at] : {std::pair<std::uint64_t, std::uint64_t>{10'000, 5000}, {50'000'000, 4000}}) {
    VirtualFile f = file_with_pixel_data_at(size, pixel_at);
    f.fail_size = true;
    auto r = read_until_pixels(f, {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << size << ": " << r.error();
    EXPECT_EQ(r->size(), pixel_at);
  }
}

TEST(ReadUntilPixels, RealFileThroughDescriptorAndStream) {
  Bytes head = cat({preamble_and_meta(EXPLICIT), ex(0x0008, 0x0016, "UI", text("1.2"))});
  Bytes all = cat({head, ex(0x7FE0, 0x0010, "OW", zeros(100))});
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), f), all.size());
  std::fflush(f);
  auto r = read_until_pixels(f, {}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, head);
  const off_t offset = ::lseek(::fileno(f), 0, SEEK_CUR);
  auto again = read_until_pixels(::fileno(f), {}, std::nullopt);  // from the start again
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, head);
  EXPECT_EQ(::lseek(::fileno(f), 0, SEEK_CUR), offset);  // read at offsets, not moved
  std::fclose(f);
  auto bad = read_until_pixels(-1, {}, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to get file metadata: Bad file descriptor (os error 9)");
  // A pipe has a size (0) but cannot seek: that is its error, as if the seek came first.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto pipe = read_until_pixels(fds[0], {}, std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), "Failed to seek to start: Illegal seek (os error 29)");
}

// The scan of an explicit VR little endian data set as the decoder reads it, header by header
// (the scan reads top-level headers of defined length without it): the position of the first
// top-level stop tag, NEED_MORE_DATA or the header's error. nullopt for other inputs.
std::optional<std::string> decoder_scan(std::span<const std::uint8_t> buf, const StopTagSet& stops) {
  if (buf.size() < 132 || std::memcmp(buf.data() + 128, "DICM", 4) != 0) return std::nullopt;
  Cursor cursor{buf, 0};
  auto meta = parse_file_meta_and_get_ts_with_position(cursor);
  if (!meta || codec::find_transfer_syntax(meta->transfer_syntax) != &codec::explicit_vr_little_endian())
    return std::nullopt;
  const std::size_t start = meta->position;
  if (start + 8 <= buf.size() && !codec::vr_from_bytes(buf[start + 4], buf[start + 5])) return std::nullopt;
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  codec::ElementDecoder outer(buf, start, codec::explicit_vr_little_endian());
  codec::ElementDecoder inner(buf, start, codec::implicit_vr_little_endian());
  std::size_t implicit_from = NONE, depth = 0, pos = start;
  for (;;) {
    codec::ElementDecoder& d = implicit_from == NONE ? outer : inner;
    d.set_position(pos);
    auto h = d.decode_header();
    if (!h) {
      const std::string& e = h.error();
      if (e.find("EOF") != std::string::npos || d.position() >= buf.size())
        return std::string(NEED_MORE_DATA);
      return "Failed to decode header: " + e;
    }
    if (h->tag.group == 0xFFFE) {
      if (h->tag == codec::SEQUENCE_DELIMITATION_TAG) {
        if (depth > 0) --depth;
        if (depth < implicit_from) implicit_from = NONE;
      } else if (h->tag == codec::ITEM_TAG && !h->undefined_length()) {
        d.skip_bytes(h->length);
      }
      pos = d.position();
      continue;
    }
    if (depth == 0 && stops.contains(h->tag)) return std::to_string(pos);
    if (h->undefined_length()) {
      ++depth;
      if (implicit_from == NONE && h->vr == codec::VR::UN) implicit_from = depth;
    } else {
      d.skip_bytes(h->length);
    }
    pos = d.position();
  }
}

// Every cut of the fuzz corpora and of the reader's samples, with the default stop tags and with
// a stop tag early in most files: the scan answers as the decoder's reading does.
TEST(PartialScan, AnswersAsTheDecoderReads) {
  std::vector<std::vector<std::uint8_t>> files;
  for (const char* dir : {"/fuzz/corpus/fuzz_partial", "/fuzz/corpus/fuzz_reader",
                          "/fuzz/corpus/fuzz_deid_bytes", "/core/tests/data"})
    for (const auto& f : std::filesystem::directory_iterator(std::string(MORVA_SOURCE_DIR) + dir)) {
      std::ifstream in(f.path(), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  const StopTagSet defaults(std::vector<Tag>{});
  const StopTagSet early(std::vector<Tag>{Tag(0x0008, 0x0060)});
  std::size_t compared = 0;
  for (const auto& file : files) {
    for (std::size_t n = 132; n <= file.size(); n += 1 + file.size() / 2048) {
      const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      for (const StopTagSet* stops : {&defaults, &early}) {
        auto want = decoder_scan(cut, *stops);
        if (!want) continue;
        ++compared;
        auto got = parse_dicom_until_stop_tags(cut, *stops);
        EXPECT_EQ(got ? std::to_string(*got) : got.error(), *want) << "cut at " << n << " of " << file.size();
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST(StopTagSet, AlwaysHoldsTheDefaults) {
  StopTagSet none;
  EXPECT_FALSE(none.contains(Tag(0x7FE0, 0x0010)));
  StopTagSet s(std::vector<Tag>{Tag(0x0008, 0x0016), Tag(0x7FE0, 0x0010)});
  EXPECT_EQ(s.size(), 5u);
  for (Tag t : STOP_TAGS) EXPECT_TRUE(s.contains(t));
  EXPECT_TRUE(s.contains(Tag(0x0008, 0x0016)));
  EXPECT_FALSE(s.contains(Tag(0x0008, 0x0018)));
}

}  // namespace
}  // namespace morva::dcm
