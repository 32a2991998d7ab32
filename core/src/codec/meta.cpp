/*
 * Reads and writes the file meta group (group 0002) in explicit VR little endian. read_file_meta
 * parses it from a buffer and read_file_meta_stream from a FILE*; both pass each element through
 * store_meta into a FileMetaTable. write_file_meta serializes a table with put_meta_element and
 * put_meta_text, then puts the group length element, computed from the body's size, in front.
 * FileMetaTableBuilder::build fills the implementation identity where it was left empty.
 */
#include "codec/meta.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/le.h"
#include "codec/tag.h"
#include "codec/vr.h"

namespace morva::codec {

namespace {

// Meta values larger than this are not meta values: the group is damaged.
constexpr std::uint32_t MAX_META_VALUE = 16u << 20;

// Drops trailing NULs and spaces and leading spaces, so "1.2.840\0" becomes "1.2.840" and " AE  "
// becomes "AE"; an all-space value becomes empty.
std::string meta_text(std::span<const std::uint8_t> v) {
  std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// Stores one meta element into the table; unknown elements are ignored.
void store_meta(FileMetaTable& t, std::uint16_t element, std::span<const std::uint8_t> v) {
  // A repeated element overwrites the earlier one. Element 0x0001 is kept as bytes, and 0x0102 is
  // set as an optional, so even an empty value counts as present.
  switch (element) {
    case 0x0001:
      t.information_version.assign(v.begin(), v.end());
      break;
    case 0x0002:
      t.media_storage_sop_class_uid = meta_text(v);
      break;
    case 0x0003:
      t.media_storage_sop_instance_uid = meta_text(v);
      break;
    case 0x0010:
      t.transfer_syntax = meta_text(v);
      break;
    case 0x0012:
      t.implementation_class_uid = meta_text(v);
      break;
    case 0x0013:
      t.implementation_version_name = meta_text(v);
      break;
    case 0x0016:
      t.source_application_entity_title = meta_text(v);
      break;
    case 0x0017:
      t.sending_application_entity_title = meta_text(v);
      break;
    case 0x0018:
      t.receiving_application_entity_title = meta_text(v);
      break;
    case 0x0100:
      t.private_information_creator_uid = meta_text(v);
      break;
    case 0x0102:
      t.private_information = std::vector<std::uint8_t>(v.begin(), v.end());
      break;
    default:
      break;
  }
}

void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_meta_element(std::vector<std::uint8_t>& o, std::uint16_t element, VR vr,
                      std::span<const std::uint8_t> v, std::uint8_t pad) {
  // An odd size is rounded up to even and the pad byte is appended after the value: 5 bytes give a
  // length of 6. A short-length VR keeps only the low 16 bits of len, so its values must stay
  // under 65536 bytes.
  std::size_t len = v.size() + (v.size() & 1);
  put16(o, 0x0002);
  put16(o, element);
  auto name = vr_name(vr);
  o.push_back(static_cast<std::uint8_t>(name[0]));
  o.push_back(static_cast<std::uint8_t>(name[1]));
  // Long-length VRs carry 2 reserved zero bytes and a 32-bit length (12-byte header); the others
  // carry a 16-bit length (8-byte header).
  if (vr_has_long_length(vr)) {
    put16(o, 0);
    put32(o, static_cast<std::uint32_t>(len));
  } else {
    put16(o, static_cast<std::uint16_t>(len));
  }
  o.insert(o.end(), v.begin(), v.end());
  if (v.size() & 1) o.push_back(pad);
}

void put_meta_text(std::vector<std::uint8_t>& o, std::uint16_t element, VR vr, const std::string& s,
                   bool always) {
  // Optional elements are left out when empty; required ones are written even when empty, with
  // length 0. UI values pad with NUL, the others with a space.
  if (s.empty() && !always) return;
  put_meta_element(o, element, vr, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()},
                   vr == VR::UI ? 0 : ' ');
}

}  // namespace

Result<FileMetaTable> FileMetaTableBuilder::build() const {
  // Works on a copy, so the builder stays reusable and its own table keeps empty identity fields.
  if (t_.transfer_syntax.empty()) return Error{"missing required element: Transfer Syntax UID (0002,0010)"};
  FileMetaTable t = t_;
  if (t.implementation_class_uid.empty()) t.implementation_class_uid = IMPLEMENTATION_CLASS_UID;
  if (t.implementation_version_name.empty()) t.implementation_version_name = IMPLEMENTATION_VERSION_NAME;
  return t;
}

Result<FileMetaTable> read_file_meta(std::span<const std::uint8_t> buf, std::size_t& pos,
                                     bool require_transfer_syntax) {
  // Works on a local offset: the caller's pos changes only on success, so a failure leaves it
  // where it was.
  std::size_t p = pos;
  if (buf.size() < p + 4 || std::memcmp(buf.data() + p, "DICM", 4) != 0)
    return Error{"missing DICM magic at offset " + std::to_string(p)};
  p += 4;
  FileMetaTable t;
  bool have_ts = false;
  std::optional<std::size_t> group_end;
  bool first = true;
  for (;;) {
    // group_end is known only once a group length element has been read first; the loop then ends
    // exactly there. Without it, the group ends at the first element outside group 0002 or when
    // fewer than 8 bytes remain.
    if (group_end && p == *group_end) break;
    if (buf.size() - p < 8) {
      if (group_end) return Error{"meta group truncated at offset " + std::to_string(p) + " (EOF)"};
      break;
    }
    std::uint16_t g = le16(buf.data() + p), e = le16(buf.data() + p + 2);
    if (g != 0x0002) {
      if (group_end)
        return Error{"meta group length disagrees with its elements at offset " + std::to_string(p)};
      break;
    }
    auto vr = vr_from_bytes(buf[p + 4], buf[p + 5]);
    if (!vr)
      return Error{"invalid VR in meta element " + tag_text(Tag(g, e)) + " at offset " + std::to_string(p)};
    std::size_t hdr = 8;
    std::uint32_t len;
    if (vr_has_long_length(*vr)) {
      if (buf.size() - p < 12) return Error{"meta group truncated at offset " + std::to_string(p) + " (EOF)"};
      len = le32(buf.data() + p + 8);
      hdr = 12;
    } else {
      len = le16(buf.data() + p + 6);
    }
    // Checking len against the bytes left keeps the subspan in range and p never past buf.size().
    // The undefined length 0xFFFFFFFF is refused.
    if (len == 0xFFFFFFFF || len > MAX_META_VALUE || len > buf.size() - p - hdr)
      return Error{"meta element " + tag_text(Tag(g, e)) + " has a bad length at offset " +
                   std::to_string(p)};
    std::span<const std::uint8_t> v = buf.subspan(p + hdr, len);
    if (e == 0x0000) {
      // The group length is accepted only as the first element, as UL with 4 bytes. For an element
      // at 132 whose value is 200, group_end is 132 + 8 + 4 + 200 = 344.
      if (!first || *vr != VR::UL || len != 4) return Error{"bad meta group length element"};
      group_end = p + hdr + len + le32(v.data());
      if (*group_end > buf.size()) return Error{"meta group length points past the end of the data"};
    } else {
      store_meta(t, e, v);
      if (e == 0x0010) have_ts = true;
    }
    first = false;
    p += hdr + len;
    // An element that runs past group_end means the stated length cuts an element in two.
    if (group_end && p > *group_end) return Error{"meta group length disagrees with its elements"};
  }
  // An element 0x0010 whose value trims to empty counts as no transfer syntax.
  if (require_transfer_syntax && (!have_ts || t.transfer_syntax.empty()))
    return Error{"meta group has no Transfer Syntax UID (0002,0010)"};
  pos = p;
  return t;
}

Result<FileMetaTable, MetaStreamError> read_file_meta_stream(std::FILE* f) {
  // Unlike the buffer reader, this has no group length to stop at. It stops at a clean end of file
  // or at the first header outside group 0002, whose 8 bytes have then already been read from the
  // stream.
  bool io_error = false;
  // The error of a failed read: the OS error after an I/O failure, else `format` (a content error).
  auto failure = [&](const char* format) {
    return io_error ? MetaStreamError{std::strerror(errno), true} : MetaStreamError{format, false};
  };
  // Returns 1 for a full read, 0 when nothing was read at a clean end, -1 on an I/O error (errno
  // then applies) and -2 for a partial read.
  auto read_exact = [&](void* dst, std::size_t n) -> int {
    std::size_t got = std::fread(dst, 1, n, f);
    if (got == n) return 1;
    if (std::ferror(f)) {
      io_error = true;
      return -1;
    }
    return got == 0 ? 0 : -2;  // 0: clean end, -2: truncated
  };
  std::uint8_t magic[4];
  if (read_exact(magic, 4) != 1 || std::memcmp(magic, "DICM", 4) != 0) return failure("missing DICM magic");
  FileMetaTable t;
  bool have_ts = false;
  for (;;) {
    std::uint8_t h[12];
    int rc = read_exact(h, 8);
    if (rc == 0) break;
    if (rc < 0) return failure("meta group truncated (EOF)");
    std::uint16_t g = le16(h), e = le16(h + 2);
    if (g != 0x0002) break;
    auto vr = vr_from_bytes(h[4], h[5]);
    // VR and length errors come from the content, so they are returned directly with io false.
    if (!vr) return MetaStreamError{"invalid VR in meta element " + tag_text(Tag(g, e))};
    std::uint32_t len;
    if (vr_has_long_length(*vr)) {
      if (read_exact(h + 8, 4) != 1) return failure("meta group truncated (EOF)");
      len = le32(h + 8);
    } else {
      len = le16(h + 6);
    }
    if (len == 0xFFFFFFFF || len > MAX_META_VALUE)
      return MetaStreamError{"meta element " + tag_text(Tag(g, e)) + " has a bad length"};
    // Grown as the bytes arrive: a length that lies about a short file sizes nothing.
    std::vector<std::uint8_t> v;
    // Reads in 64 KiB steps: a length of 150000 reads 65536, 65536 and then 18928 bytes.
    for (std::size_t got = 0; got < len;) {
      std::size_t step = std::min<std::size_t>(len - got, 64 * 1024);
      v.resize(got + step);
      if (read_exact(v.data() + got, step) != 1) return failure("meta group truncated (EOF)");
      got += step;
    }
    // The group length element is read and discarded: its value is not checked here.
    if (e != 0x0000) store_meta(t, e, v);
    if (e == 0x0010) have_ts = true;
  }
  if (!have_ts || t.transfer_syntax.empty())
    return MetaStreamError{"meta group has no Transfer Syntax UID (0002,0010)"};
  return t;
}

// The body is written first, so the group length can be computed from its size.
std::vector<std::uint8_t> write_file_meta(const FileMetaTable& m) {
  std::vector<std::uint8_t> body;
  // The information version is always written, as OB with a 32-bit length and NUL padding.
  put_meta_element(body, 0x0001, VR::OB, m.information_version, 0);
  put_meta_text(body, 0x0002, VR::UI, m.media_storage_sop_class_uid, true);
  put_meta_text(body, 0x0003, VR::UI, m.media_storage_sop_instance_uid, true);
  put_meta_text(body, 0x0010, VR::UI, m.transfer_syntax, true);
  put_meta_text(body, 0x0012, VR::UI, m.implementation_class_uid, true);
  put_meta_text(body, 0x0013, VR::SH, m.implementation_version_name, false);
  put_meta_text(body, 0x0016, VR::AE, m.source_application_entity_title, false);
  put_meta_text(body, 0x0017, VR::AE, m.sending_application_entity_title, false);
  put_meta_text(body, 0x0018, VR::AE, m.receiving_application_entity_title, false);
  put_meta_text(body, 0x0100, VR::UI, m.private_information_creator_uid, false);
  if (m.private_information) put_meta_element(body, 0x0102, VR::OB, *m.private_information, 0);
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + 12);
  std::uint8_t gl[4];
  // The group length is body.size() as 4 little-endian bytes, written as a UL element with 8
  // header bytes, which is why 12 bytes are reserved on top of the body.
  for (int i = 0; i < 4; ++i) gl[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
  put_meta_element(out, 0x0000, VR::UL, gl, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace morva::codec
