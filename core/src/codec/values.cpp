/*
 * Converts element values between their stored forms and the forms callers ask for. An element
 * holds either raw bytes read from a file or program-made Ints, Floats or Strings. to_ints,
 * to_floats and to_strings take program-made values as they are, and decode raw bytes using the
 * owning data set's byte order and character set. For text they try undecoded views of the bytes
 * (plain_text_views) before full decoding (raw_texts). encode_value goes the other way: it returns
 * read bytes unchanged and turns program-made values into bytes for the VR through the same
 * converters. check_int_range reports Ints that a VR cannot hold.
 */
#include "codec/values.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "codec/dictionary.h"
#include "support/number_text.h"

namespace morva::codec {

namespace {

// Copying in and out with memcpy avoids unaligned reads. The bytes are reversed when the wanted
// order is not the host's, so 01 02 read as big endian uint16 gives 0x0102 on any host.
template <typename T>
T load(const std::uint8_t* p, ByteOrder order) {
  std::uint8_t tmp[sizeof(T)];
  std::memcpy(tmp, p, sizeof(T));
  if ((order == ByteOrder::Big) == (std::endian::native == std::endian::little)) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
  }
  T v;
  std::memcpy(&v, tmp, sizeof(T));
  return v;
}

// A double outside the float range becomes an infinity (a plain cast would be undefined).
float to_float32(double d) {
  // NaN fails both tests and is cast as it is.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Mirrors load: the host bytes of the value are reversed under the same test and then appended.
template <typename T>
void store(std::vector<std::uint8_t>& out, T v, ByteOrder order) {
  std::uint8_t tmp[sizeof(T)];
  std::memcpy(tmp, &v, sizeof(T));
  if ((order == ByteOrder::Big) == (std::endian::native == std::endian::little)) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
  }
  out.insert(out.end(), tmp, tmp + sizeof(T));
}

// Lists the VRs whose leading spaces trim_value drops. For every other VR, a leading space is part
// of the value.
bool leading_space_insignificant(VR vr) {
  switch (vr) {
    case VR::AE:
    case VR::AS:
    case VR::CS:
    case VR::DA:
    case VR::DS:
    case VR::DT:
    case VR::IS:
    case VR::TM:
    case VR::UI:
      return true;
    default:
      return false;
  }
}

// Trailing spaces and NULs are always removed: " 12 " gives "12" under IS but " 12" under LO.
std::string_view trim_value(std::string_view s, VR vr) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  if (leading_space_insignificant(vr))
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  return s;
}

// Appends the values of raw text to `parts`: split at backslashes (single-valued VRs are not
// split), each trimmed as its VR says.
void split_raw(std::string_view s, VR vr, std::vector<std::string_view>& parts) {
  if (vr_is_single_valued_text(vr)) {
    parts.push_back(trim_value(s, vr));
    return;
  }
  for (;;) {
    const std::size_t bs = s.find('\\');
    parts.push_back(trim_value(s.substr(0, bs), vr));
    if (bs == std::string_view::npos) return;
    s.remove_prefix(bs + 1);
  }
}

// Raw text values decoded per the character set; non-charset VRs are ASCII and taken as they are.
std::vector<std::string> raw_texts(const RawBytes& r, VR vr, Charset cs) {
  std::vector<std::string> out;
  // LT and LO stand in here only as VRs that keep leading spaces. The whole text loses its
  // trailing padding at this point, and each value is then trimmed by its own VR in split_raw.
  std::string_view whole = trim_value(r.text(), vr_is_single_valued_text(vr) ? VR::LT : VR::LO);
  // Empty or all-padding bytes give no values at all, not one empty value.
  if (whole.empty()) return out;
  std::string decoded;
  std::string_view text = whole;
  if (vr_uses_charset(vr)) {
    decoded = decode_text(whole, cs);
    text = decoded;
  } else if (!is_valid_utf8(whole)) {
    decoded = decode_text(whole, DEFAULT_CHARSET);
    text = decoded;
  }
  std::vector<std::string_view> parts;
  split_raw(text, vr, parts);
  // The parts point into `decoded` or into the element's bytes, so they are copied into strings
  // before `decoded` goes out of scope.
  out.assign(parts.begin(), parts.end());
  return out;
}

template <typename T>
std::optional<std::vector<std::int64_t>> load_ints(const RawBytes& r, ByteOrder order) {
  // Rejects a size that is not a multiple of the width: 6 bytes of US give three values, 5 bytes
  // give nullopt, and no bytes give an empty vector.
  if (r.size % sizeof(T) != 0) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(r.size / sizeof(T));
  for (std::size_t i = 0; i + sizeof(T) <= r.size; i += sizeof(T))
    out.push_back(static_cast<std::int64_t>(load<T>(r.data + i, order)));
  return out;
}

template <typename T>
std::optional<std::vector<double>> load_floats(const RawBytes& r, ByteOrder order) {
  if (r.size % sizeof(T) != 0) return std::nullopt;
  std::vector<double> out;
  out.reserve(r.size / sizeof(T));
  for (std::size_t i = 0; i + sizeof(T) <= r.size; i += sizeof(T))
    out.push_back(static_cast<double>(load<T>(r.data + i, order)));
  return out;
}

// Every text parsed as a number; nullopt when any of them is not one.
template <typename T, typename Texts, typename Parse>
std::optional<std::vector<T>> parse_each(const Texts& texts, Parse parse) {
  std::vector<T> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto v = parse(t);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// The views of plain_text_views, kept per thread: header reads convert a few dozen numbers per file.
std::vector<std::string_view>& view_scratch() {
  // Being thread_local, one vector is reused per thread. Its views stay valid only until the next
  // call on the same thread, so each caller consumes them before returning.
  thread_local std::vector<std::string_view> views;
  return views;
}

// The raw text values parsed as numbers: from views of the bytes when they need no decoding.
template <typename T, typename Parse>
std::optional<std::vector<T>> parse_raw_texts(const RawBytes& r, VR vr, Charset cs, Parse parse) {
  auto& views = view_scratch();
  // plain_text_views succeeds when decoding would give back the same bytes, and then no strings
  // are built.
  if (plain_text_views(r, vr, views)) return parse_each<T>(views, parse);
  return parse_each<T>(raw_texts(r, vr, cs), parse);
}

std::string join_backslash(const std::vector<std::string>& vals) {
  std::string joined;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    if (i) joined.push_back('\\');
    joined += vals[i];
  }
  return joined;
}

// The shortest text of `d` that reads back as `d`, or, when that is longer than the 16 characters
// a DS value may have, the closest text that fits.
std::string ds_text(double d) {
  // Example: for 1.0/3, once the earlier forms exceed 16 characters, precision falls from 16 until
  // general format gives 0.33333333333333 at precision 14.
  std::string s = support::format_float(d);
  if (s.size() <= 16) return s;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);  // shortest, exponent form when shorter
  if (r.ptr - buf <= 16) return std::string(buf, r.ptr);
  for (int precision = 16; precision >= 1; --precision) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    if (r.ptr - buf <= 16) return std::string(buf, r.ptr);
  }
  return s;
}

}  // namespace

bool value_is_empty(const Element& e) {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        // Sequences and fragments count as present even when they hold no items.
        if constexpr (std::is_same_v<T, RawBytes>)
          return v.size == 0;
        else if constexpr (std::is_same_v<T, Sequence>)
          return false;
        else if constexpr (std::is_same_v<T, Fragments>)
          return false;
        else
          return v.values.empty();
      },
      e.value);
}

std::optional<std::vector<std::int64_t>> to_ints(const Element& e, const DataSet& owner) {
  // Program-made values skip decoding. Floats convert only when every one is exactly an int64, so
  // a single 2.5 makes the whole result nullopt.
  if (const auto* i = std::get_if<Ints>(&e.value)) return i->values;
  if (const auto* f = std::get_if<Floats>(&e.value)) {
    std::vector<std::int64_t> out;
    for (double d : f->values) {
      auto i = support::exact_int64(d);
      if (!i) return std::nullopt;
      out.push_back(*i);
    }
    return out;
  }
  if (const auto* s = std::get_if<Strings>(&e.value))
    return parse_each<std::int64_t>(s->values, int_from_text);
  const RawBytes* r = e.raw();
  if (r == nullptr) return std::nullopt;
  // Raw binary is read in the byte order of the data set that owns the element.
  ByteOrder o = owner.byte_order();
  switch (e.vr) {
    case VR::US:
    case VR::OW:
      return load_ints<std::uint16_t>(*r, o);
    case VR::SS:
      return load_ints<std::int16_t>(*r, o);
    case VR::UL:
    case VR::OL:
      return load_ints<std::uint32_t>(*r, o);
    case VR::SL:
      return load_ints<std::int32_t>(*r, o);
    case VR::SV:
      return load_ints<std::int64_t>(*r, o);
    case VR::UV:
    case VR::OV: {
      // Values are read as int64, so one of 2^63 or more wraps negative and fails the whole
      // conversion.
      auto v = load_ints<std::uint64_t>(*r, o);
      if (v)
        for (auto x : *v)
          if (x < 0) return std::nullopt;  // above the signed range
      return v;
    }
    case VR::OB:
    case VR::UN:
      // Produces one value per byte.
      return load_ints<std::uint8_t>(*r, o);
    default:
      break;
  }
  // Other binary VRs, such as AT and the float VRs, give no integers here; text VRs are parsed.
  if (!vr_is_text(e.vr)) return std::nullopt;
  return parse_raw_texts<std::int64_t>(*r, e.vr, owner.charset(), int_from_text);
}

std::optional<std::vector<double>> to_floats(const Element& e, const DataSet& owner) {
  if (const auto* f = std::get_if<Floats>(&e.value)) return f->values;
  if (const auto* i = std::get_if<Ints>(&e.value)) {
    std::vector<double> out;
    for (auto x : i->values) out.push_back(static_cast<double>(x));
    return out;
  }
  if (const auto* s = std::get_if<Strings>(&e.value))
    return parse_each<double>(s->values, support::parse_double_trimmed);
  const RawBytes* r = e.raw();
  if (r == nullptr) return std::nullopt;
  ByteOrder o = owner.byte_order();
  switch (e.vr) {
    case VR::FL:
    case VR::OF:
      return load_floats<float>(*r, o);
    case VR::FD:
    case VR::OD:
      return load_floats<double>(*r, o);
    default:
      break;
  }
  // Integer VRs not handled above are read as integers and then widened to double.
  if (vr_binary_width(e.vr) > 0) {
    auto ints = to_ints(e, owner);
    if (!ints) return std::nullopt;
    std::vector<double> out;
    for (auto x : *ints) out.push_back(static_cast<double>(x));
    return out;
  }
  if (!vr_is_text(e.vr)) return std::nullopt;
  return parse_raw_texts<double>(*r, e.vr, owner.charset(), support::parse_double_trimmed);
}

std::optional<std::int64_t> int_from_text(std::string_view s) {
  if (auto v = support::parse_int64_trimmed(s)) return v;
  // "5.0" style integers occur in real IS values.
  if (auto d = support::parse_double_trimmed(s)) {
    return support::exact_int64(*d);
  }
  return std::nullopt;
}

// Returns -1 when the bytes need decoding or hold a second value, 0 when there is no value, and 1
// with `value` viewing the element's bytes. For example, 12\13 under IS gives -1.
int plain_text_single(const RawBytes& r, VR vr, std::string_view& value) {
  if (!decodes_to_itself(r.text())) return -1;
  // plain_text_views, stopped before a second value.
  const std::string_view whole = trim_value(r.text(), vr_is_single_valued_text(vr) ? VR::LT : VR::LO);
  if (whole.empty()) return 0;
  if (!vr_is_single_valued_text(vr) && whole.find('\\') != std::string_view::npos) return -1;
  value = trim_value(whole, vr);
  return 1;
}

std::optional<std::int64_t> single_binary_int(const RawBytes& r, VR vr, ByteOrder order) {
  switch (vr) {
    case VR::US:
      // Accepts only a single value of exactly the VR's width, so 4 bytes under US give nullopt.
      if (r.size == 2) return load<std::uint16_t>(r.data, order);
      break;
    case VR::SS:
      if (r.size == 2) return load<std::int16_t>(r.data, order);
      break;
    case VR::UL:
      if (r.size == 4) return load<std::uint32_t>(r.data, order);
      break;
    case VR::SL:
      if (r.size == 4) return load<std::int32_t>(r.data, order);
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool plain_text_views(const RawBytes& r, VR vr, std::vector<std::string_view>& out) {
  // Cleared first, so `out` is empty on false and the caller falls back to raw_texts.
  out.clear();
  // As raw_texts, without its decoding, which would give these bytes back.
  if (!decodes_to_itself(r.text())) return false;
  const std::string_view whole = trim_value(r.text(), vr_is_single_valued_text(vr) ? VR::LT : VR::LO);
  if (!whole.empty()) split_raw(whole, vr, out);
  return true;
}

std::optional<std::vector<std::string>> to_strings(const Element& e, const DataSet& owner) {
  if (const auto* s = std::get_if<Strings>(&e.value)) return s->values;
  if (const auto* i = std::get_if<Ints>(&e.value)) {
    std::vector<std::string> out;
    for (auto x : i->values) out.push_back(std::to_string(x));
    return out;
  }
  if (const auto* f = std::get_if<Floats>(&e.value)) {
    std::vector<std::string> out;
    for (auto x : f->values) out.push_back(support::format_float(x));
    return out;
  }
  const RawBytes* r = e.raw();
  if (r == nullptr) return std::nullopt;
  if (vr_is_text(e.vr)) {
    auto& views = view_scratch();
    if (plain_text_views(*r, e.vr, views)) return std::vector<std::string>(views.begin(), views.end());
    return raw_texts(*r, e.vr, owner.charset());
  }
  ByteOrder o = owner.byte_order();
  std::vector<std::string> out;
  switch (e.vr) {
    case VR::AT: {
      // Each value is two 16-bit halves, group then element, each in the data set's order, shown
      // as (GGGG,EEEE). A size that is not a multiple of 4 fails.
      if (r->size % 4 != 0) return std::nullopt;
      for (std::size_t i = 0; i + 4 <= r->size; i += 4)
        out.push_back(
            tag_text(Tag(load<std::uint16_t>(r->data + i, o), load<std::uint16_t>(r->data + i + 2, o))));
      return out;
    }
    case VR::FL:
    case VR::FD:
    case VR::OF:
    case VR::OD: {
      auto f = to_floats(e, owner);
      if (!f) return std::nullopt;
      for (double d : *f) out.push_back(support::format_float(d));
      return out;
    }
    case VR::UV:
    case VR::OV: {
      // Printed from uint64, so values above the int64 range survive here even though to_ints
      // rejects them.
      if (r->size % 8 != 0) return std::nullopt;
      for (std::size_t i = 0; i + 8 <= r->size; i += 8)
        out.push_back(std::to_string(load<std::uint64_t>(r->data + i, o)));
      return out;
    }
    // The remaining binary VRs go through to_ints; OB, for example, gives one decimal string per
    // byte.
    default: {
      auto ints = to_ints(e, owner);
      if (!ints) return std::nullopt;
      for (auto x : *ints) out.push_back(std::to_string(x));
      return out;
    }
  }
}

std::size_t value_multiplicity(const Element& e, const DataSet& owner) {
  // Counts the values as to_strings splits them. An element that cannot convert counts as 0, and
  // so does empty text.
  if (auto s = to_strings(e, owner)) return s->size();
  return 0;
}

std::vector<std::uint8_t> encode_value(const Element& e, ByteOrder order, Charset cs) {
  std::vector<std::uint8_t> out;
  if (const RawBytes* r = e.raw()) {
    // Read bytes are reproduced unchanged; `order` and `cs` are not applied to them.
    out.assign(r->data, r->data + r->size);
    return out;
  }
  // A value made by the program under UN is encoded as the dictionary's VR would encode it (the
  // first of an ambiguous pair: US for "US or SS", OB for "OB or OW").
  VR vr = e.vr;
  if (vr == VR::UN) {
    if (const DictEntry* d = lookup_tag(e.tag))
      if (auto dv = entry_vr(*d); dv && *dv != VR::SQ) vr = *dv;
  }
  // The converters take byte order and character set from a DataSet, so this one carries the
  // target pair.
  const DataSet conv(order, cs);
  auto put_text = [&](std::string joined) {
    // Only VRs that use a character set are re-encoded; other text goes out as its bytes.
    if (vr_uses_charset(vr)) joined = encode_text(joined, cs);
    out.assign(joined.begin(), joined.end());
  };
  const auto* strs = std::get_if<Strings>(&e.value);
  if (vr_is_text(vr) || vr == VR::SQ) {
    // Handles numbers under DS. An Ints value longer than 16 digits, such as 12345678901234567, is
    // written in ds_text's shorter form.
    if (vr == VR::DS && !strs) {
      // Numbers under DS: at most 16 characters each.
      std::vector<std::string> texts;
      if (const auto* f = std::get_if<Floats>(&e.value))
        for (double d : f->values) texts.push_back(ds_text(d));
      if (const auto* i = std::get_if<Ints>(&e.value))
        for (auto x : i->values) {
          std::string t = std::to_string(x);
          texts.push_back(t.size() <= 16 ? t : ds_text(static_cast<double>(x)));
        }
      put_text(join_backslash(texts));
    } else if (strs) {
      put_text(join_backslash(strs->values));
    } else if (auto texts = to_strings(e, conv)) {
      put_text(join_backslash(*texts));
    }
    return out;
  }
  const bool opaque = vr == VR::OB || vr == VR::OW || vr == VR::OF || vr == VR::OD || vr == VR::OL ||
                      vr == VR::OV || vr == VR::UN;
  if (strs && opaque) {
    // Text under a byte-data VR is taken as its bytes, never parsed as numbers.
    std::string joined = join_backslash(strs->values);
    out.assign(joined.begin(), joined.end());
    return out;
  }
  if (vr == VR::AT) {
    auto put_tag = [&](std::uint32_t v) {
      store<std::uint16_t>(out, static_cast<std::uint16_t>(v >> 16), order);
      store<std::uint16_t>(out, static_cast<std::uint16_t>(v & 0xFFFF), order);
    };
    // Texts that parse_tag_text rejects add no bytes.
    if (strs) {
      // Tag texts: "(GGGG,EEEE)", "GGGG,EEEE" or eight hexadecimal digits (never decimal).
      for (const auto& t : strs->values)
        if (auto tag = parse_tag_text(t)) put_tag(tag->value());
    } else if (auto ints = to_ints(e, conv)) {
      // Each integer is a tag value with the group in the high half, so 0x00100020 writes group
      // 0010 and then element 0020.
      for (auto x : *ints) put_tag(static_cast<std::uint32_t>(x));
    }
    return out;
  }
  if (vr == VR::FL || vr == VR::OF || vr == VR::FD || vr == VR::OD) {
    // FL and OF go through to_float32, so a double beyond the float range is written as an
    // infinity.
    if (auto f = to_floats(e, conv))
      for (double d : *f) {
        if (vr == VR::FL || vr == VR::OF)
          store<float>(out, to_float32(d), order);
        else
          store<double>(out, d, order);
      }
    return out;
  }
  if (vr == VR::UN) {
    // Unknown to the dictionary: integers that all fit a byte are bytes (what a Python bytes value
    // gives); other numbers are written whole, as 64-bit integers or floats, never cut.
    if (const auto* i = std::get_if<Ints>(&e.value)) {
      // One value decides the width of all: {1, 2, 3} gives three bytes, but {1, 2, 300} fails the
      // test and all three become 8-byte integers.
      bool bytes = true;
      for (auto x : i->values) bytes = bytes && x >= 0 && x <= 0xFF;
      for (auto x : i->values) {
        if (bytes)
          out.push_back(static_cast<std::uint8_t>(x));
        else
          store<std::int64_t>(out, x, order);
      }
    } else if (const auto* f = std::get_if<Floats>(&e.value)) {
      for (double d : f->values) store<double>(out, d, order);
    }
    return out;
  }
  // Floats under an integer VR that are not whole numbers are converted by saturating_int64
  // instead of being rejected.
  std::optional<std::vector<std::int64_t>> ints = to_ints(e, conv);
  if (!ints) {
    if (auto f = to_floats(e, conv)) {
      ints.emplace();
      for (double d : *f) ints->push_back(support::saturating_int64(d));
    }
  }
  if (ints) {
    for (auto x : *ints) {
      // Narrowing keeps the low bits, so 70000 under US is written as 4464. A width of 0 writes
      // nothing.
      switch (vr_binary_width(vr)) {
        case 1:
          out.push_back(static_cast<std::uint8_t>(x));
          break;
        case 2:
          store<std::uint16_t>(out, static_cast<std::uint16_t>(x), order);
          break;
        case 4:
          store<std::uint32_t>(out, static_cast<std::uint32_t>(x), order);
          break;
        case 8:
          store<std::uint64_t>(out, static_cast<std::uint64_t>(x), order);
          break;
        default:
          break;
      }
    }
  } else if (strs) {
    // Text that is not a number under a numeric VR: its bytes as given.
    std::string joined = join_backslash(strs->values);
    out.assign(joined.begin(), joined.end());
  }
  return out;
}

Status check_int_range(const Element& e) {
  // Only Ints are checked. Floats, Strings, raw bytes and VRs not listed below always pass.
  const auto* ints = std::get_if<Ints>(&e.value);
  if (ints == nullptr) return {};
  std::int64_t lo, hi;
  switch (e.vr) {
    case VR::US:
    case VR::OW:
      lo = 0;
      hi = 0xFFFF;
      break;
    case VR::SS:
      lo = -0x8000;
      hi = 0x7FFF;
      break;
    case VR::UL:
    case VR::OL:
      lo = 0;
      hi = 0xFFFFFFFFLL;
      break;
    case VR::SL:
      lo = INT32_MIN;
      hi = INT32_MAX;
      break;
    case VR::OB:
      lo = 0;
      hi = 0xFF;
      break;
    case VR::UV:
    case VR::OV:
      lo = 0;
      hi = INT64_MAX;
      break;
    default:
      return {};
  }
  // The first value out of range fails the element, for example "value 70000 of (0028,0010) does
  // not fit VR US".
  for (std::int64_t x : ints->values)
    if (x < lo || x > hi)
      return Error{"value " + std::to_string(x) + " of " + tag_text(e.tag) + " does not fit VR " +
                   std::string(vr_name(e.vr))};
  return {};
}

}  // namespace morva::codec
