#include "codec/part10.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "codec/decoder.h"
#include "codec/head_inflater.h"
#include "codec/le.h"
#include "codec/values.h"
#include "support/long_work.h"

namespace morva::codec {

void apply_specific_character_set(DataSet& ds, Charset inherited) {
  Charset cs = inherited;
  if (const Element* e = ds.get(SPECIFIC_CHARACTER_SET_TAG)) {
    if (const RawBytes* r = e->raw()) {
      std::vector<std::string> terms;
      std::string_view s = r->text();
      std::size_t start = 0;
      for (;;) {
        std::size_t bs = s.find('\\', start);
        terms.emplace_back(
            s.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start));
        if (bs == std::string_view::npos) break;
        start = bs + 1;
      }
      cs = charset_from_terms(terms);
    }
  }
  ds.set_charset(cs);
  for (auto& el : ds.elements())
    if (Sequence* seq = el.sequence())
      for (auto& item : seq->items) apply_specific_character_set(*item.data, cs);
}

namespace {

// One zlib state per thread, reset between streams: a fresh state allocates (and first touches) its
// window and tables, which cost more per file than a header read's inflating or a small data set's
// compressing. Init makes the state (inflateInit2 or deflateInit2 with their settings).
template <int (*Reset)(z_streamp), int (*End)(z_streamp)>
class ThreadZStream {
 public:
  ~ThreadZStream() {
    if (ready_) End(&zs_);
  }
  template <typename Init>
  z_stream* start(Init init) {
    if (ready_) {
      if (Reset(&zs_) == Z_OK) return &zs_;
      End(&zs_);
      ready_ = false;
    }
    zs_ = z_stream{};
    if (init(&zs_) != Z_OK) return nullptr;
    ready_ = true;
    return &zs_;
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace

namespace {

// One buffer of inflated bytes kept, process-wide, for the next stream to inflate into. A deflated
// file inflates to hundreds of KiB or more: fresh memory of that size costs a page fault per 4 KiB
// written, and its growth copies it several times, together more than the inflating itself.
constexpr std::size_t SPARE_MIN = std::size_t(64) << 10;
constexpr std::size_t SPARE_MAX = std::size_t(16) << 20;
std::atomic<std::vector<std::uint8_t>*> spare_buffer{nullptr};

std::vector<std::uint8_t> take_spare_buffer() {
  std::unique_ptr<std::vector<std::uint8_t>> v(spare_buffer.exchange(nullptr, std::memory_order_acquire));
  if (!v) return {};
  v->clear();
  return std::move(*v);
}

// Runs in a deleter, which must not throw: without memory for the holder, the buffer is freed.
void keep_spare_buffer(std::vector<std::uint8_t>&& bytes) noexcept {
  if (bytes.capacity() < SPARE_MIN || bytes.capacity() > SPARE_MAX) return;
  auto* kept = new (std::nothrow) std::vector<std::uint8_t>(std::move(bytes));
  if (kept != nullptr) delete spare_buffer.exchange(kept, std::memory_order_acq_rel);
}

struct KeepSpare {
  void operator()(const std::vector<std::uint8_t>* p) const noexcept {
    std::unique_ptr<std::vector<std::uint8_t>> v(const_cast<std::vector<std::uint8_t>*>(p));
    keep_spare_buffer(std::move(*v));
  }
};

}  // namespace

std::shared_ptr<const std::vector<std::uint8_t>> share_inflated(std::vector<std::uint8_t>&& bytes) {
  return std::shared_ptr<const std::vector<std::uint8_t>>(new std::vector<std::uint8_t>(std::move(bytes)),
                                                          KeepSpare{});
}

namespace {
// Inflated bytes per unit of LongWork: a KiB inflates in about the time of 64 elements read.
constexpr std::size_t INFLATED_PER_WORK_UNIT = 16;
}  // namespace

Result<Inflated> inflate_raw(std::span<const std::uint8_t> in, std::size_t max_size,
                             const InflateStop& stop) {
  Inflated res;
  std::vector<std::uint8_t>& out = res.bytes;
  if (stop) {
    // A header read: its first KiBs come from the decoder with little set-up where it can. Its stop
    // test is a copy, so that zlib starts over with a fresh one where the decoder declines.
    InflateStop head_stop = stop;
    HeadInflater head(in);
    const std::size_t cap = std::min(HeadInflater::MAX_OUTPUT, max_size);
    std::size_t reported = 0;
    // Small steps while a header is likely to end (the stop test resumes where it was), then doubling.
    for (std::size_t want = 512; head.inflate_to(std::min(want, cap)); want += want < 4096 ? 256 : want) {
      // The stop test sees what zlib's loop below would hold: no more than one byte past the cap.
      const auto inflated = head.output().first(std::min(head.output().size(), max_size + 1));
      support::LongWork::report((inflated.size() - reported) / INFLATED_PER_WORK_UNIT);
      reported = inflated.size();
      if (auto cut = head_stop(inflated); cut && *cut <= std::min(inflated.size(), max_size)) {
        out.assign(inflated.begin(), inflated.begin() + static_cast<std::ptrdiff_t>(*cut));
        res.end = Inflated::End::Stopped;
        return res;
      }
      if (want >= cap) break;
    }
  }
  static thread_local ThreadZStream<inflateReset, inflateEnd> inflater;
  z_stream* state = inflater.start([](z_streamp zs) { return inflateInit2(zs, -MAX_WBITS); });
  if (state == nullptr) return Error{"cannot start inflate"};
  z_stream& zs = *state;
  auto too_big = [&] {
    return Error{"deflated data set inflates beyond " + std::to_string(max_size) + " bytes"};
  };
  // Output grows by chunks of a few times the input, within 64 KiB..64 MiB. A caller that stops
  // early (a header read) usually needs a few KiB of a stream that inflates to megabytes: its chunks
  // start at 1 KiB and double, so little is inflated past the stop (each KiB costs about half a
  // microsecond; a header of 526 bytes took 11 us from a 4 KiB chunk, 9 us from 1 KiB).
  const std::size_t full_chunk =
      std::clamp<std::size_t>(in.size() * 4, std::size_t(1) << 16, std::size_t(1) << 26);
  std::size_t chunk = stop ? std::size_t(1) << 10 : full_chunk;
  out = take_spare_buffer();
  // zlib counts input in 32-bit units: a larger input goes in by parts.
  std::size_t fed = 0;
  zs.avail_in = 0;  // a reused state may hold what an earlier stream left unread
  for (;;) {
    if (zs.avail_in == 0 && fed < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - fed, std::size_t(1) << 30);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    // Room for one byte beyond the cap tells a stream that ends at the cap from a longer one.
    std::size_t old = out.size();
    if (old > max_size) return too_big();
    out.resize(std::min(old + chunk, max_size + 1));
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(out.size() - old);
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    support::LongWork::report((out.size() - old) / INFLATED_PER_WORK_UNIT);
    const bool failed = rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END;
    // What inflated before a failure is sound: a stop within it ends the read as one before it
    // would (and as the decoder above, which declines at the failure, answers).
    if (stop && out.size() > old) {
      if (auto cut = stop(out); cut && *cut <= std::min(out.size(), max_size)) {
        // What was inflated past the cut is not kept: the header, in a buffer of its size; the
        // large buffer is kept for the next stream.
        std::vector<std::uint8_t> head(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*cut));
        keep_spare_buffer(std::move(out));
        out = std::move(head);
        res.end = Inflated::End::Stopped;
        return res;
      }
    }
    if (failed) return Error{std::string("inflate failed: ") + (zs.msg ? zs.msg : "corrupt data")};
    chunk = std::min(chunk * 2, full_chunk);
    if (rc == Z_STREAM_END) {
      res.end = Inflated::End::Stream;
      res.stream_size = static_cast<std::size_t>(zs.total_in);
      break;
    }
    if (zs.avail_in == 0 && fed == in.size() && zs.avail_out > 0) {  // cut short: keep what inflated
      res.end = Inflated::End::Truncated;
      break;
    }
  }
  if (out.size() > max_size) return too_big();
  return res;
}

namespace {

// Finds, as output arrives, the first top-level element of an inflated data set (explicit VR little
// endian) whose tag is a stop tag. Headers are read, values skipped; the content of undefined-length
// elements is scanned with a depth count (UN content in implicit VR). A header that does not decode
// ends the search: the stream is then inflated whole and the readers decide.
class TopLevelStopScan {
 public:
  explicit TopLevelStopScan(std::span<const Tag> stops) : stops_(stops) {}

  std::optional<std::size_t> operator()(std::span<const std::uint8_t> buf) {
    constexpr std::size_t MAX_HEADER = 12;
    while (!gave_up_ && pos_ <= buf.size() && buf.size() - pos_ >= MAX_HEADER) {
      const std::size_t start = static_cast<std::size_t>(pos_);
      Header h;
      if (!decode(buf.data() + start, implicit_from_ != NONE, h)) {
        gave_up_ = true;
        break;
      }
      pos_ += h.size;
      if (h.tag.group == 0xFFFE) {
        if (h.tag == SEQUENCE_DELIMITATION_TAG) {
          if (depth_ > 0) --depth_;
          if (depth_ < implicit_from_) implicit_from_ = NONE;
        } else if (h.tag == ITEM_TAG && h.length != UNDEFINED_LENGTH) {
          pos_ += h.length;
        }
        continue;
      }
      if (depth_ == 0 && std::find(stops_.begin(), stops_.end(), h.tag) != stops_.end()) return start;
      if (h.length == UNDEFINED_LENGTH) {
        ++depth_;
        if (implicit_from_ == NONE && h.un) implicit_from_ = depth_;
      } else {
        pos_ += h.length;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct Header {
    Tag tag;
    bool un = false;  // explicit VR UN
    std::uint32_t length = 0;
    std::size_t size = 8;
  };
  // The header at p (12 bytes readable), as the decoder reads it in explicit or implicit VR little
  // endian: items and delimiters have 8 bytes in both. False for a VR that is none.
  static bool decode(const std::uint8_t* p, bool implicit, Header& h) {
    h.tag = Tag(le16(p), le16(p + 2));
    if (h.tag.group == 0xFFFE || implicit) {
      h.length = le32(p + 4);
      return true;
    }
    const std::uint8_t code = vr_code_from_bytes(p[4], p[5]);
    if (code == 0) return false;
    h.un = vr_of_code(code) == VR::UN;
    if (code & detail::VR_CODE_LONG_LENGTH) {
      h.length = le32(p + 8);
      h.size = 12;
    } else {
      h.length = le16(p + 6);
    }
    return true;
  }
  std::span<const Tag> stops_;
  std::uint64_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t implicit_from_ = NONE;
  bool gave_up_ = false;
};

}  // namespace

Result<Inflated> inflate_dataset(std::span<const std::uint8_t> in, std::span<const Tag> stop_tags,
                                 std::size_t max_size) {
  if (stop_tags.empty()) return inflate_raw(in, max_size);
  return inflate_raw(in, max_size, TopLevelStopScan(stop_tags));
}

namespace {

// Appends the raw deflate stream of `parts`, taken in order as one input, to `out`. The output grows
// by chunks as it comes, so nothing the size of the input is allocated or cleared. Without `finish`
// the stream is left open after a sync flush: complete up to there, byte-aligned, no final block.
Status deflate_into(std::span<const std::span<const std::uint8_t>> parts, std::vector<std::uint8_t>& out,
                    bool finish = true) {
  static thread_local ThreadZStream<deflateReset, deflateEnd> deflater;
  // Level 2: zlib's fast greedy matcher. The default level (6) spent most of a de-identification
  // of a deflated file here; levels 1 to 3 took a half to a third of its time, and 2 was as fast
  // as 1 on noisy pixel data while compressing repetitive data better (any level inflates alike).
  z_stream* zs = deflater.start(
      [](z_streamp z) { return deflateInit2(z, 2, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); });
  if (zs == nullptr) return Error{"cannot start deflate: out of memory"};
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < parts.size() || i == 0; ++i) {
    const bool last = i + 1 >= parts.size();
    std::span<const std::uint8_t> part = parts.empty() ? std::span<const std::uint8_t>{} : parts[i];
    // zlib counts input in 32-bit units: a larger part goes in several calls.
    std::size_t left = part.size();
    const std::uint8_t* next = part.data();
    for (;;) {
      const std::size_t take = std::min<std::size_t>(left, 1u << 30);
      zs->next_in = const_cast<Bytef*>(next);
      zs->avail_in = static_cast<uInt>(take);
      const int flush = last && take == left ? (finish ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
      int rc;
      do {
        const std::size_t old = out.size();
        const std::size_t chunk = std::clamp<std::size_t>((old - start) / 2, 1u << 14, 1u << 24);
        out.resize(old + chunk);
        zs->next_out = out.data() + old;
        zs->avail_out = static_cast<uInt>(chunk);
        rc = deflate(zs, flush);
        out.resize(out.size() - zs->avail_out);
        if (rc == Z_STREAM_ERROR) return Error{"deflate failed"};
      } while (zs->avail_in > 0 || (flush == Z_FINISH ? rc != Z_STREAM_END : zs->avail_out == 0));
      next += take;
      left -= take;
      if (left == 0) break;
    }
  }
  if (finish && ((out.size() - start) & 1)) out.push_back(0);  // even length; inflate ignores it
  return {};
}

// Appends bits to a byte-aligned output, first bit lowest, as deflate packs them.
class BitAppender {
 public:
  explicit BitAppender(std::vector<std::uint8_t>& out) : out_(out) {}
  int pending() const { return count_; }  // bits written past the last whole byte
  void put(std::uint32_t v, int n) {      // n <= 32
    acc_ |= std::uint64_t(v) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Bits [from, to) of `in`. Where the output reaches a whole byte when the source does (the
  // caller aligned the two), the rest goes as whole bytes.
  void copy(std::span<const std::uint8_t> in, std::uint64_t from, std::uint64_t to) {
    auto bits_at = [&](std::uint64_t at, int n) {  // n <= 8, within one source byte
      return static_cast<std::uint32_t>(in[static_cast<std::size_t>(at / 8)] >> (at % 8)) & ((1u << n) - 1);
    };
    if (from % 8 != 0 && from < to) {
      const int n = static_cast<int>(std::min<std::uint64_t>(8 - from % 8, to - from));
      put(bits_at(from, n), n);
      from += static_cast<std::uint64_t>(n);
    }
    if (count_ == 0 && from % 8 == 0) {
      const auto a = static_cast<std::ptrdiff_t>(from / 8);
      const auto b = static_cast<std::ptrdiff_t>(to / 8);
      out_.insert(out_.end(), in.begin() + a, in.begin() + b);
      from = std::uint64_t(b) * 8;
    }
    for (; to - from >= 8; from += 8) put(bits_at(from, 8), 8);
    if (from < to) put(bits_at(from, static_cast<int>(to - from)), static_cast<int>(to - from));
  }
  // Pads the last byte with zero bits.
  void finish() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// Empty deflate blocks (no output) that take the bit position forward by `residue` mod 8: a stored
// block later in a stream starts its bytes at the next byte boundary, so a stream's bits taken up
// must keep their place within a byte. An empty fixed block has 10 bits; the empty dynamic block
// below 331 (3 mod 8), with complete codes (two 1-bit codes in each alphabet) that every inflater
// takes.
void put_empty_blocks(BitAppender& bits, unsigned residue) {
  residue &= 7;
  if (residue & 1) {
    static constexpr std::uint8_t ORDER[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    bits.put(0, 1);   // not final
    bits.put(2, 2);   // dynamic codes
    bits.put(0, 5);   // 257 literal/length codes
    bits.put(1, 5);   // 2 distance codes
    bits.put(14, 4);  // 18 code-length code lengths
    for (std::uint8_t sym : ORDER) bits.put(sym <= 1 ? 1 : 0, 3);
    // Lengths, each a 1-bit code-length symbol: literal 0 and end-of-block 1, the rest 0; the two
    // distances 1.
    bits.put(1, 1);
    for (int i = 1; i < 256; ++i) bits.put(0, 1);
    bits.put(1, 1);
    bits.put(3, 2);
    bits.put(1, 1);  // end-of-block: the second of the two 1-bit codes
    residue = (residue + 8 - 3) & 7;
  }
  for (; residue != 0; residue -= 2) {
    bits.put(0, 1);  // not final
    bits.put(1, 2);  // fixed codes
    bits.put(0, 7);  // end-of-block
  }
}

// How many bytes `parts`, taken as one, end with that `old` ends with too. A part that lies where
// those bytes of `old` lie (a value read from it) is not compared.
std::size_t common_suffix(std::span<const std::span<const std::uint8_t>> parts,
                          std::span<const std::uint8_t> old) {
  std::size_t s = 0;
  for (std::size_t i = parts.size(); i-- > 0;) {
    const std::span<const std::uint8_t> p = parts[i];
    const std::size_t room = old.size() - s;
    if (p.size() <= room && p.data() == old.data() + (room - p.size())) {
      s += p.size();
      continue;
    }
    const std::size_t limit = std::min(p.size(), room);
    std::size_t k = 0;
    while (k < limit && p[p.size() - 1 - k] == old[room - 1 - k]) ++k;
    s += k;
    if (k < p.size()) break;
  }
  return s;
}

// A deflate match reaches back 32 KiB at most.
constexpr std::size_t DEFLATE_WINDOW = 32768;
// Less unchanged output than this past the window is compressed again rather than taken up.
constexpr std::size_t MIN_REUSED = 16384;

// The deflate stream of `parts` written as the old stream of `reuse` where that can be taken up (see
// deflate_dataset); false, with nothing written, where it cannot.
Result<bool> deflate_reusing(std::span<const std::span<const std::uint8_t>> parts, const DeflateReuse& reuse,
                             std::vector<std::uint8_t>& out) {
  const std::span<const std::uint8_t> old = reuse.inflated;
  const std::size_t same = common_suffix(parts, old);
  if (same < DEFLATE_WINDOW + MIN_REUSED) return false;
  // The first place in the old stream whose window lies wholly in the common part.
  HeadInflater walker(reuse.stream);
  const auto point = walker.find_resume_point(old.size() - same + DEFLATE_WINDOW);
  if (!point || point->out > old.size() || old.size() - point->out < MIN_REUSED) return false;
  std::size_t new_size = 0;
  for (const auto& p : parts) new_size += p.size();
  // The new bytes before that place, compressed; the old stream's bits from it on.
  std::size_t cut = point->out + new_size - old.size();
  std::vector<std::span<const std::uint8_t>> head;
  for (const auto& p : parts) {
    if (cut == 0) break;
    head.push_back(p.first(std::min(p.size(), cut)));
    cut -= head.back().size();
  }
  const std::size_t start = out.size();
  MORVA_TRY(deflate_into(head, out, false));
  BitAppender bits(out);
  // The old bits keep their place within a byte (see put_empty_blocks).
  const std::uint64_t header = point->block_type != 0 ? 3 + (point->tables_end - point->tables_begin) : 0;
  put_empty_blocks(bits, static_cast<unsigned>((point->bit - header) & 7));
  if (point->block_type != 0) {
    bits.put(point->final ? 1 : 0, 1);
    bits.put(static_cast<std::uint32_t>(point->block_type), 2);
    bits.copy(reuse.stream, point->tables_begin, point->tables_end);
  }
  if (static_cast<std::uint64_t>(bits.pending()) != (point->bit & 7))
    return Error{"deflate: bits out of place"};
  bits.copy(reuse.stream, point->bit, std::uint64_t(reuse.stream.size()) * 8);
  bits.finish();
  if ((out.size() - start) & 1) out.push_back(0);
  return true;
}

// The deflate stream of an encoded body (its bytes with the viewed values at their places).
Status deflate_encoded(const EncodedFile& body, std::vector<std::uint8_t>& out, const DeflateReuse* reuse,
                       bool* reused) {
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * body.views.size() + 1);
  std::size_t from = 0;
  for (const EncodedFile::View& v : body.views) {
    if (v.at > from) parts.emplace_back(body.bytes.data() + from, v.at - from);
    if (v.size > 0) parts.emplace_back(v.data, v.size);
    from = v.at;
  }
  if (body.bytes.size() > from) parts.emplace_back(body.bytes.data() + from, body.bytes.size() - from);
  if (reused != nullptr) *reused = false;
  if (reuse != nullptr) {
    MORVA_ASSIGN_OR_RETURN(const bool done, deflate_reusing(parts, *reuse, out));
    if (done) {
      if (reused != nullptr) *reused = true;
      return {};
    }
  }
  return deflate_into(parts, out);
}

}  // namespace

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  const std::span<const std::uint8_t> parts[] = {in};
  if (!deflate_into(parts, out)) throw std::bad_alloc();
  return out;
}

namespace {
bool looks_explicit_le(std::span<const std::uint8_t> buf, std::size_t pos);
Result<FileObject> read_dataset_as(FileObject fo, std::span<const std::uint8_t> buf, std::size_t pos,
                                   const TransferSyntax& ts, const ReadOptions& options = {},
                                   StoppedRead* stopped = nullptr);
}  // namespace

Result<FileObject> read_part10(std::span<const std::uint8_t> buf, const ReadOptions& options,
                               StoppedRead* stopped) {
  std::size_t pos;
  if (buf.size() >= 132 && std::memcmp(buf.data() + 128, "DICM", 4) == 0)
    pos = 128;
  else if (buf.size() >= 4 && std::memcmp(buf.data(), "DICM", 4) == 0)
    pos = 0;
  else
    return Error{"not a Part 10 file: no DICM magic"};
  FileObject fo;
  MORVA_ASSIGN_OR_RETURN(fo.meta, read_file_meta(buf, pos, false));
  const TransferSyntax* ts = nullptr;
  if (fo.meta.transfer_syntax.empty()) {
    // No syntax in the meta group: the first element's VR bytes tell explicit from implicit.
    ts = looks_explicit_le(buf, pos) ? &explicit_vr_little_endian() : &implicit_vr_little_endian();
    fo.meta.transfer_syntax = std::string(ts->uid);
  } else {
    ts = find_transfer_syntax(fo.meta.transfer_syntax);
    if (ts == nullptr) return Error{"unsupported transfer syntax " + fo.meta.transfer_syntax};
    // Writers that label an implicit VR data set as explicit exist; read what is there. The data
    // set is written back in the labelled syntax, with the same values.
    if (ts->explicit_vr && ts->byte_order == ByteOrder::Little && !ts->deflated &&
        !looks_explicit_le(buf, pos) && pos + 8 <= buf.size())
      return read_dataset_as(std::move(fo), buf, pos, implicit_vr_little_endian());
  }
  return read_dataset_as(std::move(fo), buf, pos, *ts, options, stopped);
}

namespace {

bool looks_explicit_le(std::span<const std::uint8_t> buf, std::size_t pos) {
  if (pos + 8 > buf.size()) return true;
  return vr_from_bytes(buf[pos + 4], buf[pos + 5]).has_value();
}

// Keeps in `stopped` what a failed top-level read had read whole.
void note_stop(StoppedRead* stopped, const TransferSyntax& ts, std::size_t dataset_start,
               const ElementDecoder& d, DataSet& ds) {
  if (stopped == nullptr) return;
  const ElementDecoder::TopLevelStop& at = d.top_level_stop();
  stopped->ts = &ts;
  stopped->dataset_start = dataset_start;
  stopped->resume = at.at;
  stopped->pixel_representation = at.pixel_representation;
  stopped->elements_read = at.read;
  auto& elems = ds.elements();
  elems.erase(elems.begin() + static_cast<std::ptrdiff_t>(std::min(at.elements, elems.size())), elems.end());
  stopped->dataset = std::move(ds);
}

Result<FileObject> read_dataset_as(FileObject fo, std::span<const std::uint8_t> buf, std::size_t pos,
                                   const TransferSyntax& ts_ref, const ReadOptions& options,
                                   StoppedRead* stopped) {
  const TransferSyntax* ts = &ts_ref;
  fo.dataset = DataSet(ts->byte_order, DEFAULT_CHARSET);
  if (ts->deflated) {
    // Strict: a stream cut short is an error here (the tolerant reader keeps what inflates). A
    // stream stopped at a stop tag is taken as whole: what follows is not read.
    MORVA_ASSIGN_OR_RETURN(auto inflated, inflate_dataset(buf.subspan(pos), options.deflated_stop_tags));
    auto owner = share_inflated(std::move(inflated.bytes));
    if (inflated.end == Inflated::End::Truncated) {
      // The tolerant reader reads what inflated, from its start.
      if (stopped != nullptr) {
        *stopped = StoppedRead{ts, pos, std::move(owner), 0, -1, std::move(fo.dataset)};
      }
      return Error{"deflated data set ends before its deflate stream does (EOF)"};
    }
    ElementDecoder d(*owner, 0, *ts);
    d.set_owner(owner);
    d.set_keep_items(options.sequence_items);
    d.set_top_level_filter(options.top_level_tags);
    d.set_detailed_errors(stopped == nullptr);
    if (Status st = d.read_dataset(fo.dataset, owner->size(), false, 0); !st) {
      note_stop(stopped, *ts, pos, d, fo.dataset);
      if (stopped != nullptr) stopped->inflated = std::move(owner);
      return std::move(st).take_error();
    }
    if (inflated.end == Inflated::End::Stream) fo.deflated = DeflatedOrigin{pos, inflated.stream_size, owner};
  } else {
    ElementDecoder d(buf, pos, *ts);
    d.set_keep_items(options.sequence_items);
    d.set_top_level_filter(options.top_level_tags);
    d.set_detailed_errors(stopped == nullptr);
    if (Status st = d.read_dataset(fo.dataset, buf.size(), false, 0); !st) {
      note_stop(stopped, *ts, pos, d, fo.dataset);
      return std::move(st).take_error();
    }
  }
  apply_specific_character_set(fo.dataset, DEFAULT_CHARSET);
  return fo;
}

}  // namespace

namespace {

class Writer {
 public:
  // With `views`, large values read from the input are not copied: each is recorded as a view at
  // its place in `out` (see EncodedFile).
  Writer(const TransferSyntax& ts, std::vector<std::uint8_t>& out,
         std::vector<EncodedFile::View>* views = nullptr)
      : ts_(&ts), out_(out), views_(views) {}

  Status dataset(const DataSet& ds, int depth) {
    if (depth > MAX_SEQUENCE_DEPTH) return Error{"sequence nesting too deep to write"};
    for (const auto& e : ds.elements()) {
      // Group 0002 belongs to the meta group, written from the table; a damaged file can leave
      // copies of it in the data set, which would make the output unreadable.
      if (depth == 0 && e.tag.group == 0x0002) continue;
      MORVA_TRY(element(e, ds, depth));
    }
    return {};
  }

 private:
  void u16(std::uint16_t v) {
    if (ts_->byte_order == ByteOrder::Little) {
      out_.push_back(static_cast<std::uint8_t>(v));
      out_.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
      out_.push_back(static_cast<std::uint8_t>(v >> 8));
      out_.push_back(static_cast<std::uint8_t>(v));
    }
  }
  void u32(std::uint32_t v) {
    if (ts_->byte_order == ByteOrder::Little) {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    } else {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    }
  }
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      int shift = ts_->byte_order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
      out_[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
  }
  // Writes the header; returns the offset of a 32-bit length to patch when `length` is nullopt.
  std::size_t header(Tag t, VR vr, std::uint32_t length) {
    u16(t.group);
    u16(t.element);
    if (ts_->explicit_vr) {
      auto name = vr_name(vr);
      out_.push_back(static_cast<std::uint8_t>(name[0]));
      out_.push_back(static_cast<std::uint8_t>(name[1]));
      if (vr_has_long_length(vr)) {
        u16(0);
        std::size_t at = out_.size();
        u32(length);
        return at;
      }
      std::size_t at = out_.size();
      u16(static_cast<std::uint16_t>(length));
      return at;
    }
    std::size_t at = out_.size();
    u32(length);
    return at;
  }

  Status items(const Sequence& seq, int depth) {
    for (const auto& item : seq.items) {
      u16(0xFFFE);
      u16(0xE000);
      std::size_t len_at = out_.size();
      u32(item.undefined_length ? UNDEFINED_LENGTH : 0);
      std::size_t start = pos();
      MORVA_TRY(dataset(*item.data, depth + 1));
      if (item.undefined_length) {
        u16(0xFFFE);
        u16(0xE00D);
        u32(0);
      } else {
        patch32(len_at, static_cast<std::uint32_t>(pos() - start));
      }
    }
    return {};
  }

  Status element(const Element& e, const DataSet& owner, int depth) {
    if (const Sequence* seq = e.sequence()) {
      const bool undefined = seq->undefined_length;
      std::size_t len_at =
          header(e.tag, seq->implicit_items ? VR::UN : VR::SQ, undefined ? UNDEFINED_LENGTH : 0);
      std::size_t start = pos();
      // The value of a UN sequence, its closing delimiter included, is implicit VR little endian
      // whatever the syntax (the decoder reads it so).
      const TransferSyntax* saved = ts_;
      if (seq->implicit_items) ts_ = &implicit_vr_little_endian();
      Status st = items(*seq, depth);
      if (st.ok() && undefined) {
        u16(0xFFFE);
        u16(0xE0DD);
        u32(0);
      }
      ts_ = saved;
      MORVA_TRY(std::move(st));
      if (!undefined) {
        std::size_t len = pos() - start;
        if (len >= UNDEFINED_LENGTH) return Error{"sequence " + tag_text(e.tag) + " too long to write"};
        patch32(len_at, static_cast<std::uint32_t>(len));
      }
      return {};
    }
    if (const auto* frags = std::get_if<Fragments>(&e.value)) {
      VR vr = (e.vr == VR::OB || e.vr == VR::OW || e.vr == VR::UN) ? e.vr : VR::OB;
      header(e.tag, vr, UNDEFINED_LENGTH);
      for (const auto& f : frags->items) {
        u16(0xFFFE);
        u16(0xE000);
        u32(static_cast<std::uint32_t>(f.size));
        emit(f.data, f.size);
      }
      u16(0xFFFE);
      u16(0xE0DD);
      u32(0);
      return {};
    }
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data;
    std::size_t size;
    const RawBytes* raw = e.raw();
    bool swap = raw && owner.byte_order() != ts_->byte_order && vr_binary_width(e.vr) > 1;
    if (raw && !swap) {
      // Bytes as read, odd lengths included: untouched elements round-trip exactly.
      data = raw->data;
      size = raw->size;
    } else {
      if (swap) {
        bytes.assign(raw->data, raw->data + raw->size);
        std::size_t w = static_cast<std::size_t>(vr_binary_width(e.vr));
        if (e.vr == VR::AT) w = 2;
        for (std::size_t i = 0; i + w <= bytes.size(); i += w)
          for (std::size_t k = 0; k < w / 2; ++k) std::swap(bytes[i + k], bytes[i + w - 1 - k]);
      } else {
        MORVA_TRY(check_int_range(e));
        bytes = encode_value(e, ts_->byte_order, owner.charset());
        if (bytes.size() & 1) bytes.push_back(vr_padding(e.vr));
      }
      data = bytes.data();
      size = bytes.size();
    }
    VR vr = e.vr;
    // A plain value under a sequence tag (from a caller) is no sequence: written as UN, a reader
    // keeps its bytes instead of failing to find items in them.
    if (vr == VR::SQ) vr = VR::UN;
    if (ts_->explicit_vr && !vr_has_long_length(vr) && size > 0xFFFF) vr = VR::UN;  // too long for 16 bits
    if (size >= UNDEFINED_LENGTH) return Error{"value of " + tag_text(e.tag) + " too long to write"};
    header(e.tag, vr, static_cast<std::uint32_t>(size));
    if (raw && !swap)
      emit(data, size);
    else
      out_.insert(out_.end(), data, data + size);
    return {};
  }

  // The output position: bytes written plus bytes recorded as views.
  std::size_t pos() const { return out_.size() + viewed_; }
  void emit(const std::uint8_t* data, std::size_t size) {
    if (views_ != nullptr && size >= EncodedFile::MIN_VIEW_SIZE) {
      views_->push_back({out_.size(), data, size});
      viewed_ += size;
      return;
    }
    out_.insert(out_.end(), data, data + size);
  }

  const TransferSyntax* ts_;
  std::vector<std::uint8_t>& out_;
  std::vector<EncodedFile::View>* views_;
  std::size_t viewed_ = 0;
};

}  // namespace

Result<std::vector<std::uint8_t>> write_dataset(const DataSet& ds, const TransferSyntax& ts) {
  std::vector<std::uint8_t> out;
  if (ts.deflated) {
    MORVA_TRY(deflate_dataset(ds, out));
    return out;
  }
  Writer w(ts, out);
  MORVA_TRY(w.dataset(ds, 0));
  return out;
}

Status deflate_dataset(const DataSet& ds, std::vector<std::uint8_t>& out, const DeflateReuse* reuse,
                       bool* reused) {
  // Large values stay views of the data set's buffers: deflate reads them where they are.
  EncodedFile body;
  Writer w(explicit_vr_little_endian(), body.bytes, &body.views);
  MORVA_TRY(w.dataset(ds, 0));
  return deflate_encoded(body, out, reuse, reused);
}

Result<std::vector<std::uint8_t>> write_part10(const FileMetaTable& meta, const DataSet& ds) {
  MORVA_ASSIGN_OR_RETURN(EncodedFile f, encode_part10(meta, ds));
  std::vector<std::uint8_t> out(f.size());
  f.copy_to(out.data());
  return out;
}

namespace {

// The meta group's text values have 16-bit lengths: a longer value (a new SOP instance UID of 70,000
// characters, or a value read from a damaged file) would wrap its length and corrupt the file.
Status check_meta_lengths(const FileMetaTable& m) {
  const std::pair<std::uint16_t, const std::string*> texts[] = {
      {0x0002, &m.media_storage_sop_class_uid},
      {0x0003, &m.media_storage_sop_instance_uid},
      {0x0010, &m.transfer_syntax},
      {0x0012, &m.implementation_class_uid},
      {0x0013, &m.implementation_version_name},
      {0x0016, &m.source_application_entity_title},
      {0x0017, &m.sending_application_entity_title},
      {0x0018, &m.receiving_application_entity_title},
      {0x0100, &m.private_information_creator_uid},
  };
  for (const auto& [element, text] : texts)
    if (text->size() > 65534)
      return Error{"file meta element " + tag_text(Tag(0x0002, element)) + " holds " +
                   std::to_string(text->size()) + " bytes, more than its 16-bit length can state"};
  return {};
}

}  // namespace

Result<EncodedFile> encode_part10(const FileMetaTable& meta, const DataSet& ds, const DeflateReuse* reuse) {
  const TransferSyntax* ts = find_transfer_syntax(meta.transfer_syntax);
  if (ts == nullptr) return Error{"unsupported transfer syntax " + meta.transfer_syntax};
  MORVA_TRY(check_meta_lengths(meta));
  EncodedFile f;
  f.bytes.assign(128, 0);
  f.bytes.insert(f.bytes.end(), {'D', 'I', 'C', 'M'});
  auto m = write_file_meta(meta);
  f.bytes.insert(f.bytes.end(), m.begin(), m.end());
  if (ts->deflated) {
    MORVA_TRY(deflate_dataset(ds, f.bytes, reuse));
    return f;
  }
  Writer w(*ts, f.bytes, &f.views);
  MORVA_TRY(w.dataset(ds, 0));
  return f;
}

std::size_t EncodedFile::size() const {
  std::size_t n = bytes.size();
  for (const View& v : views) n += v.size;
  return n;
}

void EncodedFile::copy_to(std::uint8_t* dst) const {
  std::size_t from = 0;
  // memcpy must not see a null pointer, even for zero bytes (an empty input has no data pointer).
  for (const View& v : views) {
    if (v.at > from) std::memcpy(dst, bytes.data() + from, v.at - from);
    dst += v.at - from;
    from = v.at;
    if (v.size > 0) std::memcpy(dst, v.data, v.size);
    dst += v.size;
  }
  if (bytes.size() > from) std::memcpy(dst, bytes.data() + from, bytes.size() - from);
}

}  // namespace morva::codec
