// Helpers for the codec tests: hand-built encoded bytes and the sample files under core/tests/data.
//
//   Bytes b;                                   // little endian
//   b.expl(0x0010, 0x0010, "PN", "Doe^John");  // explicit VR element, 16- or 32-bit length by VR
//   b.impl(0x0010, 0x0020, "12");              // implicit VR element
//   b.expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH).item(UNDEFINED_LENGTH) ... .item_end().seq_end();
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dataset.h"
#include "codec/transfer_syntax.h"
#include "codec/vr.h"

namespace morva::codec::test {

struct Bytes {
  std::vector<std::uint8_t> b;
  ByteOrder order = ByteOrder::Little;

  Bytes() = default;
  explicit Bytes(ByteOrder o) : order(o) {}

  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    if (order == ByteOrder::Little) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    }
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    if (order == ByteOrder::Little) {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    } else {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    }
    return *this;
  }
  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& tag(std::uint16_t g, std::uint16_t e) { return u16(g).u16(e); }

  // Explicit VR header; the length width follows the VR.
  Bytes& expl_header(std::uint16_t g, std::uint16_t e, std::string_view vr, std::uint32_t len) {
    tag(g, e).raw(vr);
    auto v = vr_from_name(vr);
    if (v && vr_has_long_length(*v)) return u16(0).u32(len);
    return u16(static_cast<std::uint16_t>(len));
  }
  Bytes& expl(std::uint16_t g, std::uint16_t e, std::string_view vr, std::string_view value) {
    return expl_header(g, e, vr, static_cast<std::uint32_t>(value.size())).raw(value);
  }
  Bytes& impl_header(std::uint16_t g, std::uint16_t e, std::uint32_t len) { return tag(g, e).u32(len); }
  Bytes& impl(std::uint16_t g, std::uint16_t e, std::string_view value) {
    return impl_header(g, e, static_cast<std::uint32_t>(value.size())).raw(value);
  }
  Bytes& item(std::uint32_t len) { return tag(0xFFFE, 0xE000).u32(len); }
  Bytes& item_end() { return tag(0xFFFE, 0xE00D).u32(0); }
  Bytes& seq_end() { return tag(0xFFFE, 0xE0DD).u32(0); }

  std::size_t size() const { return b.size(); }
};

// A Part 10 file: 128 zero bytes, "DICM", a meta group with the transfer syntax, then `body`.
inline std::vector<std::uint8_t> part10(std::string_view ts_uid, const std::vector<std::uint8_t>& body) {
  Bytes meta;
  std::string ts(ts_uid);
  if (ts.size() & 1) ts.push_back('\0');
  meta.expl(0x0002, 0x0010, "UI", ts);
  Bytes out;
  out.b.assign(128, 0);
  out.raw("DICM")
      .expl_header(0x0002, 0x0000, "UL", 4)
      .u32(static_cast<std::uint32_t>(meta.size()))
      .raw(meta.b);
  out.raw(body);
  return out.b;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(MORVA_SOURCE_DIR) + "/core/tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string text_of(const Element& e) {
  const RawBytes* r = e.raw();
  return r ? std::string(r->text()) : std::string();
}

// Deepest item nesting below `ds` (0 when it holds no sequence items).
inline int item_depth(const DataSet& ds) {
  int best = 0;
  for (const auto& e : ds.elements())
    if (const Sequence* s = e.sequence())
      for (const auto& it : s->items) best = std::max(best, 1 + item_depth(*it.data));
  return best;
}

}  // namespace morva::codec::test
