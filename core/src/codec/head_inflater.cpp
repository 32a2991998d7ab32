#include "codec/head_inflater.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morva::codec {

namespace {

// Lengths 3..258 and distances 1..32768: base and extra bits per symbol (RFC 1951, 3.2.5).
constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DIST_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code lengths of the code-length alphabet.
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr int MAX_MATCH = 258;
constexpr std::size_t SLACK = MAX_MATCH + 8;  // room past `want`: a match, and its last copy's overshoot

constexpr std::array<std::uint8_t, 256> REVERSED_BYTE = [] {
  std::array<std::uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) v |= 0x80 >> b;
    r[i] = static_cast<std::uint8_t>(v);
  }
  return r;
}();

// The first `len` bits of `code` in reverse order (deflate sends Huffman codes first bit first).
unsigned reversed(unsigned code, int len) {
  const unsigned r = (unsigned(REVERSED_BYTE[code & 0xFF]) << 8) | REVERSED_BYTE[(code >> 8) & 0xFF];
  return r >> (16 - len);
}

// The fixed codes of block type 1, built once.
struct FixedCodes {
  HeadInflater::Code lit;
  HeadInflater::Code dist;
  FixedCodes() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    HeadInflater::build(lengths, lit);
    std::array<std::uint8_t, 32> dist_lengths;
    dist_lengths.fill(5);
    HeadInflater::build(dist_lengths, dist);
  }
};

}  // namespace

bool HeadInflater::build(std::span<const std::uint8_t> lengths, Code& code) {
  if (lengths.size() > code.sorted.size()) return false;
  code.count.fill(0);
  for (std::uint8_t len : lengths) {
    if (len > 15) return false;
    ++code.count[len];
  }
  code.count[0] = 0;
  // A complete set fills the code space exactly; zlib refuses over-subscribed sets and, but for one
  // case this decoder leaves to it, incomplete ones.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - code.count[len];
    if (left < 0) return false;
  }
  if (left != 0) return false;
  std::array<std::uint16_t, 16> next{};
  for (int len = 1; len < 15; ++len) next[len + 1] = static_cast<std::uint16_t>(next[len] + code.count[len]);
  for (std::size_t sym = 0; sym < lengths.size(); ++sym)
    if (lengths[sym] != 0) code.sorted[next[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
  // Canonical codes, shortest first. The table grows with the length: codes of `len` bits fill the
  // first 2^len entries (entry i: the code whose reversed bits start i), which are then copied
  // above themselves for the next length. Entries no code fills start a longer one and stay 0. A
  // code whose codes are all short gets a table of their length (the code-length code has 7 bits
  // at most, distances often 5 or 6).
  int longest = 15;
  while (longest > 1 && code.count[longest] == 0) --longest;  // a complete code has a length
  code.root = std::min(longest, Code::ROOT);
  code.mask = (1u << code.root) - 1;
  std::uint16_t* const table = code.table.data();
  table[0] = table[1] = 0;
  unsigned c = 0;
  std::size_t k = 0;
  for (int len = 1; len <= longest; ++len) {
    if (len > code.root) {
      code.end[len] = (c + code.count[len]) << (15 - len);
      code.shift[len] = static_cast<std::int32_t>(k) - static_cast<std::int32_t>(c);
      c = (c + code.count[len]) << 1;
      k += code.count[len];
      continue;
    }
    if (len > 1) std::memcpy(table + (std::size_t(1) << (len - 1)), table, sizeof(*table) << (len - 1));
    for (unsigned i = 0; i < code.count[len]; ++i, ++c, ++k)
      table[reversed(c, len)] = static_cast<std::uint16_t>(code.sorted[k] << 4 | len);
    c <<= 1;
  }
  return true;
}

bool HeadInflater::Bits::refill() {
  if (size - pos < 8) return false;
  std::uint64_t word;
  std::memcpy(&word, in + pos, 8);
  static_assert(std::endian::native == std::endian::little, "the bit buffer loads little-endian words");
  bits |= word << count;
  pos += static_cast<std::size_t>((63 - count) >> 3);
  count |= 56;
  return true;
}

// Its next 15 bits, in code order, fall below the end of its length and of no shorter one.
std::uint32_t HeadInflater::long_code(const Code& c, std::uint64_t bits) {
  const unsigned next = reversed(static_cast<unsigned>(bits & 0x7FFF), 15);
  for (int len = c.root + 1; len <= 15; ++len) {
    if (next < c.end[len]) {
      const int index = static_cast<int>(next >> (15 - len)) + c.shift[len];
      return std::uint32_t(c.sorted[static_cast<std::size_t>(index)]) << 4 | static_cast<std::uint32_t>(len);
    }
  }
  return 0xFFFFFFF0u;  // not reached: a complete code decodes every bit pattern
}

bool HeadInflater::read_dynamic_tables() {
  Bits& b = bits_;
  if (!b.refill()) return false;
  const unsigned nlen = b.take(5) + 257;
  const unsigned ndist = b.take(5) + 1;
  const unsigned ncode = b.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < ncode; ++i) {
    if (b.count < 3 && !b.refill()) return false;
    code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(b.take(3));
  }
  Code lengths_code;
  if (!build(code_lengths, lengths_code)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = nlen + ndist;
  unsigned i = 0;
  while (i < total) {
    // A code-length code takes 7 bits at most, its extra bits 7.
    if (b.count < 14 && !b.refill()) return false;
    const int sym = b.decode(lengths_code);
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + b.take(2);
    } else if (sym == 17) {
      repeat = 3 + b.take(3);
    } else if (sym == 18) {
      repeat = 11 + b.take(7);
    } else {
      return false;
    }
    if (repeat > total - i) return false;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  if (!build(std::span(lengths).first(nlen), own_lit_) ||
      !build(std::span(lengths).subspan(nlen, ndist), own_dist_))
    return false;
  lit_ = &own_lit_;
  dist_ = &own_dist_;
  return true;
}

bool HeadInflater::start_block() {
  Bits& b = bits_;
  if (final_ || !b.refill()) return false;  // the stream's end is left to zlib
  final_ = b.take(1) != 0;
  switch (b.take(2)) {
    case 1: {
      static const FixedCodes fixed;
      lit_ = &fixed.lit;
      dist_ = &fixed.dist;
      return true;
    }
    case 2:
      return read_dynamic_tables();
    default:  // stored (left to zlib) or invalid
      return false;
  }
}

bool HeadInflater::inflate_to(std::size_t want) {
  if (want > MAX_OUTPUT) declined_ = true;
  if (declined_) return false;
  if (out_.size() < want + SLACK)
    out_.resize(std::max(want + SLACK, std::min(2 * out_.size(), MAX_OUTPUT + SLACK)));
  std::uint8_t* const out = out_.data();
  // State in locals, which the output's stores cannot alias.
  std::size_t n = size_;
  Bits b = bits_;
  const Code* lit = lit_;
  const Code* dist = dist_;
  bool ok = true;
  while (n < want) {
    if (lit == nullptr) {
      bits_ = b;
      if (!start_block()) {
        ok = false;
        break;
      }
      b = bits_;
      lit = lit_;
      dist = dist_;
    }
    // One symbol takes 48 bits at most: 15 of length code, 5 extra, 15 of distance code, 13 extra.
    if (b.count < 48 && !b.refill()) {
      ok = false;
      break;
    }
    // Most symbols are literals of a short code: entries 1 to 4095.
    const std::uint16_t e = lit->table[b.bits & lit->mask];
    if (e - 1u < 4095u) {
      b.take(e & 15);
      out[n++] = static_cast<std::uint8_t>(e >> 4);
      continue;
    }
    const int sym = b.decode(*lit);
    if (sym < 256) {
      out[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 256) {
      lit = dist = nullptr;
      continue;
    }
    if (sym > 285) {
      ok = false;
      break;
    }
    const std::size_t length = LENGTH_BASE[sym - 257] + b.take(LENGTH_EXTRA[sym - 257]);
    const int dsym = b.decode(*dist);
    if (dsym >= 30) {
      ok = false;
      break;
    }
    const std::size_t distance = DIST_BASE[dsym] + b.take(DIST_EXTRA[dsym]);
    if (distance > n) {
      ok = false;
      break;
    }
    // A match may overlap its own output: 8 bytes at a time only from 8 back or more (the buffer has
    // room for the last copy's overshoot), a run of one byte as a fill, else byte by byte.
    std::uint8_t* to = out + n;
    const std::uint8_t* from = to - distance;
    if (distance >= 8) {
      for (std::size_t j = 0; j < length; j += 8) std::memcpy(to + j, from + j, 8);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      for (std::size_t j = 0; j < length; ++j) to[j] = from[j];
    }
    n += length;
  }
  bits_ = b;
  size_ = n;
  lit_ = lit;
  dist_ = dist;
  declined_ = !ok;
  return ok;
}

std::optional<HeadInflater::ResumePoint> HeadInflater::find_resume_point(std::size_t min_out) {
  if (declined_ || size_ != 0 || lit_ != nullptr) return std::nullopt;  // not a fresh decoder
  Bits& b = bits_;
  std::size_t n = 0;
  int type = 0;
  std::uint64_t tables_begin = 0;
  std::uint64_t tables_end = 0;
  for (;;) {
    if (lit_ == nullptr) {
      const std::uint64_t block_start = b.bit_position();
      if (n >= min_out) return ResumePoint{n, block_start, 0, false, 0, 0};
      if (final_ || !b.refill()) return std::nullopt;
      final_ = b.take(1) != 0;
      type = static_cast<int>(b.take(2));
      if (type == 0) {
        // Stored: LEN and its complement at the next byte, then LEN bytes, stepped over.
        const std::size_t at = static_cast<std::size_t>((b.bit_position() + 7) / 8);
        if (at + 4 > b.size) return std::nullopt;
        const unsigned len = unsigned(b.in[at]) | unsigned(b.in[at + 1]) << 8;
        const unsigned nlen = unsigned(b.in[at + 2]) | unsigned(b.in[at + 3]) << 8;
        if ((len ^ 0xFFFFu) != nlen || at + 4 + len > b.size) return std::nullopt;
        b.pos = at + 4 + len;
        b.bits = 0;
        b.count = 0;
        n += len;
        continue;
      }
      if (type == 1) {
        static const FixedCodes fixed;
        lit_ = &fixed.lit;
        dist_ = &fixed.dist;
        tables_begin = tables_end = 0;  // none; not those of an earlier dynamic block
      } else if (type == 2) {
        tables_begin = b.bit_position();
        if (!read_dynamic_tables()) return std::nullopt;
        tables_end = b.bit_position();
      } else {
        return std::nullopt;
      }
    }
    if (n >= min_out) return ResumePoint{n, b.bit_position(), type, final_, tables_begin, tables_end};
    if (b.count < 48 && !b.refill()) return std::nullopt;
    const int sym = b.decode(*lit_);
    if (sym < 256) {
      ++n;
      continue;
    }
    if (sym == 256) {
      lit_ = dist_ = nullptr;
      continue;
    }
    if (sym > 285) return std::nullopt;
    const std::size_t length = LENGTH_BASE[sym - 257] + b.take(LENGTH_EXTRA[sym - 257]);
    const int dsym = b.decode(*dist_);
    if (dsym >= 30) return std::nullopt;
    const std::size_t distance = DIST_BASE[dsym] + b.take(DIST_EXTRA[dsym]);
    if (distance > n) return std::nullopt;
    n += length;
  }
}

}  // namespace morva::codec
