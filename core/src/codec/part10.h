// Part 10 files: the strict reader and the writer.
//
// The reader accepts a preamble with "DICM" (or "DICM" at offset 0), a well-formed meta group, a
// registered transfer syntax and a data set that decodes to its very end; anything else is an
// error (the flexible reader then falls back to element-by-element decoding). Text values are
// decoded per (0008,0005) of the data set they belong to; items inherit their parent's set.
//
// The writer reproduces the value bytes of every element it did not create; values made by the
// program are encoded for their VR and padded to even length; sequence and item lengths are
// recomputed (undefined lengths stay undefined).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/dataset.h"
#include "codec/meta.h"
#include "support/result.h"

namespace morva::codec {

// Inflated input is at most this large (a deflate bomb fails instead of exhausting memory).
inline constexpr std::size_t MAX_INFLATED_SIZE = std::size_t(1) << 31;

// Where a deflated data set read whole came from: its deflate stream's place in the input and all
// the stream inflated to. A writer that deflates the data set again takes the old stream up where
// old and new bytes agree (the pixel data, as a rule) instead of compressing that part again.
struct DeflatedOrigin {
  std::size_t stream_begin = 0;  // in the input the file was read from
  std::size_t stream_size = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> inflated;
};

struct FileObject {
  FileMetaTable meta;
  DataSet dataset;
  std::optional<DeflatedOrigin> deflated{};  // set by read_part10 for a deflated data set
};

struct ReadOptions {
  // A deflated data set is inflated only up to its first top-level element with one of these tags;
  // that element and what follows are not read. For callers that never look at the pixel data, so
  // that it costs no memory. Data sets that are not deflated are read whole, as views.
  std::span<const Tag> deflated_stop_tags;
  // False: sequences are read and checked as usual, but hold no items (for callers that never look
  // inside a sequence; each item element would otherwise cost an allocation).
  bool sequence_items = true;
  // When set, only the top-level elements with these tags are kept (every element is still read and
  // checked): for callers that look at a few known tags. A failed read keeps the same ones, and so
  // does the flexible reader.
  const TagSet* top_level_tags = nullptr;
};

// The pixel data tags (float, double float, integer): what header-only callers pass above.
inline constexpr std::array<Tag, 3> PIXEL_DATA_TAGS = {Tag(0x7FE0, 0x0008), Tag(0x7FE0, 0x0009),
                                                       PIXEL_DATA_TAG};

// How a strict read that failed inside the data set got there, for a tolerant reader that goes on
// from the element it failed on instead of reading the elements before it again.
struct StoppedRead {
  // The syntax the data set was read with; null when the read failed before the data set (meta
  // group, transfer syntax, an inflate error) or read it in a syntax other than the meta group's.
  const TransferSyntax* ts = nullptr;
  std::size_t dataset_start = 0;  // where the data set starts in the input
  // The inflated data set of a deflated file (all that inflated, up to a stop tag); null otherwise.
  std::shared_ptr<const std::vector<std::uint8_t>> inflated;
  std::size_t resume = 0;  // the element that failed, in the input or in `inflated`
  int pixel_representation = -1;
  // The top-level elements before it, whole, as read (unordered; no character set applied), those
  // of top_level_tags only when that was set; `elements_read` counts them all.
  DataSet dataset;
  std::size_t elements_read = 0;
};

// `stopped`, when given, is filled when the read fails (see StoppedRead); its caller reads on from
// there, so the error is then not detailed where detail costs a second walk (items not kept).
Result<FileObject> read_part10(std::span<const std::uint8_t> buf, const ReadOptions& options = {},
                               StoppedRead* stopped = nullptr);

// Sets the character set of `ds` from its (0008,0005), or `inherited` when it has none, and of every
// item below it likewise.
void apply_specific_character_set(DataSet& ds, Charset inherited);

struct Inflated {
  enum class End : std::uint8_t {
    Stream,     // the deflate stream reached its end
    Truncated,  // the input ended first: `bytes` hold what inflated
    Stopped,    // the caller's stop test cut the output
  };
  std::vector<std::uint8_t> bytes;
  End end = End::Stream;
  std::size_t stream_size = 0;  // input bytes the stream took (End::Stream)
};

// Inflated bytes as the shared owner of the views read from them. When the last view goes, a large
// buffer is kept for the next stream to inflate into (one, process-wide, of up to 16 MiB).
std::shared_ptr<const std::vector<std::uint8_t>> share_inflated(std::vector<std::uint8_t>&& bytes);

// Asked after each inflated chunk with all the output so far: a size stops inflation there.
using InflateStop = std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)>;

// Inflates raw deflate data (no zlib header). More than `max_size` bytes of output is an error
// ("... inflates beyond {max_size} bytes") unless `stop` cuts within `max_size`.
Result<Inflated> inflate_raw(std::span<const std::uint8_t> in, std::size_t max_size = MAX_INFLATED_SIZE,
                             const InflateStop& stop = nullptr);
// Inflates a deflated data set (explicit VR little endian once inflated), stopping before its first
// top-level element whose tag is in `stop_tags` (none: the whole stream).
Result<Inflated> inflate_dataset(std::span<const std::uint8_t> in, std::span<const Tag> stop_tags,
                                 std::size_t max_size = MAX_INFLATED_SIZE);
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> in);
// An old deflate stream and all it inflates to, for a writer to take up (see DeflatedOrigin).
struct DeflateReuse {
  std::span<const std::uint8_t> stream;
  std::span<const std::uint8_t> inflated;
};
// Appends the data set, explicit VR little endian and deflated, to `out` (even length). With
// `reuse`, the part of the new bytes that ends as the old ones do, from 32 KiB into it on (the
// window a deflate match may reach back), is the old stream's bits: the result inflates to the same
// bytes as a stream compressed whole. True in `reused` when that happened.
Status deflate_dataset(const DataSet& ds, std::vector<std::uint8_t>& out, const DeflateReuse* reuse = nullptr,
                       bool* reused = nullptr);

// The data set encoded in `ts` (deflated when `ts` says so).
Result<std::vector<std::uint8_t>> write_dataset(const DataSet& ds, const TransferSyntax& ts);
// Preamble of zeros, "DICM", the meta group, then the data set in the meta's transfer syntax.
// Fails for a meta value too long for its 16-bit length and for values too long to write.
Result<std::vector<std::uint8_t>> write_part10(const FileMetaTable& meta, const DataSet& ds);

// An encoded file whose large values read from the input are views of it, not copies: the caller
// sizes its output once and copies every byte once (pixel data straight from the input).
struct EncodedFile {
  static constexpr std::size_t MIN_VIEW_SIZE = 4096;
  struct View {
    std::size_t at;  // position in `bytes` before which the viewed bytes go
    const std::uint8_t* data;
    std::size_t size;
  };
  std::vector<std::uint8_t> bytes;
  std::vector<View> views;  // in output order; they point into the data set's buffers

  std::size_t size() const;
  // Writes the whole file to `dst`, which holds size() bytes.
  void copy_to(std::uint8_t* dst) const;
};
// write_part10 as an EncodedFile; the data set's buffers must outlive it. `reuse` as for
// deflate_dataset, when the transfer syntax is deflated.
Result<EncodedFile> encode_part10(const FileMetaTable& meta, const DataSet& ds,
                                  const DeflateReuse* reuse = nullptr);

}  // namespace morva::codec
