// The start of a raw deflate stream, inflated with little set-up.
//
// A header read needs the first few hundred bytes of a deflated data set that may inflate to
// megabytes. zlib's set-up for a block (decoding tables built for long runs) then costs more than
// the inflating: two thirds of such a read. This decoder builds small tables (one lookup for codes
// of up to 9 bits; the longer ones, rare by construction, by comparing the next 15 bits with where
// each length's codes end) and stops where asked:
//
//   HeadInflater head(deflated);
//   while (head.inflate_to(want)) { ...look at head.output()...; want *= 2; }
//   // false: declined; inflate the stream with zlib from its start
//
// It answers only where it is sure: Huffman blocks whose code sets are complete, distances within
// the output, input to spare. Anything else declines: a stored block, the stream's end, an
// incomplete or over-subscribed code set, a symbol no block may hold, the input's last 8 bytes,
// output past MAX_OUTPUT. So where it answers, zlib gives the same bytes without error, and where
// zlib would fail it has declined first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morva::codec {

class HeadInflater {
 public:
  static constexpr std::size_t MAX_OUTPUT = 64 * 1024;

  // Reads `in` where it lies: it must outlive the decoder.
  explicit HeadInflater(std::span<const std::uint8_t> in) : bits_{in.data(), in.size()} {}
  // Not copyable: the tables in use may point into this object.
  HeadInflater(const HeadInflater&) = delete;
  HeadInflater& operator=(const HeadInflater&) = delete;

  // Inflates until the output holds `want` bytes or more (a match may take it up to 257 past).
  // False when the decoder declines (a `want` past MAX_OUTPUT included); it then stays declined.
  bool inflate_to(std::size_t want);
  // What inflated so far: valid until the next inflate_to.
  std::span<const std::uint8_t> output() const { return {out_.data(), size_}; }

  // Where a stream can be taken up again mid-way by a decoder that already holds the 32 KiB of
  // output before that place: the bits from `bit` on decode as the rest of the stream. Inside a
  // Huffman block, the new decoder must first be given a block header of `block_type` and `final`
  // with the block's code tables (the bits from `tables_begin` to `tables_end`; none for fixed
  // codes); at a block's start (`block_type` 0) the block's own header is among the bits.
  struct ResumePoint {
    std::size_t out = 0;    // output bytes before the place
    std::uint64_t bit = 0;  // the place in the stream (bit i is bit i % 8 of byte i / 8)
    int block_type = 0;     // 0: a block's start; 1 fixed codes; 2 dynamic codes
    bool final = false;
    std::uint64_t tables_begin = 0;
    std::uint64_t tables_end = 0;
  };
  // On a fresh decoder: the first place at output `min_out` or past it, found by decoding symbols
  // without writing them; nullopt where the decoder declines before it (see above; a stored
  // block is stepped over whole) or where the stream ends first.
  std::optional<ResumePoint> find_resume_point(std::size_t min_out);

  // A decoding table of ROOT bits and what decodes codes longer than that (public for the tests).
  // build() sets every part a decode reads; the arrays are left unset until then, as clearing them
  // would cost a header read more than using them.
  struct Code {
    static constexpr int ROOT = 9;
    int root = ROOT;  // the table's bits: ROOT, or the longest code if shorter
    std::uint32_t mask = (1u << ROOT) - 1;
    std::array<std::uint16_t, 1u << ROOT> table;  // symbol << 4 | length; 0: a longer code
    std::array<std::uint16_t, 16> count;          // codes of each length
    std::array<std::uint16_t, 288> sorted;        // symbols by length, then value
    // For the longer codes, by length: where the codes of that length and shorter end, as 15-bit
    // numbers (left-aligned), and what turns a code into its index in `sorted` (code + shift).
    std::array<std::uint32_t, 16> end;
    std::array<std::int32_t, 16> shift;
  };
  // Builds `code` from code lengths (0 to 15, 0: no code; 288 at most); false for a set that is not
  // complete (over-subscribed, incomplete or empty), a length past 15 or too many lengths.
  static bool build(std::span<const std::uint8_t> lengths, Code& code);

 private:
  // The input as bits, the next one lowest. Held in a local while a loop runs, so that the
  // compiler keeps it in registers (stores to the output could otherwise alias it).
  struct Bits {
    const std::uint8_t* in;
    std::size_t size;
    std::size_t pos = 0;     // next input byte to load
    std::uint64_t bits = 0;  // loaded bits
    int count = 0;           // how many of them are loaded

    // Loads up to 56 bits or more; false within the input's last 8 bytes, which are left to zlib
    // (it also knows where a cut stream ends). The bytes loaded past the count are loaded again,
    // to the same bits, by the next refill.
    bool refill();
    std::uint64_t bit_position() const { return std::uint64_t(pos) * 8 - static_cast<std::uint64_t>(count); }
    std::uint32_t take(int n) {
      const auto v = static_cast<std::uint32_t>(bits & ((std::uint64_t(1) << n) - 1));
      bits >>= n;
      count -= n;
      return v;
    }
    // The next symbol of `c` (15 bits loaded or more); beyond any alphabet for none.
    int decode(const Code& c) {
      std::uint32_t e = c.table[bits & c.mask];
      if (e == 0) [[unlikely]]
        e = long_code(c, bits);
      take(static_cast<int>(e & 15));
      return static_cast<int>(e >> 4);
    }
  };
  // A code longer than the table's bits, as a table entry would give it (a symbol beyond any
  // alphabet for none).
  static std::uint32_t long_code(const Code& c, std::uint64_t bits);

  // Between blocks; these use bits_, which inflate_to's loop holds in a local meanwhile.
  bool start_block();
  bool read_dynamic_tables();

  Bits bits_;
  std::vector<std::uint8_t> out_;
  std::size_t size_ = 0;
  const Code* lit_ = nullptr;  // the current block's codes; nullptr between blocks
  const Code* dist_ = nullptr;
  bool final_ = false;  // the current block is the last
  bool declined_ = false;
  Code own_lit_;
  Code own_dist_;
};

}  // namespace morva::codec
