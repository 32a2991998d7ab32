/*
 * Walks an encoded data set, turning headers into tag, VR and length, and values into views of the
 * buffer. Sequences become item data sets, and encapsulated pixel data becomes fragment views.
 * read_dataset alternates a fast loop over plain defined-length elements with a general path that
 * decodes one header and dispatches on its VR and length; sequences recurse through read_sequence
 * with depth bounded by MAX_SEQUENCE_DEPTH. The check_ methods walk the same grammar without
 * building anything and only answer whether it reads. pos_ is the cursor every method advances,
 * and ts_ switches to implicit VR little endian inside UN sequences.
 */
#include "codec/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "codec/dictionary.h"

namespace morva::codec {

namespace {

std::string at_text(std::size_t pos) {
  return " at offset " + std::to_string(pos);
}

// For example, need 8 and have 3 at offset 100 read "... at offset 100 needs 8 bytes, 3 remain
// (EOF)".
Error eof(const char* what, std::size_t pos, std::size_t need, std::size_t have) {
  return Error{std::string("UnexpectedEndOfElement: ") + what + at_text(pos) + " needs " +
               std::to_string(need) + " bytes, " + std::to_string(have) + " remain (EOF)"};
}

// Private tags give false without consulting the dictionary. A public tag counts only when tag_vr
// reports SQ, so an unknown tag gives false.
bool is_sequence_tag(Tag t) {
  if (t.is_private()) return false;
  return tag_vr(t) == VR::SQ;
}

}  // namespace

// These rules are checked in order: element 0000 gives UL even in a private group, private
// creators give LO, other private elements give UN, and Pixel Data gives OW. Everything else takes
// the dictionary's VR, or UN when the tag is unknown.
VR implicit_vr_for(Tag t) {
  if (t.element == 0x0000) return VR::UL;
  if (t.is_private()) return t.is_private_creator() ? VR::LO : VR::UN;
  if (t == PIXEL_DATA_TAG) return VR::OW;
  return tag_vr(t).value_or(VR::UN);
}

// The decoder keeps a pointer to ts, so the transfer syntax must outlive it.
ElementDecoder::ElementDecoder(std::span<const std::uint8_t> buf, std::size_t pos, const TransferSyntax& ts)
    : buf_(buf), pos_(pos), ts_(&ts) {}

// Item and delimiter headers are 8 bytes with no VR in every syntax. The fast
// try_decode_item_header goes first, and the rest only chooses the error: too few bytes, or the
// tag found, which is read only once 8 bytes are known to remain.
Result<ElementHeader> ElementDecoder::decode_item_header() {
  ElementHeader h;
  if (try_decode_item_header(h.tag, h.length)) {
    h.header_size = 8;
    h.vr = VR::UN;
    return h;
  }
  const std::size_t remain = pos_ < buf_.size() ? buf_.size() - pos_ : 0;
  if (remain < 8) return eof("item header", pos_, 8, remain);
  return Error{"expected an item or delimitation item" + at_text(pos_) + ", found " +
               tag_text(Tag(u16(pos_), u16(pos_ + 2)))};
}

// Reports the outcome instead of raising an error, so check_dataset can use it too. pos_ moves
// only on Ok, which lets the error paths reread the header at pos_. Explicit VRs with a long
// length need 12 bytes, and that is tested before set_explicit_length reads them.
ElementDecoder::SlowHeader ElementDecoder::decode_header_rest(ElementHeader& h) {
  const std::size_t remain = pos_ < buf_.size() ? buf_.size() - pos_ : 0;
  if (remain < 8) return SlowHeader::Eof8;
  h.tag = Tag(u16(pos_), u16(pos_ + 2));
  if (h.tag.group == 0xFFFE) {
    h.vr = VR::UN;
    h.length = u32(pos_ + 4);
    h.header_size = 8;
  } else if (!ts_->explicit_vr) {
    h.vr = implicit_vr_for(h.tag);
    h.length = u32(pos_ + 4);
    h.header_size = 8;
  } else {
    const auto vr = vr_from_bytes(buf_[pos_ + 4], buf_[pos_ + 5]);
    if (!vr) return SlowHeader::InvalidVr;
    h.vr = *vr;
    if (vr_has_long_length(h.vr) && remain < 12) return SlowHeader::Eof12;
    set_explicit_length(h);
  }
  pos_ += h.header_size;
  return SlowHeader::Ok;
}

Result<ElementHeader> ElementDecoder::decode_header_slow() {
  ElementHeader h;
  switch (decode_header_rest(h)) {
    case SlowHeader::Ok:
      return h;
    case SlowHeader::Eof8:
      return header_eof(8, pos_ < buf_.size() ? buf_.size() - pos_ : 0);
    case SlowHeader::Eof12:
      // Eof12 comes only when at least 8 bytes remain, so this subtraction does not wrap.
      return header_eof(12, buf_.size() - pos_);
    case SlowHeader::InvalidVr:
      break;
  }
  return invalid_vr(Tag(u16(pos_), u16(pos_ + 2)));
}

Error ElementDecoder::header_eof(std::size_t need, std::size_t have) const {
  return eof("element header", pos_, need, have);
}

// Formats the two VR bytes as hex; for example, bytes 0x12 and 0x34 give "1234".
Error ElementDecoder::invalid_vr(Tag t) const {
  const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 4; i < 6; ++i) {
    s.push_back(d[buf_[pos_ + i] >> 4]);
    s.push_back(d[buf_[pos_ + i] & 15]);
  }
  return Error{"invalid VR bytes 0x" + s + " for " + tag_text(t) + at_text(pos_)};
}

// The sum is clamped at SIZE_MAX instead of wrapping. A huge declared length then leaves pos_ past
// the buffer, and later pos_ < size tests fail rather than rereading earlier bytes.
void ElementDecoder::skip_bytes(std::uint64_t n) {
  std::uint64_t p = static_cast<std::uint64_t>(pos_) + n;
  pos_ = p > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(p);
}

// Fragments run until the sequence delimitation item. Each one must be a defined-length item, and
// its bytes become a view sharing owner_. The first item, the basic offset table, is kept like the
// others.
Result<Value> ElementDecoder::read_fragments(const ElementHeader& h) {
  Fragments f;
  for (;;) {
    std::size_t at = pos_;
    auto ih = decode_item_header();
    if (!ih) return Error{"in fragments of " + tag_text(h.tag) + ": " + ih.error()};
    if (ih->tag == SEQUENCE_DELIMITATION_TAG) break;
    if (ih->tag != ITEM_TAG || ih->undefined_length())
      return Error{"bad fragment item " + tag_text(ih->tag) + " in " + tag_text(h.tag) + at_text(at)};
    // pos_ may already lie past the buffer, hence the guard before subtracting.
    std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
    if (ih->length > remain) return eof("fragment", pos_, ih->length, remain);
    f.items.push_back(RawBytes{buf_.data() + pos_, ih->length, owner_});
    pos_ += ih->length;
  }
  return Value(std::move(f));
}

// An undefined length chooses between a sequence of implicit items (UN or SQ) and fragments. A
// defined-length value must fit in what remains; for example, length 10 with 6 bytes left reports
// "needs 10 bytes, 6 remain".
Result<Value> ElementDecoder::read_value(const ElementHeader& h, int depth) {
  if (h.undefined_length()) {
    // A UN element of undefined length is a sequence in implicit VR little endian; other
    // undefined-length values are item-encapsulated fragments (pixel data).
    if (h.vr == VR::UN || h.vr == VR::SQ) {
      MORVA_ASSIGN_OR_RETURN(Sequence s, read_sequence(h, depth, h.vr == VR::UN));
      return Value(std::move(s));
    }
    return read_fragments(h);
  }
  std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
  if (h.length > remain) return eof(("value of " + tag_text(h.tag)).c_str(), pos_, h.length, remain);
  if (h.vr == VR::UN && h.length > 0 && is_sequence_tag(h.tag)) {
    // A sequence written as UN with a defined length: its value is implicit VR little endian
    // items. When it does not read as items, its bytes are kept as they are.
    const std::size_t start = pos_;
    auto seq = read_sequence(h, depth, true);
    if (seq) return Value(std::move(*seq));
    // Rewinds so the failed attempt consumes nothing, and the bytes are then taken as a plain
    // value.
    pos_ = start;
  }
  return Value(take_plain_value(h));
}

// SQ of any length and UN of undefined length go straight to read_sequence. Everything else,
// including a defined-length UN that may be a sequence, goes through read_value.
Result<Value> ElementDecoder::read_element_value(const ElementHeader& h, int depth) {
  bool implicit_seq = h.vr == VR::UN && h.undefined_length();
  if (h.vr == VR::SQ || implicit_seq) {
    MORVA_ASSIGN_OR_RETURN(Sequence s, read_sequence(h, depth, implicit_seq));
    return Value(std::move(s));
  }
  return read_value(h, depth);
}

Result<Sequence> ElementDecoder::read_sequence(const ElementHeader& h, int depth, bool implicit_items) {
  if (depth >= MAX_SEQUENCE_DEPTH)
    return Error{"sequence nesting deeper than " + std::to_string(MAX_SEQUENCE_DEPTH) + " levels at " +
                 tag_text(h.tag) + at_text(pos_)};
  // Items of a UN sequence are implicit VR little endian whatever the file's syntax.
  const TransferSyntax* saved = ts_;
  if (implicit_items) ts_ = &implicit_vr_little_endian();
  // Restore puts ts_ back on every return path, including the early errors below, so a UN
  // sequence's syntax never leaks into the elements that follow it.
  struct Restore {
    ElementDecoder* d;
    const TransferSyntax* ts;
    ~Restore() { d->ts_ = ts; }
  } restore{this, saved};

  Sequence seq;
  seq.undefined_length = h.undefined_length();
  seq.implicit_items = implicit_items;
  // When items are not kept, the cheaper check_items walk runs first, and on success the empty
  // Sequence returns with pos_ already past it. On failure with detailed_errors_, the cursor and
  // Pixel Representation state are rewound so the full read can reproduce a located message.
  if (!keep_items_) {
    const std::size_t start = pos_;
    const int pixel_representation = pixel_representation_;
    if (check_items(h, depth)) return seq;
    if (!detailed_errors_) return Error{"items of sequence " + tag_text(h.tag) + " do not read"};
    // Read again below, to the same failure, for its error.
    pos_ = start;
    pixel_representation_ = pixel_representation;
  }
  // end is used only for a defined length; an undefined-length sequence ends at its delimitation
  // item.
  std::size_t end = 0;
  if (!h.undefined_length()) {
    std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
    if (h.length > remain) return eof(("sequence " + tag_text(h.tag)).c_str(), pos_, h.length, remain);
    end = pos_ + h.length;
  }
  for (;;) {
    if (!h.undefined_length() && pos_ >= end) break;
    std::size_t at = pos_;
    auto ih = decode_item_header();
    if (!ih) return Error{"in sequence " + tag_text(h.tag) + ": " + ih.error()};
    if (ih->tag == SEQUENCE_DELIMITATION_TAG) {
      if (h.undefined_length()) break;
      return Error{"sequence delimiter inside defined-length sequence " + tag_text(h.tag) + at_text(at)};
    }
    if (ih->tag != ITEM_TAG)
      return Error{"unexpected " + tag_text(ih->tag) + " in sequence " + tag_text(h.tag) + at_text(at)};
    // Items not kept are still read, into a data set that keeps nothing.
    Item item;
    DataSet discarded;
    DataSet* into = &discarded;
    if (keep_items_) {
      // Each kept item gets its own data set, in the current syntax's byte order and the default
      // character set.
      item.data = std::make_shared<DataSet>(ts_->byte_order, DEFAULT_CHARSET);
      into = item.data.get();
    }
    item.undefined_length = ih->undefined_length();
    if (ih->undefined_length()) {
      // An undefined-length item may run to the buffer's end, and read_dataset stops it at its
      // item delimitation item.
      MORVA_TRY(read_dataset(*into, buf_.size(), true, depth + 1));
    } else {
      std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
      if (ih->length > remain) return eof("item", pos_, ih->length, remain);
      std::size_t item_end = pos_ + ih->length;
      // For example, with the sequence ending at 200, an item starting at 190 with length 20 fails
      // here.
      if (!h.undefined_length() && item_end > end)
        return Error{"item overruns sequence " + tag_text(h.tag) + at_text(at)};
      MORVA_TRY(read_dataset(*into, item_end, false, depth + 1));
    }
    if (keep_items_) seq.items.push_back(std::move(item));
  }
  // A defined-length sequence must be filled exactly; the loop exits at pos_ >= end, so an
  // overshoot is caught here.
  if (!h.undefined_length() && pos_ != end)
    return Error{"items overrun sequence " + tag_text(h.tag) + at_text(pos_)};
  return seq;
}

// The fast path decodes consecutive plain elements straight from the bytes. It stops without an
// error at anything it does not handle: item tags, SQ or UN, undefined lengths, unknown VR codes,
// or values past end or the buffer. That element is then left at pos_ for read_dataset's general
// path. Explicit selects the header layout at compile time.
template <bool Explicit>
void ElementDecoder::read_plain_run(DataSet* ds, const TagSet* filter, std::size_t end, bool top_level) {
  static_assert(std::endian::native == std::endian::little, "the run loads little-endian fields as they are");
  const std::uint8_t* const b = buf_.data();
  const std::size_t size = buf_.size();
  // The run ends at `end` and 12 bytes before the buffer's end, whichever comes first (end <= size).
  const std::size_t stop = size >= 12 ? std::min(end, size - 11) : 0;
  std::size_t pos = pos_;
  std::size_t read = 0;
  while (pos < stop) {
    const std::uint8_t* p = b + pos;
    // The file's little-endian group and element are the Tag's own layout.
    Tag tag;
    std::memcpy(&tag, p, sizeof tag);
    if (tag.group == 0xFFFE) break;
    VR vr;
    std::uint32_t length;
    std::size_t header;
    if constexpr (Explicit) {
      const std::uint8_t code = vr_code_from_bytes(p[4], p[5]);
      // A zero code is an unknown VR, which the general path reports.
      if (code == 0) break;
      vr = vr_of_code(code);
      if (code & detail::VR_CODE_LONG_LENGTH) {
        std::memcpy(&length, p + 8, 4);
        header = 12;
      } else {
        length = static_cast<std::uint32_t>(p[6] | (p[7] << 8));
        header = 8;
      }
    } else {
      vr = implicit_vr_for(tag);
      std::memcpy(&length, p + 4, 4);
      header = 8;
    }
    if (pixel_representation_ > 0) [[unlikely]]
      vr = signed_pixel_vr(tag, vr);
    const std::size_t value = pos + header;
    // What is_plain_value asks, and the overrun read_dataset reports: both left to it.
    if (length == UNDEFINED_LENGTH || vr == VR::SQ || vr == VR::UN || length > size - value ||
        value + length > end)
      break;
    note_pixel_representation(tag, length, value);
    // With ds null (a check walk, or items not kept), elements are only skipped; filter keeps only
    // the chosen top-level tags.
    if (ds != nullptr && (filter == nullptr || filter->contains(tag)))
      ds->append_unordered(tag, vr, length, RawBytes{b + value, length, owner_});
    pos = value + length;
    ++read;
  }
  pos_ = pos;
  unreported_ += read;
  if (top_level) top_read_ += read;
}

// Reads elements until end, or, with until_item_delimiter, until an item delimitation item. Each
// round runs the fast loop and then handles the one element it stopped at. Elements are appended
// unordered and sorted once on a successful return.
Status ElementDecoder::read_dataset(DataSet& ds, std::size_t end, bool until_item_delimiter, int depth) {
  // A top-level element takes 16 bytes or more; past a few hundred, growth costs little.
  if (depth == 0 && end > pos_) ds.elements().reserve(std::min<std::size_t>((end - pos_) / 16 + 8, 512));
  while (pos_ < end) {
    // Nested levels pass a null data set unless items are kept, and they then only skip.
    read_plain_elements(depth == 0 || keep_items_ ? &ds : nullptr, depth == 0 ? keep_top_ : nullptr, end,
                        depth == 0);
    report_work();
    if (pos_ >= end) break;
    std::size_t at = pos_;
    // Noted before each top-level element: where a failure below leaves the read (the elements
    // before it are whole; the one that fails may already have noted Pixel Representation).
    if (depth == 0) top_stop_ = {at, ds.size(), top_read_, pixel_representation_};
    ElementHeader h;
    if (!decode_header_into(h)) [[unlikely]] {
      MORVA_ASSIGN_OR_RETURN(h, decode_header_slow());
    }
    ++unreported_;
    // An item delimitation item ends an undefined-length item. Any other FFFE tag here, or that
    // tag where no delimiter is expected, is an error.
    if (h.tag.group == 0xFFFE) {
      if (until_item_delimiter && h.tag == ITEM_DELIMITATION_TAG) {
        ds.restore_order();
        return {};
      }
      return Error{"unexpected " + tag_text(h.tag) + at_text(at)};
    }
    apply_signed_pixel_rule(h);
    // Most elements are plain values of defined length: a view of their bytes, made in place
    // (what read_element_value gives them, without building a Value and moving it twice).
    const bool keep = depth == 0 ? keep_top_ == nullptr || keep_top_->contains(h.tag) : keep_items_;
    if (is_plain_value(h)) {
      if (keep)
        ds.append_unordered(h.tag, h.vr, h.length, take_plain_value(h));
      else
        take_plain_value(h);
      // A value can fit the buffer yet move pos_ past end, which means it overruns the enclosing
      // item.
      if (pos_ > end) return Error{"element " + tag_text(h.tag) + " overruns its item" + at_text(at)};
      if (depth == 0) ++top_read_;
      continue;
    }
    auto v = read_element_value(h, depth);
    if (!v) return std::move(v).take_error();
    if (keep) ds.append_unordered(Element{h.tag, h.vr, h.length, std::move(*v)});
    if (pos_ > end) return Error{"element " + tag_text(h.tag) + " overruns its item" + at_text(at)};
    if (depth == 0) ++top_read_;
  }
  // The buffer ran out before the item delimitation item, reported as needing 8 more bytes.
  if (until_item_delimiter) return eof("item delimitation item", pos_, 8, 0);
  ds.restore_order();
  return {};
}

// Uses the same depth bound and syntax switch as read_sequence. ts_ is restored directly, since
// nothing returns in between.
bool ElementDecoder::check_sequence(const ElementHeader& h, int depth, bool implicit_items) {
  if (depth >= MAX_SEQUENCE_DEPTH) return false;
  const TransferSyntax* saved = ts_;
  if (implicit_items) ts_ = &implicit_vr_little_endian();
  const bool ok = check_items(h, depth);
  ts_ = saved;
  return ok;
}

// read_sequence's loop; the depth and the syntax of the items are set.
bool ElementDecoder::check_items(const ElementHeader& h, int depth) {
  const bool undefined = h.undefined_length();
  std::size_t end = 0;
  if (!undefined) {
    const std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
    if (h.length > remain) return false;
    end = pos_ + h.length;
  }
  for (;;) {
    if (!undefined && pos_ >= end) break;
    Tag tag;
    std::uint32_t length = 0;
    if (!try_decode_item_header(tag, length)) return false;
    if (tag == SEQUENCE_DELIMITATION_TAG) {
      if (undefined) break;
      return false;
    }
    if (tag != ITEM_TAG) return false;
    if (length == UNDEFINED_LENGTH) {
      if (!check_dataset(buf_.size(), true, depth + 1)) return false;
    } else {
      const std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
      if (length > remain) return false;
      const std::size_t item_end = pos_ + length;
      if (!undefined && item_end > end) return false;
      if (!check_dataset(item_end, false, depth + 1)) return false;
    }
  }
  // An undefined-length sequence has already met its delimiter; a defined-length one must end
  // exactly at end.
  return undefined || pos_ == end;
}

// Mirrors read_dataset without a data set or error text. Pixel Representation is still noted, so
// later VRs resolve as they would in a real read.
bool ElementDecoder::check_dataset(std::size_t end, bool until_item_delimiter, int depth) {
  while (pos_ < end) {
    read_plain_elements(nullptr, nullptr, end, false);
    report_work();
    if (pos_ >= end) break;
    ElementHeader h;
    if (!decode_header_into(h)) [[unlikely]] {
      if (decode_header_rest(h) != SlowHeader::Ok) return false;
    }
    ++unreported_;
    // A FFFE tag is success only when it is an item delimitation item inside an undefined-length
    // item.
    if (h.tag.group == 0xFFFE) return until_item_delimiter && h.tag == ITEM_DELIMITATION_TAG;
    apply_signed_pixel_rule(h);
    if (is_plain_value(h)) {
      note_pixel_representation(h.tag, h.length, pos_);
      pos_ += h.length;
    } else if (!check_element_value(h, depth)) {
      return false;
    }
    if (pos_ > end) return false;
  }
  // Reaching end without a delimiter succeeds only for a defined-length item.
  return !until_item_delimiter;
}

// read_element_value, then read_value.
bool ElementDecoder::check_element_value(const ElementHeader& h, int depth) {
  const bool implicit_seq = h.vr == VR::UN && h.undefined_length();
  if (h.vr == VR::SQ || implicit_seq) return check_sequence(h, depth, implicit_seq);
  if (h.undefined_length()) return check_fragments();  // UN and SQ went above
  const std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
  if (h.length > remain) return false;
  if (h.vr == VR::UN && h.length > 0 && is_sequence_tag(h.tag)) {
    const std::size_t start = pos_;
    if (check_sequence(h, depth, true)) return true;
    pos_ = start;
  }
  // Called only to advance pos_ past the value; the view it returns is discarded.
  take_plain_value(h);
  return true;
}

// Fragments must end with the sequence delimitation item; running off the buffer makes
// try_decode_item_header fail, which returns false.
bool ElementDecoder::check_fragments() {
  for (;;) {
    Tag tag;
    std::uint32_t length = 0;
    if (!try_decode_item_header(tag, length)) return false;
    if (tag == SEQUENCE_DELIMITATION_TAG) return true;
    if (tag != ITEM_TAG || length == UNDEFINED_LENGTH) return false;
    const std::size_t remain = pos_ <= buf_.size() ? buf_.size() - pos_ : 0;
    if (length > remain) return false;
    pos_ += length;
  }
}

}  // namespace morva::codec
