// The flexible reader: bytes of a Part 10 file, of a damaged Part 10 file, or of a bare data set
// (implicit or explicit VR little endian) → file meta table and data set.
//
// The codec's strict Part 10 reader runs first; when it rejects a file with "DICM", the meta group
// and the data set are read again element by element, tolerating damage: an undecodable value is
// dropped, an undecodable header ends the data set, sequence or item. Both paths decode text per
// (0008,0005) when the data set has one (items inherit it), else with the default repertoire.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "support/file.h"
#include "support/result.h"

namespace morva::dcm {

// A cursor over the caller's bytes. The reader never modifies them.
struct Cursor {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

// Reads the bytes as described above. The data set views `bytes`: keep them alive while using it.
// `options` as for the codec's Part 10 reader (both paths apply them).
Result<codec::FileObject> from_reader_flexible(std::span<const std::uint8_t> bytes,
                                               const codec::ReadOptions& options = {});

// The tolerant read of a Part 10 file (the fallback of from_reader_flexible): its meta group and
// data set element by element. With `stopped` from a strict read that failed in the data set with
// the syntax and start this read finds, the elements that read kept are taken as they are and the
// read goes on from the element it failed on; otherwise (or with nullptr) it reads from the start.
Result<codec::FileObject> read_part10_tolerant(std::span<const std::uint8_t> bytes,
                                               const codec::ReadOptions& options = {},
                                               codec::StoppedRead* stopped = nullptr);

// True when the first `n` bytes look like the start of a bare data set.
bool validate_raw_dicom_start(const std::uint8_t* b, std::size_t n);

struct RawTagPeek {
  std::uint16_t group;
  std::uint16_t element;
  std::uint64_t next;  // position of the next header; may lie beyond n
};
// Peeks one element header at `p`, guessing explicit or implicit VR.
std::optional<RawTagPeek> parse_raw_dicom_tag(const std::uint8_t* b, std::size_t n, std::size_t p);

struct RawParse {
  codec::DataSet dataset;
  std::size_t count = 0;
};
// Tolerant decoding from the cursor to the end of the data.
Result<RawParse> try_parse_raw_dicom(Cursor& cursor, const codec::TransferSyntax& ts,
                                     const codec::ReadOptions& options = {});
// Items of a sequence of length `length` (UNDEFINED_LENGTH allowed); never fails.
std::vector<codec::Item> parse_sequence_items(codec::ElementDecoder& d, std::uint32_t length, codec::Tag tag,
                                              int depth = 0);
// Reads group 0002 from the cursor; leaves the cursor at the first element of another group.
Result<codec::FileMetaTable> parse_file_meta_group(Cursor& cursor);

struct TsWithPosition {
  std::string transfer_syntax;
  std::size_t position;
};
// Reads the meta group starting at byte 132; the error text is the meta group reader's.
Result<TsWithPosition> parse_file_meta_and_get_ts_with_position(Cursor& cursor);

// Part 10 test on an open file: true when it has 128 bytes, "DICM" and a readable meta group. An
// error (the OS error) when reading the preamble or seeking back to the start fails.
Result<bool, support::OsError> is_dicom_part10(std::FILE* f);

}  // namespace morva::dcm
