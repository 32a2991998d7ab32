#include "dcm/partial.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "codec/decoder.h"
#include "codec/le.h"
#include "codec/transfer_syntax.h"
#include "codec/vr.h"
#include "dcm/reader.h"
#include "support/file.h"

namespace morva::dcm {

using codec::ElementDecoder;
using codec::ElementHeader;
using codec::le16;
using codec::le32;
using codec::Tag;

namespace {

constexpr std::string_view NOT_DICOM =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

// The longest element header (explicit VR with a 32-bit length).
constexpr std::size_t MAX_HEADER_SIZE = 12;

bool has_dicm(std::span<const std::uint8_t> buf) {
  return buf.size() > 131 && std::memcmp(buf.data() + 128, "DICM", 4) == 0;
}

// True when the meta group of `prefix` (after "DICM") ends, for the meta group reader, at a header
// that lies wholly inside `prefix`, and every group 0002 element before it has a defined length
// that fits: the reader then does exactly what it does on any longer buffer with the same bytes.
bool meta_group_fits(std::span<const std::uint8_t> prefix) {
  const std::size_t n = prefix.size();
  const std::uint8_t* b = prefix.data();
  std::uint64_t pos = 132;
  for (;;) {
    if (pos + MAX_HEADER_SIZE > n) return false;
    if (le16(b + pos) != 0x0002) return true;
    auto vr = codec::vr_from_bytes(b[pos + 4], b[pos + 5]);
    if (!vr) return true;  // the header fails to decode the same way in any buffer
    std::uint64_t length;
    std::uint64_t header;
    if (codec::vr_has_long_length(*vr)) {
      length = le32(b + pos + 8);
      header = 12;
      if (length == codec::UNDEFINED_LENGTH) return false;
    } else {
      length = le16(b + pos + 6);
      header = 8;
    }
    pos += header + length;
  }
}

}  // namespace

// The scan only moves forward and, short of the end, decodes and skips the same way in any buffer;
// what can differ is a header decoded within 12 bytes of the end, the meta group reader's handling
// of a truncated group, and the bare-data-set test (which can only turn from false to true as the
// buffer grows, and a found stop tag means it was true).
bool detail::prefix_answer_is_final(std::span<const std::uint8_t> prefix, std::size_t p) {
  if (p > prefix.size() || prefix.size() - p < MAX_HEADER_SIZE) return false;
  // Fewer than 132 bytes cannot tell a bare data set from a file whose "DICM" comes later.
  if (prefix.size() < 132) return false;
  if (has_dicm(prefix)) return meta_group_fits(prefix);
  return true;
}

namespace {

// True when `buf` starts a Part 10 file whose meta group names a deflated transfer syntax.
bool deflated_part10(std::span<const std::uint8_t> buf) {
  if (!has_dicm(buf)) return false;
  Cursor cursor{buf, 0};
  auto meta = parse_file_meta_and_get_ts_with_position(cursor);
  if (!meta) return false;
  const codec::TransferSyntax* ts = codec::find_transfer_syntax(meta->transfer_syntax);
  return ts != nullptr && ts->deflated;
}

// Reads until `n` bytes or the end of the data; returns the count.
Result<std::size_t> read_full(ReadSource& src, std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    MORVA_ASSIGN_OR_RETURN(std::size_t k, src.read(dst + got, n - got));
    if (k == 0) break;
    got += k;
  }
  return got;
}

// Reads the first `chunk` bytes of `src` into `buf` (replacing its contents); fewer at the end of
// the file.
Status read_prefix(ReadSource& src, std::uint64_t chunk, std::vector<std::uint8_t>& buf) {
  if (auto r = src.rewind(); !r) return Error{"Failed to seek to start: " + r.error()};
  // Drop the previous buffer first: never more than one chunk is held.
  buf = std::vector<std::uint8_t>();
  buf.resize(static_cast<std::size_t>(chunk));
  auto n = read_full(src, buf.data(), buf.size());
  if (!n) {
    // The size and a seek to the start are asked for before the first read only when it fails:
    // the error is the one of the first of those steps that fails (a closed descriptor has no
    // size, a pipe cannot seek).
    if (auto size = src.size(); !size) return Error{"Failed to get file metadata: " + size.error()};
    if (auto seek = src.check_seek(); !seek) return Error{"Failed to seek to start: " + seek.error()};
    return Error{"Failed to read file: " + n.error()};
  }
  buf.resize(*n);
  return {};
}

// Reads at its own offset (pread): starting over costs no system call, and the size is asked only
// when a read has not told it.
class FdSource final : public ReadSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error{support::os_error_text(errno)};
    return static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  }
  Status rewind() override {
    offset_ = 0;
    return {};
  }
  Status check_seek() override {
    if (::lseek(fd_, 0, SEEK_CUR) < 0) return Error{support::os_error_text(errno)};
    return {};
  }
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    for (;;) {
      ssize_t k = ::pread(fd_, dst, n, static_cast<off_t>(offset_));
      if (k >= 0) {
        offset_ += static_cast<std::uint64_t>(k);
        return static_cast<std::size_t>(k);
      }
      if (errno != EINTR) return Error{support::os_error_text(errno)};
    }
  }

 private:
  int fd_;
  std::uint64_t offset_ = 0;
};

}  // namespace

StopTagSet::StopTagSet(std::span<const Tag> tags) {
  tags_.reserve(tags.size() + STOP_TAGS.size());
  for (Tag t : tags) tags_.push_back(t.value());
  for (Tag t : STOP_TAGS) tags_.push_back(t.value());
  std::sort(tags_.begin(), tags_.end());
  tags_.erase(std::unique(tags_.begin(), tags_.end()), tags_.end());
  first_ = tags_.front();  // STOP_TAGS are always there
}

namespace {

// The position `n` bytes past `pos`, as the decoder's skip_bytes moves it (the end of the address
// space at most).
std::size_t skipped(std::size_t pos, std::uint64_t n) {
  const std::uint64_t p = static_cast<std::uint64_t>(pos) + n;
  return p > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(p);
}

}  // namespace

Result<std::size_t> parse_dicom_until_stop_tags(std::span<const std::uint8_t> buf, const StopTagSet& stops) {
  const std::size_t len = buf.size();
  const codec::TransferSyntax* ts = nullptr;
  std::size_t start = 0;
  if (has_dicm(buf)) {
    Cursor cursor{buf, 0};
    auto meta = parse_file_meta_and_get_ts_with_position(cursor);
    if (!meta) return Error{"Failed to parse file meta information: " + meta.error()};
    ts = codec::find_transfer_syntax(meta->transfer_syntax);
    if (ts == nullptr) return Error{"Unsupported transfer syntax: " + meta->transfer_syntax};
    start = meta->position;
  } else {
    if (!validate_raw_dicom_start(buf.data(), len)) return Error{std::string(NOT_DICOM)};
    // validate_raw_dicom_start accepts nothing shorter than 16 bytes.
    ts = codec::vr_from_bytes(buf[4], buf[5]) ? &codec::explicit_vr_little_endian()
                                              : &codec::implicit_vr_little_endian();
  }
  // A deflated data set is a compressed stream: element boundaries in it are not byte positions of
  // the file, so the only prefix that holds the header is the whole file.
  if (ts->deflated) return Error{std::string(NEED_MORE_DATA)};

  // Writers that label an implicit VR data set as explicit (or leave the syntax out, which reads
  // as explicit) exist: the first element's VR bytes tell, as for the codec's Part 10 reader.
  if (ts->explicit_vr && ts->byte_order == codec::ByteOrder::Little && start + 8 <= len &&
      !codec::vr_from_bytes(buf[start + 4], buf[start + 5]))
    ts = &codec::implicit_vr_little_endian();

  // The content of a UN element of undefined length is implicit VR little endian whatever the
  // file's syntax; `implicit_from` is the depth at which such content began.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  ElementDecoder outer(buf, start, *ts);
  ElementDecoder inner(buf, start, codec::implicit_vr_little_endian());
  std::size_t implicit_from = NONE;
  std::size_t depth = 0;  // open undefined-length elements
  std::size_t pos = start;
  const bool explicit_le = ts->explicit_vr && ts->byte_order == codec::ByteOrder::Little;
  ElementHeader h;
  for (;;) {
    if (explicit_le && depth == 0) {
      // Explicit VR little endian at the top level, the common case: headers of defined length are
      // read here with the position in a register, as the code below reads them. Anything else (an
      // item or delimiter, an undefined length, an invalid VR, the last bytes) is left to it, and
      // this takes over again once the top level is back (after a sequence of undefined length).
      const std::uint8_t* b = buf.data();
      while (pos <= len && len - pos >= MAX_HEADER_SIZE) {
        const std::uint16_t group = le16(b + pos);
        const std::uint8_t code = codec::vr_code_from_bytes(b[pos + 4], b[pos + 5]);
        if (group == 0xFFFE || code == 0) break;
        const bool long_length = (code & codec::detail::VR_CODE_LONG_LENGTH) != 0;
        const std::uint32_t length = long_length ? le32(b + pos + 8) : le16(b + pos + 6);
        if (length == codec::UNDEFINED_LENGTH) break;
        if (stops.contains(Tag(group, le16(b + pos + 2)))) return pos;
        pos = skipped(pos + (long_length ? 12 : 8), length);
      }
    }
    ElementDecoder& d = implicit_from == NONE ? outer : inner;
    const std::size_t at = pos;
    d.set_position(pos);
    // Headers are decoded in place; only one that does not decode is decoded again for its error.
    if (!d.try_decode_header(h)) [[unlikely]] {
      auto failed = d.decode_header();
      const std::string& e = failed.error();
      if (e.find("UnexpectedEndOfElement") != std::string::npos || e.find("EOF") != std::string::npos ||
          d.position() >= len)
        return Error{std::string(NEED_MORE_DATA)};
      return Error{"Failed to decode header: " + e};
    }
    d.apply_signed_pixel_rule(h);
    pos = d.position();
    if (h.tag.group == 0xFFFE) {
      if (h.tag == codec::SEQUENCE_DELIMITATION_TAG) {
        if (depth > 0) --depth;
        if (depth < implicit_from) implicit_from = NONE;
      } else if (h.tag == codec::ITEM_TAG && !h.undefined_length()) {
        pos = skipped(pos, h.length);
      }
      continue;
    }
    if (depth == 0 && stops.contains(h.tag)) return at;
    if (h.undefined_length()) {
      ++depth;
      if (implicit_from == NONE && h.vr == codec::VR::UN && ts->explicit_vr) implicit_from = depth;
    } else {
      // Sequences of defined length and plain values alike: skipping never fails; a position past
      // the end makes the next header decode ask for more data.
      pos = skipped(pos, h.length);
    }
  }
}

Result<std::vector<std::uint8_t>> read_until_pixels(ReadSource& src, std::span<const Tag> tags,
                                                    std::optional<std::uint64_t> max_size) {
  const StopTagSet stops(tags);
  const std::uint64_t limit = max_size.value_or(DEFAULT_MAX_SIZE);
  std::vector<std::uint8_t> buf;
  // The file's size is asked only when the answer needs it: a probe that settles the answer does
  // not, and a read that returns less than it asked for ended at the end of the file.
  std::optional<std::uint64_t> known_size;
  auto file_size = [&]() -> Result<std::uint64_t> {
    if (known_size) return *known_size;
    auto size = src.size();
    if (!size) return Error{"Failed to get file metadata: " + size.error()};
    known_size = *size;
    return *size;
  };
  // The schedule's first attempt, when a probe that came back short read exactly its bytes.
  std::optional<Result<std::size_t>> first;
  std::optional<std::uint64_t> deflated_chunk;

  for (std::uint64_t probe : PROBE_SIZES) {
    // A probe no smaller than the schedule's first attempt (min(size, limit, FIRST_CHUNK_SIZE)) is
    // not made: that attempt reads as much.
    if (probe >= std::min(limit, FIRST_CHUNK_SIZE) || (known_size && probe >= *known_size)) break;
    MORVA_TRY(read_prefix(src, probe, buf));
    auto p = parse_dicom_until_stop_tags(buf, stops);
    if (buf.size() < probe) {
      // The whole file, shorter than the probe: the schedule's first attempt would read these
      // same bytes, so this is its answer.
      known_size = buf.size();
      first = std::move(p);
      break;
    }
    if (p && detail::prefix_answer_is_final(buf, *p)) {
      buf.resize(*p);
      return buf;
    }
    MORVA_ASSIGN_OR_RETURN(std::uint64_t size, file_size());
    if (!p && p.error() == NEED_MORE_DATA && deflated_part10(buf)) {
      deflated_chunk = std::min(size, limit);
      break;
    }
    // Any other answer of a probe may differ from the schedule's: the schedule decides.
  }

  MORVA_ASSIGN_OR_RETURN(const std::uint64_t file_size_now, file_size());
  // A deflated file can only be answered by its whole (or the limit's error): one read of that,
  // instead of the growing schedule.
  auto whole_or_limit = [&] { return std::min(file_size_now, limit); };
  std::uint64_t chunk = deflated_chunk ? *deflated_chunk : std::min({file_size_now, limit, FIRST_CHUNK_SIZE});
  for (;;) {
    if (!first) MORVA_TRY(read_prefix(src, chunk, buf));
    auto p = first ? std::move(*first) : parse_dicom_until_stop_tags(buf, stops);
    first.reset();
    if (p) {
      buf.resize(*p);
      return buf;
    }
    // Only the exact text asks for more: other messages can quote file content (a transfer syntax
    // value, say) that happens to contain the same words.
    if (p.error() != NEED_MORE_DATA) return std::move(p).take_error();
    if (chunk >= limit)
      return Error{"Could not find stop tags within max_size limit of " + std::to_string(limit) +
                   " bytes. Consider increasing max_size or checking if this is a valid DICOM file."};
    if (chunk >= file_size_now) return buf;  // the whole file, and no stop tag in it
    chunk = deflated_part10(buf) ? whole_or_limit() : std::min({file_size_now, 2 * chunk, limit});
  }
}

Result<std::vector<std::uint8_t>> read_until_pixels(int fd, std::span<const Tag> tags,
                                                    std::optional<std::uint64_t> max_size) {
  FdSource src(fd);
  return read_until_pixels(src, tags, max_size);
}

Result<std::vector<std::uint8_t>> read_until_pixels(std::FILE* f, std::span<const Tag> tags,
                                                    std::optional<std::uint64_t> max_size) {
  return read_until_pixels(::fileno(f), tags, max_size);
}

}  // namespace morva::dcm
