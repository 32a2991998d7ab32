// Fuzz target: the head inflater against zlib on arbitrary bytes.
// The input is taken as a raw deflate stream, and also compressed by zlib (the first byte picks the
// strategy) so that well-formed blocks of every kind reach the decoder. Whatever the head inflater
// gives must be what zlib inflates from the same stream before it ends or fails.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/head_inflater.h"

namespace {

std::vector<std::uint8_t> zlib_inflate(std::span<const std::uint8_t> in, std::size_t cap) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(cap);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::vector<std::uint8_t> zlib_deflate(std::span<const std::uint8_t> in, int level, int strategy) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void check(std::span<const std::uint8_t> stream, std::size_t step) {
  using morva::codec::HeadInflater;
  // zlib's bytes up to the head inflater's cap and the overshoot of its last match.
  const auto expected = zlib_inflate(stream, HeadInflater::MAX_OUTPUT + 512);
  HeadInflater head(stream);
  for (std::size_t want = step; head.inflate_to(want);
       want = std::min(want + step, HeadInflater::MAX_OUTPUT)) {
    const auto out = head.output();
    if (out.size() < want || out.size() > expected.size()) std::abort();
    if (!std::equal(out.begin(), out.end(), expected.begin())) std::abort();
    if (want == HeadInflater::MAX_OUTPUT) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] * 97;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  check(rest, step);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  check(zlib_deflate(rest, 1 + data[0] % 9, strategies[(data[0] >> 4) % 5]), step);
  return 0;
}
