// ElementDecoder: a stateful cursor over an encoded data set.
//
// It owns the position, the transfer syntax (VR explicitness, byte order) and the pixel sign, and
// decodes one thing at a time: an element header, an item header, a value, or a skip. Values are
// views of the buffer (zero copy); every declared length is checked against the bytes that remain
// before a view is made. Errors name the byte position and the tag; end-of-data errors contain
// "UnexpectedEndOfElement" or "EOF" so that callers can ask for more data.
//
//   ElementDecoder d(bytes, 132, explicit_vr_little_endian());
//   while (auto h = d.decode_header()) { ... d.read_value(*h) ... }
#pragma once

#include <cstdint>
#include <span>

#include "codec/dataset.h"
#include "codec/transfer_syntax.h"
#include "support/result.h"

namespace morva::codec {

// Nesting deeper than this ends decoding of that sequence with an error (no unbounded recursion
// on hostile input).
inline constexpr int MAX_SEQUENCE_DEPTH = 64;

struct ElementHeader {
  Tag tag;
  VR vr = VR::UN;
  std::uint32_t length = 0;
  std::uint8_t header_size = 0;  // 8 or 12
  bool undefined_length() const { return length == UNDEFINED_LENGTH; }
};

class ElementDecoder {
 public:
  ElementDecoder(std::span<const std::uint8_t> buf, std::size_t pos, const TransferSyntax& ts);

  // Decodes the element header at the position and moves past it. Items and delimiters (group
  // FFFE) have an 8-byte header in every syntax.
  Result<ElementHeader> decode_header();
  // Decodes an item or delimitation header (always 8 bytes: tag and 32-bit length).
  Result<ElementHeader> decode_item_header();
  // Reads the value of a non-sequence element: a view of its bytes, or the fragments / implicit
  // items of an undefined length. Records Pixel Representation when it reads it. `depth` is the
  // sequence nesting the element sits at (its items count from there, up to MAX_SEQUENCE_DEPTH).
  Result<Value> read_value(const ElementHeader& h, int depth = 0);
  // Moves the position forward by n bytes; the position may pass the end (the next decode fails).
  void skip_bytes(std::uint64_t n);

  // Full read of an element whose header was decoded: sequences (defined or undefined length)
  // with their items, recursively up to MAX_SEQUENCE_DEPTH; other values as read_value.
  Result<Value> read_element_value(const ElementHeader& h, int depth = 0);
  // Reads elements into `ds` until `end` (exclusive) or, when `until_item_delimiter`, an item
  // delimitation item. Strict: any malformed header or value is an error.
  Status read_dataset(DataSet& ds, std::size_t end, bool until_item_delimiter, int depth);

  // When Pixel Representation was read as 1, ambiguous US/SS elements become SS.
  void apply_signed_pixel_rule(ElementHeader& h) const;
  int pixel_representation() const { return pixel_representation_; }

  std::size_t position() const { return pos_; }
  void set_position(std::size_t p) { pos_ = p; }
  std::size_t size() const { return buf_.size(); }
  bool at_end() const { return pos_ >= buf_.size(); }
  const TransferSyntax& transfer_syntax() const { return *ts_; }
  std::span<const std::uint8_t> buffer() const { return buf_; }

  // Attached to every RawBytes this decoder makes (an inflated buffer owns its bytes).
  void set_owner(std::shared_ptr<const std::vector<std::uint8_t>> owner) { owner_ = std::move(owner); }

 private:
  std::uint16_t u16(std::size_t at) const;
  std::uint32_t u32(std::size_t at) const;
  Result<Value> read_fragments(const ElementHeader& h);
  Result<Sequence> read_sequence(const ElementHeader& h, int depth, bool implicit_items);

  std::span<const std::uint8_t> buf_;
  std::size_t pos_;
  const TransferSyntax* ts_;
  int pixel_representation_ = -1;
  std::shared_ptr<const std::vector<std::uint8_t>> owner_;
};

// The VR an implicit VR syntax gives `t`: the dictionary's (first of an ambiguous pair; OW for
// pixel data), LO for private creators, UL for group lengths, UN when unknown.
VR implicit_vr_for(Tag t);

}  // namespace morva::codec
