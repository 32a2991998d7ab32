// Partial reading: the leading bytes of a DICOM file up to, and not including, the first top-level
// element whose tag is a stop tag (normally the pixel data).
//
//   auto head = read_until_pixels(fd, {}, std::nullopt);   // bytes before (7FE0,0010) and friends
//   parse_header(*head, {});                               // a data set that simply ends early
//
// The element stream is scanned header by header; values are skipped, never decoded. The file is
// read in growing chunks of min(size, limit, 5,000,000), then twice that, ..., up to the limit
// (50,000,000 bytes by default). Results and messages are those of that schedule; before it, a small
// read of the first bytes is tried, and its answer is kept only when the schedule would give the
// same one, so that a header of a few kilobytes costs a few kilobytes of reading. At most `limit`
// bytes are ever held.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/tag.h"
#include "support/result.h"

namespace morva::dcm {

// The default stop tags, always part of a stop tag set: Float Pixel Data, Double Float Pixel Data,
// Pixel Data and (0067,1018).
inline constexpr std::array<codec::Tag, 4> STOP_TAGS = {
    codec::Tag(0x7FE0, 0x0008), codec::Tag(0x7FE0, 0x0009), codec::Tag(0x7FE0, 0x0010),
    codec::Tag(0x0067, 0x1018)};

// The most bytes read_until_pixels reads when the caller gives no limit.
inline constexpr std::uint64_t DEFAULT_MAX_SIZE = 50'000'000;
// The size of the first attempt of the schedule (capped by the file size and the limit).
inline constexpr std::uint64_t FIRST_CHUNK_SIZE = 5'000'000;
// Sizes of the small reads tried before the schedule, each only when smaller than its first attempt.
// Most headers end within 16 KiB: the first probe reads no more than that of a 40 KB image.
inline constexpr std::array<std::uint64_t, 3> PROBE_SIZES = {16 * 1024, 64 * 1024, 1024 * 1024};

// The error text of parse_dicom_until_stop_tags when the buffer ends before a stop tag.
inline constexpr std::string_view NEED_MORE_DATA = "Need more data";

// A set of tags; membership is a binary search over a handful of entries.
class StopTagSet {
 public:
  StopTagSet() = default;
  // The caller's tags plus STOP_TAGS (duplicates are harmless).
  explicit StopTagSet(std::span<const codec::Tag> tags);
  // Inline: the partial scan asks for every top-level element. Most come before the first stop tag
  // (the default ones are in groups 0067 and 7FE0) and cost one comparison.
  bool contains(codec::Tag t) const {
    const std::uint32_t v = t.value();
    return v >= first_ && std::binary_search(tags_.begin(), tags_.end(), v);
  }
  std::size_t size() const { return tags_.size(); }

 private:
  std::vector<std::uint32_t> tags_;   // sorted, unique
  std::uint32_t first_ = UINT32_MAX;  // tags_.front(), or above every tag when empty
};

// The position of the first top-level element of `buf` whose tag is in `stops`, or an error text.
// NEED_MORE_DATA (exactly that text) when the buffer ends first, and always for a deflated data set:
// a compressed stream has no byte position to cut at, so only the whole file holds its header.
// Elements inside undefined-length sequences and items are scanned (but do not stop);
// defined-length sequences are skipped whole.
Result<std::size_t> parse_dicom_until_stop_tags(std::span<const std::uint8_t> buf, const StopTagSet& stops);

// Where read_until_pixels reads from. Errors are the operating system's texts.
class ReadSource {
 public:
  virtual ~ReadSource() = default;
  virtual Result<std::uint64_t> size() = 0;
  virtual Status rewind() = 0;
  // Whether the data can be read from its start again, asked only to explain a failed read (a
  // source whose rewind() seeks has said so there already).
  virtual Status check_seek() { return {}; }
  // Reads up to `n` bytes into `dst`; fewer only at the end of the data. Returns the count.
  virtual Result<std::size_t> read(std::uint8_t* dst, std::size_t n) = 0;
};

// Reads `src` from its start up to the first top-level stop tag (the caller's `tags` plus
// STOP_TAGS), within `max_size` bytes (DEFAULT_MAX_SIZE when nullopt). A file without a stop tag
// that fits the limit is returned whole, and so is a deflated file (read once, whole).
Result<std::vector<std::uint8_t>> read_until_pixels(ReadSource& src, std::span<const codec::Tag> tags,
                                                    std::optional<std::uint64_t> max_size);
// The same on an open file descriptor (it is read from offset 0 with pread: its offset does not move).
Result<std::vector<std::uint8_t>> read_until_pixels(int fd, std::span<const codec::Tag> tags,
                                                    std::optional<std::uint64_t> max_size);
// The same on an open stdio file (through its descriptor; the stream's own buffer is not used).
Result<std::vector<std::uint8_t>> read_until_pixels(std::FILE* f, std::span<const codec::Tag> tags,
                                                    std::optional<std::uint64_t> max_size);

namespace detail {
// True when a scan of `prefix` (the first bytes of a file) that found a stop tag at `p` gives the
// answer the scan of every longer buffer starting with `prefix` gives. Exposed for tests.
bool prefix_answer_is_final(std::span<const std::uint8_t> prefix, std::size_t p);
}  // namespace detail

}  // namespace morva::dcm
