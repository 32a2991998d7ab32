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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/dataset.h"
#include "codec/dictionary.h"
#include "codec/transfer_syntax.h"
#include "support/long_work.h"
#include "support/result.h"

namespace morva::codec {

// Nesting deeper than this ends decoding of that sequence with an error (no unbounded recursion
// on hostile input).
inline constexpr int MAX_SEQUENCE_DEPTH = 64;

// The VR an implicit VR syntax gives `t`: the dictionary's (first of an ambiguous pair; OW for
// pixel data), LO for private creators, UL for group lengths, UN when unknown.
VR implicit_vr_for(Tag t);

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
  Result<ElementHeader> decode_header() {
    ElementHeader h;
    if (decode_header_into(h)) [[likely]]
      return h;
    return decode_header_slow();
  }
  // The common case of decode_header, inline and without a Result: every element of every read
  // asks, and a header filled in place is not copied out of a Result (whose copy reloaded fields
  // through memory they had just been stored to, a stall per element). False, with
  // nothing consumed, for an item or delimiter, an invalid VR and the last bytes of the buffer:
  // decode_header then gives the header or the error.
  bool decode_header_into(ElementHeader& h) {
    if (pos_ >= buf_.size() || buf_.size() - pos_ < 12) [[unlikely]]
      return false;
    // The tag in one 32-bit store, the other fields one by one: each is then read back no wider
    // than it was stored (a whole-struct copy, or a tag stored in halves and compared as one
    // 32-bit value, was read back in wider pieces, which the store buffer cannot forward).
    h.tag = tag_in_one_store(u16(pos_), u16(pos_ + 2));
    if (h.tag.group == 0xFFFE) [[unlikely]]
      return false;
    if (!ts_->explicit_vr) {
      h.vr = implicit_vr_for(h.tag);
      h.length = u32(pos_ + 4);
      h.header_size = 8;
      pos_ += 8;
      return true;
    }
    const auto vr = vr_from_bytes(buf_[pos_ + 4], buf_[pos_ + 5]);
    if (!vr) [[unlikely]]
      return false;
    h.vr = *vr;
    set_explicit_length(h);
    pos_ += h.header_size;
    return true;
  }
  // decode_header for readers that stop at the first header that does not decode (false then, the
  // position unchanged).
  bool try_decode_header(ElementHeader& h) {
    if (decode_header_into(h)) [[likely]]
      return true;
    // No error text is built: these readers end quietly at a header that does not decode.
    return decode_header_rest(h) == SlowHeader::Ok;
  }
  // Decodes an item or delimitation header (always 8 bytes: tag and 32-bit length).
  Result<ElementHeader> decode_item_header();
  // decode_item_header for readers that stop where it fails (false then, nothing consumed).
  bool try_decode_item_header(Tag& tag, std::uint32_t& length) {
    if (pos_ >= buf_.size() || buf_.size() - pos_ < 8) return false;
    tag = Tag(u16(pos_), u16(pos_ + 2));
    if (tag.group != 0xFFFE) return false;
    length = u32(pos_ + 4);
    pos_ += 8;
    return true;
  }
  // Reads the value of a non-sequence element: a view of its bytes, or the fragments / implicit
  // items of an undefined length. Records Pixel Representation when it reads it. `depth` is the
  // sequence nesting the element sits at (its items count from there, up to MAX_SEQUENCE_DEPTH).
  Result<Value> read_value(const ElementHeader& h, int depth = 0);
  // Whether read_value would make a view of the value's bytes with nothing else to decide (most
  // elements): a defined length within the buffer, neither SQ nor UN (a UN value may be a
  // sequence). Asked right after the header was decoded.
  bool is_plain_value(const ElementHeader& h) const {
    return !h.undefined_length() && h.vr != VR::SQ && h.vr != VR::UN && pos_ <= buf_.size() &&
           h.length <= buf_.size() - pos_;
  }
  // The view of a value of defined length within the buffer, Pixel Representation noted: read_value
  // of a plain value, inline and without a Result (and how read_value ends for the others).
  RawBytes take_plain_value(const ElementHeader& h) {
    note_pixel_representation(h.tag, h.length, pos_);
    RawBytes r{buf_.data() + pos_, h.length, owner_};
    pos_ += h.length;
    return r;
  }
  // Moves the position forward by n bytes; the position may pass the end (the next decode fails).
  void skip_bytes(std::uint64_t n);

  // Full read of an element whose header was decoded: sequences (defined or undefined length)
  // with their items, recursively up to MAX_SEQUENCE_DEPTH; other values as read_value.
  Result<Value> read_element_value(const ElementHeader& h, int depth = 0);
  // Reads elements into `ds` until `end` (exclusive) or, when `until_item_delimiter`, an item
  // delimitation item. Strict: any malformed header or value is an error.
  Status read_dataset(DataSet& ds, std::size_t end, bool until_item_delimiter, int depth);

  // Where a top-level read_dataset (depth 0) that failed stopped: the position of the element it
  // could not read, how many elements it had appended before it, and Pixel Representation as noted
  // before it. A tolerant reader goes on from there instead of reading those elements again.
  struct TopLevelStop {
    std::size_t at = 0;
    std::size_t elements = 0;  // appended to the data set (fewer than read when a filter is set)
    std::size_t read = 0;      // read whole
    int pixel_representation = -1;
  };
  const TopLevelStop& top_level_stop() const { return top_stop_; }
  // Moves to `pos` with Pixel Representation as noted there (a read resumed where another stopped).
  void resume_at(std::size_t pos, int pixel_representation) {
    pos_ = pos;
    pixel_representation_ = pixel_representation;
  }

  // When Pixel Representation was read as 1, ambiguous US/SS elements become SS: those read as US
  // (implicit VR gives the first of the pair) or UN. A value written as anything else (text, OW)
  // keeps its VR: its bytes are not 16-bit integers.
  void apply_signed_pixel_rule(ElementHeader& h) const { h.vr = signed_pixel_vr(h.tag, h.vr); }
  VR signed_pixel_vr(Tag t, VR vr) const {
    if (pixel_representation_ <= 0 || (vr != VR::US && vr != VR::UN)) return vr;
    return tag_vr_is_us_or_ss(t) ? VR::SS : vr;
  }
  int pixel_representation() const { return pixel_representation_; }

  std::size_t position() const { return pos_; }
  void set_position(std::size_t p) { pos_ = p; }
  std::size_t size() const { return buf_.size(); }
  bool at_end() const { return pos_ >= buf_.size(); }
  const TransferSyntax& transfer_syntax() const { return *ts_; }
  std::span<const std::uint8_t> buffer() const { return buf_; }

  // Attached to every RawBytes this decoder makes (an inflated buffer owns its bytes).
  void set_owner(std::shared_ptr<const std::vector<std::uint8_t>> owner) { owner_ = std::move(owner); }

  // With false, sequences are read and checked exactly as with true (same errors, same positions,
  // Pixel Representation noted inside them) but their items are not kept: for callers that never
  // look inside a sequence, which then costs no allocation per item element.
  void set_keep_items(bool keep) { keep_items_ = keep; }
  bool keep_items() const { return keep_items_; }
  // With false, a sequence whose items are not kept and do not read fails with a short error
  // instead of being read again for the detailed one (for readers that go on without it).
  void set_detailed_errors(bool detailed) { detailed_errors_ = detailed; }
  // With a set, top-level elements are read and checked as usual but only those with a tag in it
  // are appended: for callers that look at a few known tags (the set must outlive the read).
  void set_top_level_filter(const TagSet* keep) { keep_top_ = keep; }

 private:
  // Reports the elements read since the last report to the thread's LongWork (a caller that gives
  // up its lock only for long reads), a few hundred at a time; called between elements, where
  // nothing of the caller's is used. Elements, not bytes: skipping a large value is no work.
  void report_work() {
    if (unreported_ >= REPORT_STEP) [[unlikely]] {
      support::LongWork::report(unreported_);
      unreported_ = 0;
    }
  }
  static constexpr std::size_t REPORT_STEP = 256;
  // Notes Pixel Representation from the value at `at` of an element just decoded.
  void note_pixel_representation(Tag t, std::uint32_t length, std::size_t at) {
    if (t == PIXEL_REPRESENTATION_TAG && length >= 2) pixel_representation_ = u16(at);
  }
  // The length of an explicit VR header whose VR is set, at the position (the buffer holds it).
  void set_explicit_length(ElementHeader& h) const {
    if (vr_has_long_length(h.vr)) {
      h.length = u32(pos_ + 8);
      h.header_size = 12;
    } else {
      h.length = u16(pos_ + 6);
      h.header_size = 8;
    }
  }
  static Tag tag_in_one_store(std::uint16_t group, std::uint16_t element) {
    static_assert(sizeof(Tag) == 4 && offsetof(Tag, group) == 0 && offsetof(Tag, element) == 2);
    const std::uint32_t v = std::endian::native == std::endian::little
                                ? (std::uint32_t(element) << 16) | group
                                : (std::uint32_t(group) << 16) | element;
    return std::bit_cast<Tag>(v);
  }
  std::uint16_t u16(std::size_t at) const {
    const std::uint8_t* p = buf_.data() + at;
    return ts_->byte_order == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                                : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint8_t* p = buf_.data() + at;
    if (ts_->byte_order == ByteOrder::Little)
      return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
             (std::uint32_t(p[3]) << 24);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
  }
  // decode_header where decode_header_into declines, out of line: decode_header_rest decodes (an
  // item header too) or tells why not, decode_header_slow turns that into the header or the error.
  enum class SlowHeader : std::uint8_t { Ok, Eof8, Eof12, InvalidVr };
  SlowHeader decode_header_rest(ElementHeader& h);
  Result<ElementHeader> decode_header_slow();
  [[gnu::cold]] Error header_eof(std::size_t need, std::size_t have) const;
  [[gnu::cold]] Error invalid_vr(Tag t) const;
  Result<Value> read_fragments(const ElementHeader& h);
  Result<Sequence> read_sequence(const ElementHeader& h, int depth, bool implicit_items);
  // Reads the plain elements (defined length, neither SQ nor UN, value within `end`) that follow in
  // a little-endian syntax, as read_dataset's loop would, with each header held in registers:
  // appended when `ds` is given and `filter` (when given) holds the tag, counted in top_read_ when
  // `top_level`. Stops, consuming nothing of it, at the first element that needs read_dataset (an
  // item or delimiter, a sequence, UN, an undefined length, the last 12 bytes of the buffer).
  template <bool Explicit>
  void read_plain_run(DataSet* ds, const TagSet* filter, std::size_t end, bool top_level);
  void read_plain_elements(DataSet* ds, const TagSet* filter, std::size_t end, bool top_level) {
    if (ts_->byte_order != ByteOrder::Little) return;
    if (ts_->explicit_vr)
      read_plain_run<true>(ds, filter, end, top_level);
    else
      read_plain_run<false>(ds, filter, end, top_level);
  }
  // What read_sequence, read_dataset, read_element_value and read_fragments do to items that are not
  // kept, without building anything: the same checks in the same order, Pixel Representation noted
  // alike, false where they would fail (read_sequence then reads again from the same place to say
  // why, so error texts cost nothing on the common path).
  bool check_sequence(const ElementHeader& h, int depth, bool implicit_items);
  bool check_items(const ElementHeader& h, int depth);
  bool check_dataset(std::size_t end, bool until_item_delimiter, int depth);
  bool check_element_value(const ElementHeader& h, int depth);
  bool check_fragments();

  std::span<const std::uint8_t> buf_;
  std::size_t pos_;
  const TransferSyntax* ts_;
  int pixel_representation_ = -1;
  bool keep_items_ = true;
  bool detailed_errors_ = true;
  const TagSet* keep_top_ = nullptr;
  std::size_t top_read_ = 0;    // top-level elements read whole
  std::size_t unreported_ = 0;  // elements read since report_work last reported
  TopLevelStop top_stop_;
  std::shared_ptr<const std::vector<std::uint8_t>> owner_;
};

}  // namespace morva::codec
