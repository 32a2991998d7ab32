#include "dcm/synth.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "codec/charset.h"
#include "codec/dictionary.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "codec/tag.h"
#include "codec/transfer_syntax.h"
#include "codec/values.h"
#include "support/number_text.h"

namespace morva::dcm {

using codec::Tag;
using codec::VR;

namespace {

std::optional<Tag> resolve_name(const std::string& name) {
  if (auto t = codec::parse_tag_text(name)) return t;
  if (const codec::DictEntry* e = codec::lookup_keyword(name)) return codec::entry_tag(*e);
  return std::nullopt;
}

struct IntRange {
  std::int64_t lo, hi;
};

// The integers a binary VR holds (AT: a tag as one 32-bit number); nullopt for other VRs.
std::optional<IntRange> int_range(VR vr) {
  switch (vr) {
    case VR::US:
    case VR::OW:
      return IntRange{0, 0xFFFF};
    case VR::SS:
      return IntRange{-0x8000, 0x7FFF};
    case VR::UL:
    case VR::OL:
    case VR::AT:
      return IntRange{0, 0xFFFFFFFFLL};
    case VR::SL:
      return IntRange{INT32_MIN, INT32_MAX};
    case VR::OB:
      return IntRange{0, 0xFF};
    case VR::UV:
    case VR::OV:
      return IntRange{0, INT64_MAX};
    case VR::SV:
      return IntRange{INT64_MIN, INT64_MAX};
    default:
      return std::nullopt;
  }
}

// The value's numbers as integers, when every one is integral (texts parsed); nullopt otherwise.
std::optional<std::vector<std::int64_t>> exact_ints(const CreateDicomValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::vector<std::int64_t>> {
        using T = std::decay_t<decltype(v)>;
        std::vector<std::int64_t> out;
        auto add_float = [&](double d) {
          auto i = support::exact_int64(d);
          if (i) out.push_back(*i);
          return i.has_value();
        };
        if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!add_float(v)) return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          out = v;
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          for (double d : v)
            if (!add_float(d)) return std::nullopt;
        } else if constexpr (std::is_same_v<T, ByteView>) {
          out.assign(v.bytes.begin(), v.bytes.end());
        } else {
          auto add_text = [&](const std::string& t) {
            if (support::trim_ascii(t).empty()) return true;
            auto i = support::parse_int64_trimmed(t);
            if (i) out.push_back(*i);
            return i.has_value();
          };
          if constexpr (std::is_same_v<T, std::string>) {
            if (!add_text(v)) return std::nullopt;
          } else {
            for (const auto& t : v)
              if (!add_text(t)) return std::nullopt;
          }
        }
        return out;
      },
      value.variant());
}

bool is_text_value(const CreateDicomValue& v) {
  return std::holds_alternative<std::string>(v.variant()) ||
         std::holds_alternative<std::vector<std::string>>(v.variant());
}

bool is_bytes_value(const CreateDicomValue& v) {
  return std::holds_alternative<ByteView>(v.variant());
}

// VRs whose value is a run of bytes (or of fixed-width binary words) rather than numbers to encode.
bool is_byte_vr(VR vr) {
  return vr == VR::OB || vr == VR::OW || vr == VR::UN || vr == VR::OF || vr == VR::OD || vr == VR::OL ||
         vr == VR::OV;
}

bool is_empty_text(const CreateDicomValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.variant())) return s->empty();
  return false;
}

// The VR an element gets: the dictionary's; for a tag with several ("US or SS", "OB or OW") the first
// that holds every number of the value (text under "OB or OW" is bytes: OB), or the first when none
// does (the value is then refused as not fitting it); UN for tags the dictionary does not know.
VR vr_for(Tag t, const CreateDicomValue& value) {
  const codec::DictEntry* e = codec::lookup_tag(t);
  if (e == nullptr) return VR::UN;
  const VR first = codec::entry_vr(*e).value_or(VR::UN);
  if (!codec::entry_vr_ambiguous(*e)) return first;
  std::vector<VR> candidates;
  std::string_view text = e->vr;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(" or ", at);
    if (auto vr = codec::vr_from_name(text.substr(at, end == std::string_view::npos ? end : end - at)))
      candidates.push_back(*vr);
    if (end == std::string_view::npos) break;
    at = end + 4;
  }
  if ((is_text_value(value) || is_bytes_value(value)) &&
      std::find(candidates.begin(), candidates.end(), VR::OB) != candidates.end())
    return VR::OB;
  if (auto ints = exact_ints(value))
    for (VR vr : candidates) {
      auto range = int_range(vr);
      if (range && std::all_of(ints->begin(), ints->end(),
                               [&](std::int64_t x) { return x >= range->lo && x <= range->hi; }))
        return vr;
    }
  return first;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The texts of a value (one text for a single string).
std::vector<std::string_view> texts_of(const codec::Element& e) {
  std::vector<std::string_view> out;
  if (const auto* s = std::get_if<codec::Strings>(&e.value))
    for (const auto& t : s->values) out.push_back(t);
  return out;
}

// Refuses what the writer would encode into something that reads back differently (or not at all):
// numbers beyond the VR, fractions and text that is no number under integer VRs, texts that are not
// valid IS/DS, NaN and infinities as text, floats beyond FL, text that is no tag under AT, a plain
// value under SQ, and text that the data set's character set cannot hold.
Status check_fits(const codec::Element& e, codec::Charset cs, const std::string& charset_name) {
  const VR vr = e.vr;
  auto misfit = [&](const std::string& shown, std::string_view why = {}) {
    return Error{"value " + shown + " of " + codec::tag_text(e.tag) + " does not fit VR " +
                 std::string(codec::vr_name(vr)) + std::string(why)};
  };
  auto quoted = [](std::string_view t) {
    std::string q(1, '"');
    q.append(t).push_back('"');
    return q;
  };
  const auto* ints = std::get_if<codec::Ints>(&e.value);
  const auto* floats = std::get_if<codec::Floats>(&e.value);
  const std::vector<std::string_view> texts = texts_of(e);

  if (vr == VR::SQ) return misfit(texts.empty() ? std::string("(not a sequence)") : quoted(texts[0]));
  if (const codec::RawBytes* raw = e.raw()) {
    // Bytes under a byte VR: a word VR takes only whole words.
    const auto width = static_cast<std::size_t>(codec::vr_binary_width(vr));
    if (width > 1 && raw->size % width != 0)
      return misfit(std::to_string(raw->size) + " bytes",
                    " (not a whole number of " + std::to_string(width) + "-byte values)");
    return {};
  }
  if (vr == VR::UN || vr == VR::OB || vr == VR::OW || vr == VR::OF || vr == VR::OD || vr == VR::OL ||
      vr == VR::OV) {
    // Text under a byte VR is its bytes; numbers are checked against the width below.
    if (!texts.empty()) return {};
  }
  if (vr == VR::UN) return {};  // unknown tags: bytes or whole 64-bit numbers, read back as bytes

  if (auto range = int_range(vr)) {
    auto check = [&](std::int64_t x, const std::string& shown) -> Status {
      if (x < range->lo || x > range->hi) return misfit(shown);
      return {};
    };
    if (ints)
      for (auto x : ints->values) MORVA_TRY(check(x, std::to_string(x)));
    if (floats)
      for (double d : floats->values) {
        auto x = support::exact_int64(d);
        if (!x) return misfit(support::format_float(d));
        MORVA_TRY(check(*x, support::format_float(d)));
      }
    for (auto t : texts) {
      if (support::trim_ascii(t).empty()) continue;
      if (vr == VR::AT) {
        if (!codec::parse_tag_text(std::string(support::trim_ascii(t)))) return misfit(quoted(t));
        continue;
      }
      auto x = support::parse_int64_trimmed(t);
      if (!x) return misfit(quoted(t));
      MORVA_TRY(check(*x, quoted(t)));
    }
    return {};
  }
  if (vr == VR::FL || vr == VR::FD) {
    if (vr == VR::FL && floats)
      for (double d : floats->values)
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return misfit(support::format_float(d));
    for (auto t : texts) {
      if (support::trim_ascii(t).empty()) continue;
      auto d = support::parse_double_trimmed(t);
      if (!d || (vr == VR::FL && std::isfinite(*d) && std::fabs(*d) > FLT_MAX)) return misfit(quoted(t));
    }
    return {};
  }
  if (vr == VR::IS) {
    auto check = [&](std::int64_t x, const std::string& shown) -> Status {
      if (x < INT32_MIN || x > INT32_MAX) return misfit(shown);
      return {};
    };
    if (ints)
      for (auto x : ints->values) MORVA_TRY(check(x, std::to_string(x)));
    if (floats)
      for (double d : floats->values) {
        auto x = support::exact_int64(d);
        if (!x) return misfit(support::format_float(d));
        MORVA_TRY(check(*x, support::format_float(d)));
      }
    for (auto t : texts) {
      if (support::trim_ascii(t).empty()) continue;
      auto x = support::parse_int64_trimmed(t);
      if (!x) return misfit(quoted(t));
      MORVA_TRY(check(*x, quoted(t)));
    }
    return {};
  }
  if (vr == VR::DS) {
    if (floats)
      for (double d : floats->values)
        if (!std::isfinite(d)) return misfit(support::format_float(d));
    for (auto t : texts) {
      std::string_view v = support::trim_ascii(t);
      if (v.empty()) continue;
      auto d = support::parse_double_trimmed(v);
      if (!d || !std::isfinite(*d) || v.size() > 16) return misfit(quoted(t));
    }
    return {};
  }
  if (codec::vr_is_text(vr)) {
    if (floats)
      for (double d : floats->values)
        if (!std::isfinite(d)) return misfit(support::format_float(d));
    for (auto t : texts) {
      if (is_ascii(t)) continue;
      if (!codec::vr_uses_charset(vr) || cs == codec::DEFAULT_CHARSET)
        return misfit(quoted(t),
                      " in character set " + (charset_name.empty() ? std::string("ISO_IR 6") : charset_name));
      if (codec::decode_text(codec::encode_text(t, cs), cs) != t)
        return misfit(quoted(t), " in character set " + charset_name);
    }
  }
  return {};
}

}  // namespace

std::optional<CreateDicomValue> CreateDicomValue::from_dicom_value(const DicomValue& v) {
  using K = DicomValue::Kind;
  switch (v.kind()) {
    case K::Int:
      return integer(v.as_int());
    case K::Float:
      return floating(v.as_float());
    case K::Str:
      return str(v.as_str());
    case K::StrList:
      return strs(v.as_str_list());
    case K::IntList:
      return ints(v.as_int_list());
    case K::FloatList:
      return floats(v.as_float_list());
    case K::None:
      return str(std::string());
    case K::Unsupported:
      return std::nullopt;
  }
  return std::nullopt;
}

codec::Value CreateDicomValue::to_codec_value() const {
  return std::visit(
      [](const auto& v) -> codec::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>)
          return codec::Ints{{v}};
        else if constexpr (std::is_same_v<T, double>)
          return codec::Floats{{v}};
        else if constexpr (std::is_same_v<T, std::string>)
          return codec::Strings{{v}};
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
          return codec::Strings{v};
        else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>)
          return codec::Ints{v};
        else if constexpr (std::is_same_v<T, std::vector<double>>)
          return codec::Floats{v};
        else
          return codec::RawBytes{v.bytes.data(), v.bytes.size(), nullptr};
      },
      v_);
}

Status insert_tags(codec::DataSet& ds, const CreateTagMap& tags) {
  for (const auto& [name, value] : tags) {
    auto tag = resolve_name(name);
    // Group 0002 is the file meta group (fixed here) and group FFFE holds items and delimiters:
    // neither can be an element of the data set; written there they would make the file unreadable.
    if (!tag || tag->group == 0x0002 || tag->group == 0xFFFE) return Error{"Invalid tag: " + name};
    const VR vr = vr_for(*tag, value);
    // An empty value (None) under a sequence tag is a sequence without items.
    if (vr == VR::SQ && is_empty_text(value)) {
      ds.append_unordered(codec::Element{*tag, VR::SQ, 0, codec::Sequence{}});
      continue;
    }
    if (is_bytes_value(value) && !is_byte_vr(vr)) {
      // Under a number or text VR, bytes are numbers, one per byte, checked like any other.
      const auto& b = std::get<ByteView>(value.variant()).bytes;
      ds.append_unordered(codec::Element{*tag, vr, 0, codec::Ints{{b.begin(), b.end()}}});
      continue;
    }
    if (is_bytes_value(value)) {
      const auto& b = std::get<ByteView>(value.variant()).bytes;
      if (b.size() % 2 != 0 && codec::vr_binary_width(vr) == 1) {
        // Values have even lengths in a file: an odd run gets its padding byte, in a copy (the
        // writer keeps raw values as they are, so that values read from files round-trip).
        std::vector<std::uint8_t> padded(b.begin(), b.end());
        padded.push_back(codec::vr_padding(vr));
        ds.append_unordered(codec::Element{*tag, vr, 0, codec::RawBytes::own(std::move(padded))});
        continue;
      }
    }
    ds.append_unordered(codec::Element{*tag, vr, 0, value.to_codec_value()});
  }
  ds.restore_order();
  return {};
}

Result<codec::EncodedFile> create_dcm_encoded(const CreateTagMap& tags) {
  codec::DataSet ds(codec::ByteOrder::Little, codec::DEFAULT_CHARSET);
  MORVA_TRY(insert_tags(ds, tags));
  // Text is written in the character set the caller declares; what that set (or the default
  // repertoire, without a declaration) cannot hold is refused, as is any value that would not read
  // back as given.
  std::string charset_name;
  if (const codec::Element* cs_el = ds.get(codec::SPECIFIC_CHARACTER_SET_TAG)) {
    std::vector<std::string> terms;
    for (auto t : texts_of(*cs_el)) {
      for (std::size_t at = 0;;) {
        std::size_t bs = t.find('\\', at);
        terms.emplace_back(support::trim_ascii(t.substr(at, bs == std::string_view::npos ? bs : bs - at)));
        if (bs == std::string_view::npos) break;
        at = bs + 1;
      }
    }
    for (const auto& term : terms) charset_name += (charset_name.empty() ? "" : "\\") + term;
    ds.set_charset(codec::charset_from_terms(terms));
  }
  for (const auto& e : ds.elements()) {
    if (e.sequence() != nullptr) continue;
    if (auto st = check_fits(e, ds.charset(), charset_name); !st) return Error{"Write error: " + st.error()};
  }
  codec::FileMetaTableBuilder builder;
  builder.media_storage_sop_class_uid(SYNTH_SOP_CLASS_UID)
      .media_storage_sop_instance_uid(SYNTH_SOP_INSTANCE_UID)
      .transfer_syntax(std::string(codec::EXPLICIT_VR_LE_UID))
      .implementation_class_uid(SYNTH_IMPLEMENTATION_CLASS_UID);
  MORVA_ASSIGN_OR_RETURN(codec::FileMetaTable meta, builder.build());
  auto encoded = codec::encode_part10(meta, ds);
  if (!encoded) return Error{"Write error: " + encoded.error()};
  return std::move(*encoded);
}

Result<std::vector<std::uint8_t>> create_dcm_as_bytes(const CreateTagMap& tags) {
  MORVA_ASSIGN_OR_RETURN(codec::EncodedFile f, create_dcm_encoded(tags));
  std::vector<std::uint8_t> out(f.size());
  f.copy_to(out.data());
  return out;
}

}  // namespace morva::dcm
