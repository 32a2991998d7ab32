// The head inflater against zlib: on streams zlib writes (every strategy, several kinds of data) it
// gives zlib's bytes; on damaged streams, whatever it gives is what zlib gives before failing, and
// it declines where it cannot be sure. inflate_raw with a stop test answers alike from either.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "codec/head_inflater.h"
#include "codec/part10.h"

namespace morva::codec {
namespace {

using Data = std::vector<std::uint8_t>;

// Raw deflate of `in` by zlib with the given level and strategy.
Data zlib_deflate(const Data& in, int level, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  Data out(deflateBound(&zs, static_cast<uLong>(in.size())) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What zlib inflates from `in` before it ends, fails or runs out of input.
struct ZlibResult {
  Data bytes;
  int rc = Z_OK;
};
ZlibResult zlib_inflate(const Data& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  ZlibResult r;
  r.bytes.resize(1u << 20);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = r.bytes.data();
  zs.avail_out = static_cast<uInt>(r.bytes.size());
  r.rc = inflate(&zs, Z_FINISH);
  r.bytes.resize(zs.total_out);
  inflateEnd(&zs);
  return r;
}

// A DICOM-like header (tags, VRs, texts) followed by pixel-like data, as deflated files hold.
Data sample(std::size_t header_size, std::size_t pixels, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Data d;
  const std::string words[] = {"ORIGINAL", "PRIMARY",
                               "AXIAL",    "CT",
                               "20240131", "1.2.840.10008.5.1.4.1.1.2",
                               "Doe^John", "HEAD",
                               "MR",       "-125.5\\-130.25\\2.5",
                               "0.5\\0.5"};
  while (d.size() < header_size) {
    const std::uint16_t group = static_cast<std::uint16_t>(8 + 2 * (rng() % 20));
    const std::uint16_t element = static_cast<std::uint16_t>(rng() % 0x2000);
    const std::string& w = words[rng() % std::size(words)];
    d.insert(d.end(), {std::uint8_t(group), std::uint8_t(group >> 8), std::uint8_t(element),
                       std::uint8_t(element >> 8), 'L', 'O', std::uint8_t(w.size()), 0});
    d.insert(d.end(), w.begin(), w.end());
  }
  for (std::size_t i = 0; i < pixels; ++i)
    d.push_back(static_cast<std::uint8_t>(i % 512 < 300 ? 0 : (rng() % 7) * 9 + (i / 1024)));
  return d;
}

// Every answer of the head inflater is a prefix of zlib's bytes that zlib gives before any failure.
// Returns how many bytes it gave in all.
std::size_t check_prefix_of_zlib(const Data& stream) {
  const ZlibResult z = zlib_inflate(stream);
  HeadInflater head(stream);
  std::size_t given = 0;
  for (std::size_t want = 1; head.inflate_to(want); want = std::min(want * 3 + 7, HeadInflater::MAX_OUTPUT)) {
    const auto out = head.output();
    EXPECT_GE(out.size(), want);
    EXPECT_LE(out.size(), z.bytes.size()) << "more than zlib inflated before it stopped (rc " << z.rc << ")";
    const std::size_t n = std::min(out.size(), z.bytes.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), z.bytes.begin()));
    given = out.size();
    if (want == HeadInflater::MAX_OUTPUT) break;
  }
  EXPECT_FALSE(head.inflate_to(HeadInflater::MAX_OUTPUT + 1)) << "nothing past its cap";
  return given;
}

struct Strategy {
  const char* name;
  int level;
  int strategy;
};

TEST(HeadInflater, GivesZlibsBytesForEveryStrategy) {
  const Strategy strategies[] = {{"default", 6, Z_DEFAULT_STRATEGY}, {"best", 9, Z_DEFAULT_STRATEGY},
                                 {"fast", 1, Z_DEFAULT_STRATEGY},    {"fixed", 6, Z_FIXED},
                                 {"huffman", 6, Z_HUFFMAN_ONLY},     {"rle", 6, Z_RLE},
                                 {"filtered", 6, Z_FILTERED}};
  for (const auto& s : strategies) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      const Data data = sample(200 * seed * seed, 40000 * seed, seed);
      const Data stream = zlib_deflate(data, s.level, s.strategy);
      SCOPED_TRACE(std::string(s.name) + " seed " + std::to_string(seed));
      const std::size_t given = check_prefix_of_zlib(stream);
      // Huffman blocks are its work: it reaches its cap, or the stream's last bytes.
      EXPECT_GE(given, std::min<std::size_t>(HeadInflater::MAX_OUTPUT, data.size() / 2));
    }
  }
}

TEST(HeadInflater, DeclinesWhatItLeavesToZlib) {
  const Data data = sample(600, 3000, 7);
  // Stored blocks.
  const Data stored_stream = zlib_deflate(data, 0, Z_DEFAULT_STRATEGY);
  HeadInflater stored(stored_stream);
  EXPECT_FALSE(stored.inflate_to(100));
  // The stream's end: it never answers past it, and never reads the last 8 bytes.
  const Data whole = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
  HeadInflater to_end(whole);
  EXPECT_FALSE(to_end.inflate_to(data.size() + 1));
  EXPECT_LT(to_end.output().size(), data.size() + 1);
  // Too little input to start.
  const Data tiny(whole.begin(), whole.begin() + 7);
  HeadInflater short_input(tiny);
  EXPECT_FALSE(short_input.inflate_to(1));
  EXPECT_TRUE(short_input.output().empty());
  // Block type 3.
  const Data reserved = {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  HeadInflater invalid(reserved);
  EXPECT_FALSE(invalid.inflate_to(1));
}

TEST(HeadInflater, DamagedStreamsGiveOnlyWhatZlibGives) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const Data data = sample(100 + rng() % 3000, rng() % 20000, static_cast<std::uint32_t>(round));
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    Data stream = zlib_deflate(data, 1 + static_cast<int>(rng() % 9), strategies[rng() % 4]);
    // Flip bits, cut, or splice garbage, mostly near the start where the block header lies.
    const int damage = static_cast<int>(rng() % 3);
    const std::size_t at =
        rng() % 2 ? rng() % std::min<std::size_t>(stream.size(), 64) : rng() % stream.size();
    if (damage == 0) {
      stream[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    } else if (damage == 1) {
      stream.resize(at);
    } else {
      for (std::size_t i = at; i < std::min(stream.size(), at + 1 + rng() % 16); ++i)
        stream[i] = static_cast<std::uint8_t>(rng());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    check_prefix_of_zlib(stream);
    if (HasFailure()) break;
  }
}

// Deflate streams written bit by bit, for what zlib's compressor never writes.
class BitWriter {
 public:
  // `n` bits of `v`, lowest first (block headers, extra bits).
  BitWriter& bits(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) put((v >> i) & 1);
    return *this;
  }
  // A Huffman code of `len` bits, first bit first.
  BitWriter& code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1);
    return *this;
  }
  Data done() {
    Data out = bytes_;
    if (used_) out.push_back(cur_);
    out.resize(out.size() + 16, 0);  // the decoder leaves the last 8 bytes to zlib
    return out;
  }

 private:
  void put(std::uint32_t b) {
    cur_ = static_cast<std::uint8_t>(cur_ | (b << used_));
    if (++used_ == 8) {
      bytes_.push_back(cur_);
      cur_ = 0;
      used_ = 0;
    }
  }
  Data bytes_;
  std::uint8_t cur_ = 0;
  int used_ = 0;
};

// A dynamic block. Its code-length code gives symbols 0..12 four bits (codes 0..12) and 13..18
// five (codes 26..31); `lengths` are written as symbols of that code, each with its extra bits.
struct LengthSymbol {
  int sym;
  std::uint32_t extra = 0;
};
BitWriter& dynamic_header(BitWriter& w, int hlit, int hdist, const std::vector<LengthSymbol>& lengths) {
  w.bits(1, 1)
      .bits(2, 2)
      .bits(static_cast<std::uint32_t>(hlit - 257), 5)
      .bits(static_cast<std::uint32_t>(hdist - 1), 5);
  w.bits(19 - 4, 4);
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : order) w.bits(sym <= 12 ? 4 : 5, 3);
  for (const auto& l : lengths) {
    if (l.sym <= 12)
      w.code(static_cast<std::uint32_t>(l.sym), 4);
    else
      w.code(static_cast<std::uint32_t>(26 + l.sym - 13), 5);
    if (l.sym == 16) w.bits(l.extra, 2);
    if (l.sym == 17) w.bits(l.extra, 3);
    if (l.sym == 18) w.bits(l.extra, 7);
  }
  return w;
}

// The literal/length code of the hand-made blocks: 'A' (65), 256, 257 and 258, two bits each
// (codes 0..3 in symbol order); the distance code: symbols 0..3, two bits each.
std::vector<LengthSymbol> lengths_crossing_into_distances() {
  return {{18, 65 - 11}, {2},        {18, 138 - 11}, {18, 52 - 11},  // 0..64 none, 'A', 66..255 none
          {2},           {16, 6 - 3}};  // 256; then 257, 258 and the four distances repeat it, across the
                                        // boundary
}

struct HandMade {
  const char* name;
  Data stream;
  const char* output;  // what inflates (nullptr: zlib fails before any output)
  bool head_answers;   // whether the head inflater answers rather than declines
};

std::vector<HandMade> hand_made_streams() {
  std::vector<HandMade> cases;
  {  // "A", then a match of 3 at distance 1, one of 4, and the end: 8 A's.
    BitWriter w;
    dynamic_header(w, 259, 4, lengths_crossing_into_distances());
    w.code(0, 2).code(2, 2).code(0, 2).code(3, 2).code(0, 2).code(1, 2);
    cases.push_back({"repeat crossing into the distance lengths", w.done(), "AAAAAAAA", true});
  }
  {
    BitWriter w;
    dynamic_header(w, 287, 4, lengths_crossing_into_distances());
    cases.push_back({"more than 286 length codes", w.done(), nullptr, false});
  }
  {
    BitWriter w;
    dynamic_header(w, 259, 4, {{16, 0}});
    cases.push_back({"a repeat before any length", w.done(), nullptr, false});
  }
  {
    BitWriter w;
    dynamic_header(w, 259, 4, {{18, 127}, {18, 127}, {18, 127}});
    cases.push_back({"a repeat past the last length", w.done(), nullptr, false});
  }
  {  // 'A' and 257 only: a block that cannot end.
    BitWriter w;
    dynamic_header(w, 258, 1, {{18, 65 - 11}, {1}, {18, 138 - 11}, {18, 53 - 11}, {1}, {1}});
    w.code(0, 1);
    cases.push_back({"no end-of-block code", w.done(), nullptr, false});
  }
  {  // zlib takes a distance code of one symbol; the head inflater leaves it to zlib.
    BitWriter w;
    dynamic_header(w, 258, 1, {{18, 65 - 11}, {2}, {18, 138 - 11}, {18, 52 - 11}, {1}, {2}, {1}});
    // 256 has code 0 (one bit), 'A' 2 and 257 3 (two bits); the distance, code 0 of one bit.
    w.code(2, 2).code(3, 2).code(0, 1).code(2, 2).code(0, 1);  // 'A', 257 at distance 1, 'A', end
    cases.push_back({"one distance code", w.done(), "AAAAA", false});
  }
  // Fixed blocks: 'A' (code 0x71 of 8 bits), then a symbol no block may hold.
  {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).code(0x30 + 65, 8).code(0xC0 + 286 - 280, 8);
    cases.push_back({"fixed literal/length code 286", w.done(), "A", true});
  }
  {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).code(0x30 + 65, 8).code(1, 7).code(30, 5);  // 257, distance code 30
    cases.push_back({"fixed distance code 30", w.done(), "A", true});
  }
  return cases;
}

TEST(HeadInflater, HandMadeStreamsAgreeWithZlib) {
  for (const auto& c : hand_made_streams()) {
    SCOPED_TRACE(c.name);
    const ZlibResult z = zlib_inflate(c.stream);
    EXPECT_EQ(std::string(z.bytes.begin(), z.bytes.end()), c.output ? c.output : "");
    check_prefix_of_zlib(c.stream);
    HeadInflater head(c.stream);
    const bool answered = head.inflate_to(1);
    EXPECT_EQ(answered, c.head_answers);
    if (answered) {
      EXPECT_EQ(head.output()[0], 'A');
    }
  }
}

TEST(HeadInflater, BuildsOnlyCompleteCodes) {
  HeadInflater::Code code;
  const Data complete = {1, 2, 3, 3};
  EXPECT_TRUE(HeadInflater::build(complete, code));
  const Data over_subscribed = {1, 1, 1};
  EXPECT_FALSE(HeadInflater::build(over_subscribed, code));
  const Data incomplete = {1, 2};
  EXPECT_FALSE(HeadInflater::build(incomplete, code));
  const Data single = {1};  // zlib's one accepted incomplete code is left to it
  EXPECT_FALSE(HeadInflater::build(single, code));
  const Data none = {0, 0, 0};
  EXPECT_FALSE(HeadInflater::build(none, code));
  const Data too_long = {1, 16, 16};
  EXPECT_FALSE(HeadInflater::build(too_long, code));
  // Codes longer than the table: 15 bits deep.
  Data deep(16, 0);
  for (int i = 0; i < 15; ++i) deep[i] = static_cast<std::uint8_t>(i + 1);
  deep[15] = 15;
  EXPECT_TRUE(HeadInflater::build(deep, code));
}

// inflate_raw with a stop test cuts where the test says from either decoder, and what lies after
// the cut (damage included) does not matter.
TEST(HeadInflater, InflateRawStopsAlikeFromEitherDecoder) {
  const Data data = sample(1500, 30000, 3);
  const std::size_t stop_at = 1200;
  auto stop = [&](std::span<const std::uint8_t> out) -> std::optional<std::size_t> {
    if (out.size() >= stop_at) return stop_at;
    return std::nullopt;
  };
  for (int level : {0, 6}) {  // stored blocks: zlib; Huffman blocks: the head inflater
    Data stream = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
    for (bool damaged : {false, true}) {
      Data s = stream;
      if (damaged) {
        // Garbage from about two thirds in: far past the cut in output.
        for (std::size_t i = s.size() * 2 / 3; i < s.size(); ++i) s[i] = 0xFF;
      }
      SCOPED_TRACE("level " + std::to_string(level) + (damaged ? " damaged" : ""));
      auto r = inflate_raw(s, MAX_INFLATED_SIZE, stop);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->end, Inflated::End::Stopped);
      EXPECT_EQ(r->bytes, Data(data.begin(), data.begin() + stop_at));
    }
  }
  // The head inflater declines a stored block; zlib then fails after the cut, within the output it
  // inflates in one go: the cut still holds.
  {
    Data s = {0x00, 0xDC, 0x05, 0x23, 0xFA};  // a stored block of 1500 bytes, not the last
    s.insert(s.end(), data.begin(), data.begin() + 1500);
    s.push_back(0x07);  // the last block, of type 3
    s.resize(s.size() + 16, 0);
    ASSERT_EQ(zlib_inflate(s).rc, Z_DATA_ERROR);
    auto r = inflate_raw(s, MAX_INFLATED_SIZE, stop);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->end, Inflated::End::Stopped);
    EXPECT_EQ(r->bytes, Data(data.begin(), data.begin() + stop_at));
  }
  // A stop whose header would lie past the cap is not seen by either: the stream is too big.
  auto late_stop = [](std::span<const std::uint8_t> out) -> std::optional<std::size_t> {
    if (out.size() >= 1007) return 995;
    return std::nullopt;
  };
  for (int level : {0, 6}) {
    auto r = inflate_raw(zlib_deflate(data, level, Z_DEFAULT_STRATEGY), 1000, late_stop);
    ASSERT_FALSE(r.ok()) << "level " << level;
    EXPECT_NE(r.error().find("inflates beyond 1000 bytes"), std::string::npos) << r.error();
  }
  // Damage before the cut: zlib's error, from either.
  for (int level : {0, 6}) {
    Data s = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
    for (std::size_t i = 1; i < 41; ++i) s[i] = 0xFF;  // the stored block's lengths, the Huffman tables
    auto r = inflate_raw(s, MAX_INFLATED_SIZE, stop);
    const ZlibResult z = zlib_inflate(s);
    ASSERT_EQ(z.rc, Z_DATA_ERROR);
    if (z.bytes.size() < stop_at) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find("inflate failed"), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->bytes, Data(z.bytes.begin(), z.bytes.begin() + stop_at));
    }
  }
}

}  // namespace
}  // namespace morva::codec
