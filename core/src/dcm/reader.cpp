#include "dcm/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "codec/dictionary.h"
#include "codec/le.h"
#include "dcm/private_dict.h"
#include "support/number_text.h"

namespace morva::dcm {

using codec::DataSet;
using codec::ElementDecoder;
using codec::ElementHeader;
using codec::Tag;
using codec::VR;

namespace {

constexpr std::string_view NOT_DICOM =
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)";

Result<codec::FileMetaTable> build_meta_with_ts(std::string_view ts) {
  codec::FileMetaTableBuilder b;
  b.transfer_syntax(std::string(ts));
  auto m = b.build();
  if (!m) return Error{"Failed to build meta: " + m.error()};
  return m;
}

// Reads one element's value (not a sequence) the tolerant way: a failure drops the element and
// skips its defined length. `depth` is the nesting of the element (UN sequences count from it).
bool read_or_skip(ElementDecoder& d, const ElementHeader& h, codec::Value& out, int depth) {
  auto v = d.read_value(h, depth);
  if (v) {
    out = std::move(*v);
    return true;
  }
  if (!h.undefined_length()) d.skip_bytes(h.length);
  return false;
}

std::uint32_t encoded_length(const ElementHeader& h, const codec::Value& v) {
  if (const auto* r = std::get_if<codec::RawBytes>(&v)) return static_cast<std::uint32_t>(r->size);
  return h.length;
}

// Implicit VR leaves private elements UN; the private dictionary knows the VR of many of them.
// Only the VR changes (never to SQ): the bytes stay as read, so writing back is unaffected.
void type_private_elements(DataSet& ds, int depth = 0) {
  if (depth > codec::MAX_SEQUENCE_DEPTH) return;
  for (auto& e : ds.elements()) {
    if (codec::Sequence* seq = e.sequence()) {
      for (auto& item : seq->items) type_private_elements(*item.data, depth + 1);
      continue;
    }
    if (e.vr != VR::UN || !e.tag.is_private() || e.tag.element < 0x1000 || e.raw() == nullptr) continue;
    const codec::Element* creator = ds.get(Tag(e.tag.group, static_cast<std::uint16_t>(e.tag.element >> 8)));
    if (creator == nullptr || creator->raw() == nullptr) continue;
    std::string_view name = support::trim_ascii(creator->raw()->text());
    while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    auto vr = get_private_tag_vr(e.tag.group, static_cast<std::uint8_t>(e.tag.element & 0xFF), name);
    if (vr && *vr != VR::SQ && *vr != VR::UN) e.vr = *vr;
  }
}

void type_private_elements_if_implicit(codec::FileObject& fo) {
  const codec::TransferSyntax* ts = codec::find_transfer_syntax(fo.meta.transfer_syntax);
  if (ts != nullptr && !ts->explicit_vr) type_private_elements(fo.dataset);
}

}  // namespace

std::optional<RawTagPeek> parse_raw_dicom_tag(const std::uint8_t* b, std::size_t n, std::size_t p) {
  if (p > n || n - p < 8) return std::nullopt;
  auto le16 = [&](std::size_t at) { return codec::le16(b + at); };
  auto le32 = [&](std::size_t at) { return codec::le32(b + at); };
  RawTagPeek r{le16(p), le16(p + 2), 0};
  auto vr = codec::vr_from_bytes(b[p + 4], b[p + 5]);
  static constexpr std::array<VR, 11> LONG = {VR::OB, VR::OD, VR::OF, VR::OL, VR::OV, VR::OW,
                                              VR::SQ, VR::UC, VR::UN, VR::UR, VR::UT};
  bool is_long = vr && std::find(LONG.begin(), LONG.end(), *vr) != LONG.end();
  if (is_long && n - p >= 12 && b[p + 6] == 0 && b[p + 7] == 0) {
    std::uint32_t len = le32(p + 8);
    r.next = len == codec::UNDEFINED_LENGTH ? p + 12 : std::uint64_t(p) + 12 + len;
  } else if (vr && !is_long) {
    r.next = std::uint64_t(p) + 8 + le16(p + 6);
  } else {
    std::uint32_t len = le32(p + 4);
    r.next = len == codec::UNDEFINED_LENGTH ? p + 8 : std::uint64_t(p) + 8 + len;
  }
  return r;
}

bool validate_raw_dicom_start(const std::uint8_t* b, std::size_t n) {
  if (n <= 7) return false;
  struct Sig {
    std::uint8_t len;
    std::uint8_t bytes[8];
  };
  static constexpr Sig SIGS[] = {
      {2, {0x1F, 0x8B}},
      {8, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
      {4, {0x50, 0x4B, 0x03, 0x04}},
      {4, {0x50, 0x4B, 0x05, 0x06}},
      {4, {0x50, 0x4B, 0x07, 0x08}},
      {3, {0xFF, 0xD8, 0xFF}},
      {4, {0x25, 0x50, 0x44, 0x46}},
      {2, {0x42, 0x4D}},
      {6, {0x47, 0x49, 0x46, 0x38, 0x37, 0x61}},
      {6, {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}},
      {4, {0x49, 0x49, 0x2A, 0x00}},
      {4, {0x4D, 0x4D, 0x00, 0x2A}},
      {4, {0x7F, 0x45, 0x4C, 0x46}},
      {2, {0x4D, 0x5A}},
      {4, {0xCA, 0xFE, 0xBA, 0xBE}},
      {4, {0xCE, 0xFA, 0xED, 0xFE}},
      {4, {0xCF, 0xFA, 0xED, 0xFE}},
      {4, {0x4F, 0x67, 0x67, 0x53}},
      {4, {0x66, 0x4C, 0x61, 0x43}},
      {3, {0x49, 0x44, 0x33}},
      {4, {0x52, 0x49, 0x46, 0x46}},
      {4, {0x1A, 0x45, 0xDF, 0xA3}},
      {6, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}},
      {6, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}},
      {3, {0x42, 0x5A, 0x68}},
      {6, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}},
  };
  for (const auto& s : SIGS)
    if (n >= s.len && std::memcmp(b, s.bytes, s.len) == 0) return false;
  std::uint32_t le = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                     (std::uint32_t(b[3]) << 24);
  std::uint32_t be =
      (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  if (le == 348 || le == 540 || be == 348 || be == 540) return false;
  auto first = parse_raw_dicom_tag(b, n, 0);
  if (!first || first->group == 0x0000 || first->group >= 0xFFF0) return false;
  if (first->next > n || n - first->next < 8) return false;
  auto second = parse_raw_dicom_tag(b, n, static_cast<std::size_t>(first->next));
  if (!second || second->group == 0x0000 || second->group >= 0xFFF0) return false;
  std::uint32_t t1 = (std::uint32_t(first->group) << 16) | first->element;
  std::uint32_t t2 = (std::uint32_t(second->group) << 16) | second->element;
  return t1 < t2;
}

std::vector<codec::Item> parse_sequence_items(ElementDecoder& d, std::uint32_t length, Tag tag, int depth) {
  std::vector<codec::Item> items;
  // Deeper content ends the sequence the way an undecodable header does.
  if (depth >= codec::MAX_SEQUENCE_DEPTH) return items;
  const bool undefined = length == codec::UNDEFINED_LENGTH;
  const std::size_t start = d.position();
  while (undefined || d.position() - start < length) {
    Tag item_tag;
    std::uint32_t m = 0;
    if (!d.try_decode_item_header(item_tag, m)) break;
    if (item_tag == codec::SEQUENCE_DELIMITATION_TAG) break;
    if (item_tag == codec::ITEM_DELIMITATION_TAG) continue;
    if (item_tag != codec::ITEM_TAG) break;
    // A decoder that keeps no items reads them all the same, into a data set that keeps nothing.
    const bool keep = d.keep_items();
    codec::Item item;
    DataSet discarded;
    item.data =
        keep ? std::make_shared<DataSet>(d.transfer_syntax().byte_order, codec::DEFAULT_CHARSET) : nullptr;
    DataSet& into = keep ? *item.data : discarded;
    item.undefined_length = m == codec::UNDEFINED_LENGTH;
    if (m != 0) {
      const std::size_t item_start = d.position();
      ElementHeader h;
      while (m == codec::UNDEFINED_LENGTH || d.position() - item_start < m) {
        if (!d.try_decode_header(h)) break;
        d.apply_signed_pixel_rule(h);
        if (h.tag == codec::ITEM_DELIMITATION_TAG) break;
        if (h.tag.group == 0xFFFE) continue;  // a stray item or delimiter is no element
        if (d.is_plain_value(h)) {
          if (keep)
            into.append_unordered(h.tag, h.vr, h.length, d.take_plain_value(h));
          else
            d.take_plain_value(h);
          continue;
        }
        if (h.vr == VR::SQ) {
          codec::Sequence seq;
          seq.undefined_length = h.undefined_length();
          seq.items = parse_sequence_items(d, h.length, h.tag, depth + 1);
          if (keep) into.append_unordered(codec::Element{h.tag, VR::SQ, h.length, std::move(seq)});
          continue;
        }
        codec::Value v;
        if (read_or_skip(d, h, v, depth + 1) && keep)
          into.append_unordered(codec::Element{h.tag, h.vr, encoded_length(h, v), std::move(v)});
      }
    }
    if (!keep) continue;
    item.data->restore_order();
    items.push_back(std::move(item));
  }
  (void)tag;
  return items;
}

namespace {

// The tolerant top-level loop: elements from the decoder's position to the end of its buffer, into
// `out` (which may already hold elements read before that position).
// `keep`, when given, names the tags of the elements appended (all are read and counted).
void read_raw_elements(ElementDecoder& d, RawParse& out, const codec::TagSet* keep = nullptr) {
  ElementHeader h;
  while (d.try_decode_header(h)) {
    d.apply_signed_pixel_rule(h);
    // A stray item or delimiter (damaged nesting) is no element; what follows it is read on.
    if (h.tag.group == 0xFFFE) continue;
    const bool kept = keep == nullptr || keep->contains(h.tag);
    if (d.is_plain_value(h)) {
      if (kept)
        out.dataset.append_unordered(h.tag, h.vr, h.length, d.take_plain_value(h));
      else
        d.take_plain_value(h);
      ++out.count;
      continue;
    }
    if (h.vr == VR::SQ) {
      codec::Sequence seq;
      seq.undefined_length = h.undefined_length();
      seq.items = parse_sequence_items(d, h.length, h.tag);
      if (kept) out.dataset.append_unordered(codec::Element{h.tag, VR::SQ, h.length, std::move(seq)});
      ++out.count;
      continue;
    }
    codec::Value v;
    if (read_or_skip(d, h, v, 0)) {
      if (kept) out.dataset.append_unordered(codec::Element{h.tag, h.vr, encoded_length(h, v), std::move(v)});
      ++out.count;
    }
  }
  out.dataset.restore_order();
  // Text decodes per (0008,0005) when it was read, items inheriting it, as in the strict reader.
  codec::apply_specific_character_set(out.dataset, codec::DEFAULT_CHARSET);
}

}  // namespace

Result<RawParse> try_parse_raw_dicom(Cursor& cursor, const codec::TransferSyntax& ts,
                                     const codec::ReadOptions& options) {
  // A deflated data set is decoded from its inflated bytes (as much as inflates when the input is
  // cut short); the compressed bytes themselves are never read as elements.
  std::shared_ptr<const std::vector<std::uint8_t>> inflated;
  if (ts.deflated) {
    auto raw = codec::inflate_dataset(cursor.data.subspan(std::min(cursor.pos, cursor.data.size())),
                                      options.deflated_stop_tags);
    if (!raw) return Error{"Failed to create decoder: " + raw.error()};
    inflated = codec::share_inflated(std::move(raw->bytes));
  }
  ElementDecoder d(inflated ? std::span<const std::uint8_t>(*inflated) : cursor.data,
                   inflated ? 0 : cursor.pos, ts);
  if (inflated) d.set_owner(inflated);
  d.set_keep_items(options.sequence_items);
  RawParse out;
  out.dataset = DataSet(ts.byte_order, codec::DEFAULT_CHARSET);
  read_raw_elements(d, out, options.top_level_tags);
  cursor.pos = inflated ? cursor.data.size() : std::min(d.position(), cursor.data.size());
  return out;
}

Result<codec::FileMetaTable> parse_file_meta_group(Cursor& cursor) {
  ElementDecoder d(cursor.data, cursor.pos, codec::explicit_vr_little_endian());
  codec::FileMetaTableBuilder b;
  bool have_ts = false;
  for (;;) {
    std::size_t at = d.position();
    auto h = d.decode_header();
    if (!h) {
      cursor.pos = std::min(d.position(), cursor.data.size());
      break;
    }
    d.apply_signed_pixel_rule(*h);
    if (h->tag.group != 0x0002) {
      cursor.pos = at;
      break;
    }
    auto v = d.read_value(*h);
    if (!v) {
      if (!h->undefined_length()) d.skip_bytes(h->length);
      continue;
    }
    const auto* raw = std::get_if<codec::RawBytes>(&*v);
    if (raw == nullptr) continue;
    std::string_view bytes = raw->text();
    if (!codec::is_valid_utf8(bytes)) continue;
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    std::string text(support::trim_ascii(bytes));
    switch (h->tag.element) {
      case 0x0002:
        b.media_storage_sop_class_uid(text);
        break;
      case 0x0003:
        b.media_storage_sop_instance_uid(text);
        break;
      case 0x0010:
        b.transfer_syntax(text);
        have_ts = true;
        break;
      case 0x0012:
        b.implementation_class_uid(text);
        break;
      case 0x0013:
        b.implementation_version_name(text);
        break;
      default:
        break;
    }
  }
  if (!have_ts) b.transfer_syntax(std::string(codec::EXPLICIT_VR_LE_UID));
  auto m = b.build();
  if (!m) return Error{"Failed to build FileMetaTable: " + m.error()};
  return m;
}

Result<TsWithPosition> parse_file_meta_and_get_ts_with_position(Cursor& cursor) {
  cursor.pos = 132;
  auto meta = parse_file_meta_group(cursor);
  if (!meta) return std::move(meta).take_error();
  return TsWithPosition{meta->transfer_syntax, cursor.pos};
}

Result<codec::FileObject> read_part10_tolerant(std::span<const std::uint8_t> bytes,
                                               const codec::ReadOptions& options,
                                               codec::StoppedRead* stopped) {
  if (bytes.size() < 132) return Error{"Failed to read file header: failed to fill whole buffer"};
  Cursor cursor{bytes, 132};
  auto meta = parse_file_meta_group(cursor);
  codec::FileMetaTable table;
  if (meta) {
    table = std::move(*meta);
  } else {
    cursor.pos = 132;
    MORVA_ASSIGN_OR_RETURN(table, build_meta_with_ts(codec::EXPLICIT_VR_LE_UID));
  }
  const codec::TransferSyntax* ts = codec::find_transfer_syntax(table.transfer_syntax);
  if (ts == nullptr) return Error{"Unknown transfer syntax: " + table.transfer_syntax};
  RawParse parsed;
  if (stopped != nullptr && stopped->ts == ts && stopped->dataset_start == cursor.pos) {
    // The strict read began the data set where this read does, in the same syntax: every
    // top-level element it read whole is read here the same way (same values, same positions, same
    // Pixel Representation noted), so this read goes on from the element it failed on.
    std::span<const std::uint8_t> buf =
        stopped->inflated ? std::span<const std::uint8_t>(*stopped->inflated) : bytes;
    ElementDecoder d(buf, 0, *ts);
    if (stopped->inflated) d.set_owner(stopped->inflated);
    d.set_keep_items(options.sequence_items);
    d.resume_at(stopped->resume, stopped->pixel_representation);
    parsed.count = stopped->elements_read;
    parsed.dataset = std::move(stopped->dataset);
    read_raw_elements(d, parsed, options.top_level_tags);
  } else {
    auto p = try_parse_raw_dicom(cursor, *ts, options);
    if (!p) return Error{"Failed to parse dataset: " + p.error()};
    parsed = std::move(*p);
  }
  if (parsed.count == 0) return Error{"No elements found in dataset"};
  codec::FileObject fo{std::move(table), std::move(parsed.dataset)};
  type_private_elements_if_implicit(fo);
  return fo;
}

Result<codec::FileObject> from_reader_flexible(std::span<const std::uint8_t> bytes,
                                               const codec::ReadOptions& options) {
  if (bytes.size() < 132) return Error{"Failed to read file header: failed to fill whole buffer"};
  Cursor cursor{bytes, 0};
  const std::uint8_t* head = bytes.data();
  if (std::memcmp(head + 128, "DICM", 4) == 0) {
    codec::StoppedRead stopped;
    auto strict = codec::read_part10(bytes, options, &stopped);
    if (strict) {
      type_private_elements_if_implicit(*strict);
      return strict;
    }
    return read_part10_tolerant(bytes, options, &stopped);
  }
  if (validate_raw_dicom_start(head, 132)) {
    auto implicit = try_parse_raw_dicom(cursor, codec::implicit_vr_little_endian(), options);
    // An explicit data set can pass as implicit for an element or two (an SQ first element reads
    // as a sequence of nonsense length) and would then lose the rest: the explicit reading wins
    // when it finds more elements. On a real implicit data set it stops at the first header.
    if (implicit && implicit->count > 0) {
      Cursor second{bytes, 0};
      auto explicit_ = try_parse_raw_dicom(second, codec::explicit_vr_little_endian(), options);
      if (explicit_ && explicit_->count > implicit->count) {
        MORVA_ASSIGN_OR_RETURN(auto table, build_meta_with_ts(codec::EXPLICIT_VR_LE_UID));
        return codec::FileObject{std::move(table), std::move(explicit_->dataset)};
      }
    }
    if (implicit && implicit->count > 0) {
      MORVA_ASSIGN_OR_RETURN(auto table, build_meta_with_ts(codec::IMPLICIT_VR_LE_UID));
      codec::FileObject fo{std::move(table), std::move(implicit->dataset)};
      type_private_elements(fo.dataset);
      return fo;
    }
    cursor.pos = 0;
    auto explicit_ = try_parse_raw_dicom(cursor, codec::explicit_vr_little_endian(), options);
    if (!explicit_) return Error{"Failed to parse with both Implicit and Explicit VR: " + explicit_.error()};
    MORVA_ASSIGN_OR_RETURN(auto table, build_meta_with_ts(codec::EXPLICIT_VR_LE_UID));
    return codec::FileObject{std::move(table), std::move(explicit_->dataset)};
  }
  return Error{std::string(NOT_DICOM)};
}

Result<bool, support::OsError> is_dicom_part10(std::FILE* f) {
  std::uint8_t pre[128];
  errno = 0;
  std::size_t n = std::fread(pre, 1, sizeof pre, f);
  if (n < sizeof pre && std::ferror(f)) return support::OsError{errno};
  bool answer = false;
  // A meta group that cannot be read, for whatever reason, makes the answer no.
  if (n == sizeof pre) answer = codec::read_file_meta_stream(f).ok();
  if (std::fseek(f, 0, SEEK_SET) != 0) return support::OsError{errno};
  return answer;
}

}  // namespace morva::dcm
