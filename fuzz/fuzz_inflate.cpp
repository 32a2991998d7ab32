// Fuzz target: the head inflater against zlib on arbitrary bytes, and a deflated data set written
// again by taking its old stream up.
// The input is taken as a raw deflate stream, and also compressed by zlib (the first byte picks the
// strategy) so that well-formed blocks of every kind reach the decoder. Whatever the head inflater
// gives must be what zlib inflates from the same stream before it ends or fails.
// Then the input's first bytes pick an old stream (zlib in some level, strategy, window, flush and
// parameter pattern over data grown from the input, or the input itself where it is a whole raw
// stream) and a change before the data's end; the data set written with that stream to take up
// must inflate to what its whole compression inflates to, and be that compression where it was not
// taken up.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "codec/dataset.h"
#include "codec/head_inflater.h"
#include "codec/part10.h"
#include "codec/transfer_syntax.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What zlib inflates from `in` (`cap` bytes at most), the input it took and how it ended.
struct ZlibRun {
  std::vector<std::uint8_t> out;
  std::size_t used = 0;
  int rc = Z_OK;
};
ZlibRun zlib_inflate(std::span<const std::uint8_t> in, std::size_t cap) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) std::abort();
  ZlibRun r;
  r.out.resize(cap);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = r.out.data();
  zs.avail_out = static_cast<uInt>(r.out.size());
  r.rc = inflate(&zs, Z_FINISH);
  r.out.resize(zs.total_out);
  r.used = zs.total_in;
  inflateEnd(&zs);
  return r;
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
  const auto expected = zlib_inflate(stream, HeadInflater::MAX_OUTPUT + 512).out;
  HeadInflater head(stream);
  for (std::size_t want = step; head.inflate_to(want);
       want = std::min(want + step, HeadInflater::MAX_OUTPUT)) {
    const auto out = head.output();
    if (out.size() < want || out.size() > expected.size()) std::abort();
    if (!std::equal(out.begin(), out.end(), expected.begin())) std::abort();
    if (want == HeadInflater::MAX_OUTPUT) break;
  }
}

// --- The old stream taken up -------------------------------------------------------------------

// The next control byte of the input (0 past its end).
struct Controls {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::uint8_t next() { return at < bytes.size() ? bytes[at++] : 0; }
};

// A whole raw stream as zlib inflates it; nullopt for a stream that fails, is cut short or inflates
// past `cap`.
std::optional<ZlibRun> inflate_whole(std::span<const std::uint8_t> in, std::size_t cap) {
  ZlibRun r = zlib_inflate(in, cap + 1);
  if (r.rc != Z_STREAM_END || r.out.size() > cap) return std::nullopt;
  return r;
}

// The data of an old stream grown from `material` to `size` bytes: repeated, stretched (each byte
// a run), noise (which zlib stores) or pieces of both, so that blocks of every type follow each
// other.
Bytes grow(std::span<const std::uint8_t> material, std::size_t size, int kind) {
  Bytes out(size);
  std::uint32_t seed = 2166136261u;
  for (std::uint8_t b : material) seed = (seed ^ b) * 16777619u;
  auto noise = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<std::uint8_t>(seed);
  };
  const std::size_t m = material.size();
  std::size_t piece = 0;
  bool noisy = false;
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        out[i] = m ? material[i % m] : 0;
        break;
      case 1:
        out[i] = m ? material[(i / 37) % m] : 0;
        break;
      case 2:
        out[i] = noise();
        break;
      default:
        if (piece == 0) {
          piece = 1 + (m ? material[(i / 256) % m] : 0) * 97u;
          noisy = !noisy;
        }
        --piece;
        out[i] = noisy ? noise() : (m ? material[i % m] : 0);
        break;
    }
  }
  return out;
}

// `in` deflated by zlib in the way the controls pick: level, strategy, window, memory level (1:
// short blocks), and every so many bytes a flush of some kind and new parameters.
Bytes zlib_old_stream(std::span<const std::uint8_t> in, Controls& c) {
  static constexpr int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  static constexpr int FLUSHES[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
  const std::uint8_t a = c.next(), b = c.next(), f = c.next();
  int level = a % 10;
  int strategy = STRATEGIES[(a / 10) % 5];
  const int window = 9 + b % 7;
  const int mem_level = 1 + (b / 7) % 9;
  const std::size_t every = (f & 0x1F) ? std::size_t(f & 0x1F) * 1531 : in.size();
  const bool switch_params = (f & 0x20) != 0;
  const std::uint8_t pattern = c.next();
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -window, mem_level, strategy) != Z_OK) std::abort();
  Bytes out;
  std::size_t at = 0;
  int step = 0;
  for (;;) {
    const std::size_t n = std::min(every, in.size() - at);
    zs.next_in = const_cast<Bytef*>(in.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    at += n;
    const bool last = at == in.size();
    const int flush = last ? Z_FINISH : FLUSHES[(pattern >> (step % 4 * 2)) % 4 + (step % 5 == 4)];
    int rc;
    do {
      const std::size_t old = out.size();
      out.resize(old + 65536);
      zs.next_out = out.data() + old;
      zs.avail_out = 65536;
      rc = deflate(&zs, flush);
      out.resize(out.size() - zs.avail_out);
      if (rc == Z_STREAM_ERROR) std::abort();
    } while (zs.avail_in > 0 || (last ? rc != Z_STREAM_END : zs.avail_out == 0));
    if (last) break;
    if (switch_params) {
      // New parameters end the block under way (zlib flushes it when the strategy or the level's
      // kind changes): a stored block after a dynamic one, fixed after dynamic, and so on.
      level = (level + 1 + pattern % 9) % 10;
      strategy = STRATEGIES[(strategy + 1 + (step + pattern) % 4) % 5];
      const std::size_t old = out.size();
      out.resize(old + 65536);
      zs.next_out = out.data() + old;
      zs.avail_out = 65536;
      deflateParams(&zs, level, strategy);  // Z_BUF_ERROR keeps the old ones: as good a shape
      out.resize(out.size() - zs.avail_out);
    }
    ++step;
  }
  deflateEnd(&zs);
  return out;
}

morva::codec::Element bytes_element(morva::codec::Tag tag, morva::codec::RawBytes value) {
  morva::codec::Element e;
  e.tag = tag;
  e.vr = morva::codec::VR::OB;
  e.value = std::move(value);
  return e;
}

// The bytes of `change` applied to `x`: some replaced, inserted or deleted.
Bytes changed(Bytes x, Controls& c, std::span<const std::uint8_t> material) {
  const std::uint8_t kind = c.next(), where = c.next();
  const std::size_t len = kind >> 2;
  const std::size_t pos = x.empty() ? 0 : where % (x.size() + 1);
  const std::uint8_t fill = material.empty() ? 0x55 : material[where % material.size()];
  switch (kind & 3) {
    case 0:
      for (std::size_t i = pos; i < std::min(x.size(), pos + len); ++i)
        x[i] ^= static_cast<std::uint8_t>(fill | 1);
      break;
    case 1:
      x.insert(x.begin() + static_cast<std::ptrdiff_t>(pos), len, fill);
      break;
    case 2:
      x.erase(x.begin() + static_cast<std::ptrdiff_t>(pos),
              x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), pos + len)));
      break;
    default:
      break;
  }
  return x;
}

Bytes inflate_or_abort(std::span<const std::uint8_t> stream) {
  auto w = inflate_whole(stream, std::size_t(1) << 24);
  if (!w) std::abort();
  // Nothing follows the stream but the padding to an even length.
  if (stream.size() - w->used > 1) std::abort();
  return std::move(w->out);
}

void check_reuse(std::span<const std::uint8_t> input) {
  using namespace morva::codec;
  Controls c{input.first(std::min<std::size_t>(input.size(), 12))};
  const std::span<const std::uint8_t> material = input.subspan(c.bytes.size());
  const std::uint8_t mode = c.next(), shape = c.next(), header_size = c.next();
  const std::span<const std::uint8_t> head_material =
      material.first(std::min<std::size_t>(material.size(), header_size));
  const std::span<const std::uint8_t> body_material = material.subspan(head_material.size());

  // The old data: a header element, then the body; or, from a raw stream, anything.
  Bytes old_stream;
  Bytes old;
  std::size_t body_at = 0;  // where the body, the part kept, starts in `old`
  bool raw = false;
  if ((mode & 3) == 3) {
    if (auto w = inflate_whole(material, std::size_t(1) << 21); w && w->out.size() > 2) {
      raw = true;
      old = std::move(w->out);
      old_stream.assign(material.begin(), material.begin() + static_cast<std::ptrdiff_t>(w->used));
      // The kept part: all but a few bytes at the start.
      body_at = std::min<std::size_t>(old.size() - 1, (shape % 64) * 13);
    }
  }
  const Bytes header(head_material.begin(), head_material.end());
  if (!raw) {
    // 0 to 208 KB, past the window and what is taken up in most.
    const std::size_t body_size = (shape & 0x0F) * 13001 + (shape >> 4) * 37;
    const Bytes body =
        grow(body_material.empty() ? head_material : body_material, body_size, (mode >> 2) & 3);
    DataSet ds(ByteOrder::Little, DEFAULT_CHARSET);
    ds.put(bytes_element(Tag(0x0010, 0x0010), RawBytes::own(header)));
    ds.put(bytes_element(PIXEL_DATA_TAG, RawBytes::own(body)));
    auto written = write_dataset(ds, explicit_vr_little_endian());
    if (!written) std::abort();
    old = std::move(*written);
    body_at = old.size() - body.size();
    old_stream = zlib_old_stream(old, c);
  }
  const auto old_owner = std::make_shared<const Bytes>(std::move(old));
  const Bytes& o = *old_owner;

  // The new data set: the header changed; the body as it was, where it was (a view of the old
  // bytes), a copy, or a copy changed near its start.
  DataSet ds(ByteOrder::Little, DEFAULT_CHARSET);
  ds.put(bytes_element(Tag(0x0010, 0x0010), RawBytes::own(changed(header, c, material))));
  const std::uint8_t body_kind = c.next();
  const std::span<const std::uint8_t> body(o.data() + body_at, o.size() - body_at);
  if (body_kind % 3 == 0) {
    ds.put(bytes_element(PIXEL_DATA_TAG, RawBytes{body.data(), body.size(), old_owner}));
  } else {
    Bytes copy(body.begin(), body.end());
    if (body_kind % 3 == 2 && !copy.empty())
      copy[(std::size_t(body_kind) * 211) % std::min<std::size_t>(copy.size(), 40000)] ^= 0xA5;
    ds.put(bytes_element(PIXEL_DATA_TAG, RawBytes::own(std::move(copy))));
  }

  Bytes whole;
  if (!deflate_dataset(ds, whole).ok()) std::abort();
  const DeflateReuse reuse{old_stream, o};
  Bytes spliced;
  bool reused = false;
  if (!deflate_dataset(ds, spliced, &reuse, &reused).ok()) std::abort();
  if (!reused) {
    // Not taken up: compressed whole, as without an old stream.
    if (spliced != whole) std::abort();
    return;
  }
  if (spliced.size() % 2 != 0) std::abort();
  if (inflate_or_abort(spliced) != inflate_or_abort(whole)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] * 97;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  check(rest, step);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  check(zlib_deflate(rest, 1 + data[0] % 9, strategies[(data[0] >> 4) % 5]), step);
  check_reuse(std::span<const std::uint8_t>(data, size));
  return 0;
}
