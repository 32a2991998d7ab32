// Field value actions: remove, replace-with, jitter, the VR check and the element rewrite.
#include "dcm/deid/actions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "codec/dictionary.h"
#include "codec/values.h"
#include "dcm/dicom_time.h"
#include "dcm/header.h"
#include "dcm/private_dict.h"
#include "support/datetime.h"
#include "support/number_text.h"
#include "support/random.h"
#include "support/text.h"

namespace morva::dcm::deid {

using codec::DataSet;
using codec::Element;
using codec::Tag;
using codec::VR;

// Copies the section's settings, with the optional strings kept as views into `s`, so the result
// must not outlive the section it was built from.
SectionDefaults SectionDefaults::from_section(const DicomSectionV1& s) {
  auto view = [](const std::optional<std::string>& t) -> std::optional<std::string_view> {
    if (t) return std::string_view(*t);
    return std::nullopt;
  };
  SectionDefaults d;
  d.date_increment = s.date_increment;
  d.jitter_range = s.jitter_range;
  d.uid_prefix_fields = s.uid_prefix_fields;
  d.uid_suffix_fields = s.uid_suffix_fields;
  d.date_format = view(s.date_format);
  d.datetime_format = view(s.datetime_format);
  d.datetime_min = view(s.datetime_min);
  d.datetime_max = view(s.datetime_max);
  d.uid_numeric_name = view(s.uid_numeric_name);
  d.salt = view(s.salt);
  d.jitter_date = s.jitter_date;
  d.jitter_type = s.jitter_type;
  d.replace_with_insert = s.replace_with_insert;
  d.jitter_unit = s.jitter_unit;
  return d;
}

std::string tag_prefix(Tag t) {
  return codec::tag_text(t);
}

// A plain tag is returned as it is. A private tag is found through its creator's block in `ds`,
// giving nullopt when that element is absent. Any other kind of step is an error.
Result<std::optional<Tag>> resolve_tag(const DataSet& ds, const NestedItem& item) {
  if (const Tag* t = item.tag()) return std::optional<Tag>(*t);
  if (const PrivateTag* p = item.private_tag()) {
    const Element* e = ds.get_private(p->group, p->creator, p->element);
    if (e == nullptr) return std::optional<Tag>();
    return std::optional<Tag>(e->tag);
  }
  return Error{"Nested item must be a tag"};
}

// Chooses the VR an element gets when it is inserted. A standard tag takes it from the dictionary,
// or UN when the tag is unknown or has no VR. A private tag takes it from the private dictionary,
// and a private tag with no entry there is an error.
Result<VR> resolve_vr(const NestedItem& item) {
  if (const Tag* t = item.tag()) {
    const codec::DictEntry* entry = codec::lookup_tag(*t);
    if (entry == nullptr) return VR::UN;
    auto vr = codec::entry_vr(*entry);
    if (!vr) return VR::UN;
    if (codec::entry_vr_ambiguous(*entry)) {
      // "US or SS" is written as US; the OB/OW kinds (pixel data, lookup tables) as OW.
      std::string_view text(entry->vr);
      return text == "US or SS" ? VR::US : VR::OW;
    }
    return *vr;
  }
  if (const PrivateTag* p = item.private_tag()) {
    if (auto vr = get_private_tag_vr(p->group, p->element, p->creator)) return *vr;
    return Error{"Could not resolve VR for private tag"};
  }
  return Error{"Item must be a tag"};
}

namespace {

Error cannot_parse(std::string_view text, VR vr) {
  return Error{std::string(text) + " cannot be parsed as " + std::string(codec::vr_name(vr))};
}

// A time of day: hour and minute required, as a date-time library parsing a naive time needs.
bool parses_as_time(std::string_view text) {
  for (std::string_view fmt : {"%H", "%H%M", "%H%M%S", "%H%M%S%.f"}) {
    auto f = support::parse_fields(text, fmt);
    if (!f || !f->hour || !f->minute) continue;
    if (*f->hour > 23 || *f->minute > 59 || f->second.value_or(0) > 60) continue;
    return true;
  }
  return false;
}

// A DT value, optionally followed by the UTC offset it was written with (kept by date shifting).
bool parses_as_dt(std::string_view text) {
  if (parse_dt_value(text)) return true;
  // The offset is the last five characters, a sign and then HHMM: "20200101120000+0130" splits
  // into the DT "20200101120000" and "+0130", with hours at most 23 and minutes at most 59.
  if (text.size() >= 6 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
    std::string_view offset = text.substr(text.size() - 4);
    auto hh = support::parse_int64_strict(offset.substr(0, 2));
    auto mm = support::parse_int64_strict(offset.substr(2, 2));
    // Checking the first byte of each pair against '0' rejects a sign inside a field, such as
    // "+-130".
    if (!hh || !mm || offset[0] < '0' || offset[2] < '0' || *hh > 23 || *mm > 59) return false;
    return parse_dt_value(text.substr(0, text.size() - 5)).has_value();
  }
  return false;
}

template <typename T>
Result<codec::Value> parse_int_list(std::string_view text, VR vr) {
  codec::Ints out;
  for (std::string_view part : support::split_all(text, '\\')) {
    auto v = support::parse_int64_strict(support::trim_ascii(part));
    if (!v || *v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::is_same_v<T, std::int64_t> ? false
                                         : *v > static_cast<std::int64_t>(std::numeric_limits<T>::max())))
      return cannot_parse(text, vr);
    out.values.push_back(*v);
  }
  return codec::Value(std::move(out));
}

// The exponent text of a scientific number: no "+", no leading zeros ("e+07" -> "e7", "e-07" -> "e-7").
std::string tidy_exponent(std::string_view s) {
  std::size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, e + 1));
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  if (!exp.empty() && exp.front() == '-') {
    out += '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += exp;
  return out;
}

// Removes trailing zeros of a fraction, then a trailing point.
void strip_fraction_zeros(std::string& mantissa) {
  // Without a point, the zeros are integer digits and must stay: "1500" is unchanged, while
  // "1.500" becomes "1.5".
  if (mantissa.find('.') == std::string::npos) return;
  while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
}

}  // namespace

// DS text has at most 16 characters. The plain form is used when it fits. Otherwise, magnitudes
// below 1e-4 or from 1e14 up (1e13 for negatives, whose sign takes one character) use scientific
// form. The precision is then lowered from 15 digits until the text fits, which rounds the value.
// Non-finite numbers, and values that fit no form, fail.
Result<std::string> format_ds(double x) {
  if (!std::isfinite(x)) return Error{support::format_float(x) + " cannot be represented as DS"};
  std::string plain = support::format_float(x);
  if (plain.size() <= 16) return plain;
  const double e = std::log10(std::fabs(x));
  const bool exponent_form = e < -4 || (x >= 0 ? e >= 14 : e >= 13);
  char buf[400];
  if (exponent_form) {
    // The shortest scientific text is tried first: 1e20 gives "1e+20", which is tidied to "1e20".
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string shortest = tidy_exponent(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    if (shortest.size() <= 16) return shortest;
    for (int p = 15; p >= 0; --p) {
      r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, p);
      std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
      std::size_t at = s.find('e');
      std::string mantissa(s.substr(0, at));
      strip_fraction_zeros(mantissa);
      std::string candidate = mantissa + tidy_exponent(s.substr(at));
      if (candidate.size() <= 16) return candidate;
    }
  } else {
    // Fixed form with precision falling from 15, trailing zeros stripped. For 1234567.123456789, p
    // = 9 still gives 17 characters, and p = 8 gives "1234567.12345679", which fits.
    for (int p = 15; p >= 0; --p) {
      auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, p);
      std::string candidate(buf, static_cast<std::size_t>(r.ptr - buf));
      strip_fraction_zeros(candidate);
      if (candidate.size() <= 16) return candidate;
    }
  }
  return Error{plain + " cannot be represented as DS within 16 characters"};
}

// Turns replacement text into the value stored under `vr`. Empty text becomes an empty raw value.
// Dates and times are checked and kept as one string. DS parts are re-rendered to fit 16
// characters, and FL/FD parts become floats. Integer VRs are parsed within their range, SQ is
// refused, and every other VR keeps the text unsplit as one string.
Result<codec::Value> validate_vr_value(VR vr, std::string_view text) {
  if (text.empty()) return codec::Value(codec::RawBytes{});
  auto one = [&] { return codec::Value(codec::Strings{{std::string(text)}}); };
  switch (vr) {
    case VR::DA:
      if (!support::try_parse_date(text, "%Y%m%d"))
        return Error{std::string(text) + " cannot be parsed as DA"};
      return one();
    case VR::DT:
      if (!parses_as_dt(text)) return Error{std::string(text) + " cannot be parsed as DT"};
      return one();
    case VR::TM:
      if (!parses_as_time(text)) return Error{std::string(text) + " cannot be parsed as TM"};
      return one();
    case VR::DS: {
      codec::Strings out;
      for (std::string_view part : support::split_all(text, '\\')) {
        auto d = support::parse_double_strict(support::trim_ascii(part));
        if (!d) return cannot_parse(text, vr);
        MORVA_ASSIGN_OR_RETURN(std::string s, format_ds(*d));
        out.values.push_back(std::move(s));
      }
      return codec::Value(std::move(out));
    }
    case VR::FL:
    case VR::FD: {
      codec::Floats out;
      for (std::string_view part : support::split_all(text, '\\')) {
        auto d = support::parse_double_strict(support::trim_ascii(part));
        if (!d) return cannot_parse(text, vr);
        // A 32-bit float out of range reads as an infinity, as a float parser would give it.
        if (vr == VR::FL && std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max())
          *d = std::copysign(std::numeric_limits<double>::infinity(), *d);
        out.values.push_back(*d);
      }
      return codec::Value(std::move(out));
    }
    case VR::IS:
      return parse_int_list<std::int64_t>(text, vr);
    case VR::SL:
      return parse_int_list<std::int32_t>(text, vr);
    case VR::SS:
      return parse_int_list<std::int16_t>(text, vr);
    case VR::UL:
      return parse_int_list<std::uint32_t>(text, vr);
    case VR::US:
      return parse_int_list<std::uint16_t>(text, vr);
    // A sequence holds items, not text: writing the text under an SQ header would corrupt the file.
    case VR::SQ:
      return cannot_parse(text, vr);
    default:
      return one();
  }
}

// An absent private element is not an error. A private creator element is never removed here.
Status remove_element(DataSet& ds, const NestedItem& item) {
  MORVA_ASSIGN_OR_RETURN(std::optional<Tag> tag, resolve_tag(ds, item));
  if (tag && !tag->is_private_creator()) ds.remove(*tag);
  return {};
}

namespace {
Element make_element(Tag tag, VR vr, codec::Value value) {
  Element e;
  e.tag = tag;
  e.vr = vr;
  e.value = std::move(value);
  return e;
}
}  // namespace

// An existing element keeps its VR and gets the validated text. An absent element is created only
// when `insert` is set, with the VR from resolve_vr. An absent private element is placed in the
// block reserved for its creator in its group.
Status apply_replace_with(DataSet& ds, const NestedItem& item, std::string_view text, bool insert) {
  MORVA_ASSIGN_OR_RETURN(std::optional<Tag> tag, resolve_tag(ds, item));
  // Items and delimiters (group FFFE) structure a sequence; as an element they would corrupt the file.
  if (tag && tag->group == 0xFFFE) return Error{tag_prefix(*tag) + ": not a data element"};
  if (tag) {
    VR vr;
    if (const Element* e = ds.get(*tag)) {
      vr = e->vr;
    } else {
      if (!insert) return {};
      auto r = resolve_vr(item);
      if (!r) return Error{tag_prefix(*tag) + ": " + r.error()};
      vr = *r;
    }
    auto value = validate_vr_value(vr, text);
    if (!value) return Error{tag_prefix(*tag) + ": " + value.error()};
    ds.put(make_element(*tag, vr, std::move(*value)));
    return {};
  }
  if (!insert) return {};
  const PrivateTag& p = *item.private_tag();  // only a private step resolves to no tag
  auto vr = resolve_vr(item);
  if (!vr) return Error{p.display() + ": " + vr.error()};
  auto value = validate_vr_value(*vr, text);
  if (!value) return Error{p.display() + ": " + value.error()};
  // Fails for an even, non-private group or when the group has no free block. The block number
  // becomes the element's high byte, so block 0x10 and element 0x05 give element 0x1005.
  auto block = ds.reserve_private_block(p.group, p.creator);
  if (!block) {
    if ((p.group & 1) == 0)
      return Error{"Cannot insert private element " + p.display() + ": group is not private"};
    return Error{"Cannot insert private element " + p.display() + ": no free private block in group"};
  }
  ds.put(make_element(Tag(p.group, static_cast<std::uint16_t>((*block << 8) | p.element)), *vr,
                      std::move(*value)));
  return {};
}

// Adds a random nonzero offset to `value`, then clamps the result to `min` and `max`. Int draws a
// whole offset in [-n, n], where n is the range saturated to int64; a range of 3 gives offsets
// from -3 to 3, never 0. Float multiplies a draw from random_unit_closed by the range and redraws
// zero.
Result<double> jitter(JitterType type, double value, double range, std::optional<double> min,
                      std::optional<double> max) {
  if (range == 0.0) return Error{"jitter_range cannot be 0"};
  double offset = 0;
  if (type == JitterType::Int) {
    const std::int64_t n = support::saturating_int64(range);
    if (n <= 0)
      return Error{"jitter_range " + support::format_float(range) + " leaves no whole number to draw"};
    // [-n, n] has 2n + 1 members, which fits 64 unsigned bits for every positive n.
    const std::uint64_t span = 2 * static_cast<std::uint64_t>(n) + 1;
    std::int64_t k = 0;
    while (k == 0) k = static_cast<std::int64_t>(support::random_below(span) - static_cast<std::uint64_t>(n));
    offset = static_cast<double>(k);
  } else {
    while (offset == 0.0) offset = support::random_unit_closed() * range;
  }
  double r = value + offset;
  // `min` is applied first, so when `min` exceeds `max` the result is `max`.
  if (min) r = std::max(r, *min);
  if (max && r > *max) r = *max;
  return r;
}

// Reads the current value of a step's element for a rewrite. It returns nullopt, so the action
// does nothing, when the tag does not resolve, the element is absent or its value is of kind None.
// A read error comes back with the tag prefixed.
Result<std::optional<RewriteTarget>> begin_rewrite(const DataSet& ds, const NestedItem& item) {
  MORVA_ASSIGN_OR_RETURN(std::optional<Tag> tag, resolve_tag(ds, item));
  if (!tag) return std::optional<RewriteTarget>();
  const Element* e = ds.get(*tag);
  if (e == nullptr) return std::optional<RewriteTarget>();
  auto value = get_dcm_value(ds, tag->group, tag->element);
  if (!value) return Error{tag_prefix(*tag) + ": " + value.error()};
  if (value->is(DicomValue::Kind::None)) return std::optional<RewriteTarget>();
  std::optional<RewriteTarget> target(std::in_place);
  target->tag = *tag;
  target->vr = e->vr;
  target->value = std::move(*value);
  target->is_sequence = e->is_sequence();
  return target;
}

// A string list gives one text per member; any other kind gives its single display text.
std::vector<std::string> value_texts(const DicomValue& v) {
  if (v.is(DicomValue::Kind::StrList)) return v.as_str_list();
  return {v.display()};
}

// A single text is validated and stored as its own value. Several texts are each validated under
// the VR, turned back into strings and joined into one multi-valued Strings element, where an
// empty text keeps an empty slot. If nothing is gathered, the element becomes an empty raw value.
Status store_rewrite(DataSet& ds, const RewriteTarget& target, std::span<const std::string> texts) {
  auto check = [&](const std::string& text) -> Result<codec::Value> {
    auto value = validate_vr_value(target.vr, text);
    if (!value) return Error{tag_prefix(target.tag) + ": " + value.error()};
    return value;
  };
  if (texts.size() == 1) {
    MORVA_ASSIGN_OR_RETURN(codec::Value value, check(texts[0]));
    ds.put(make_element(target.tag, target.vr, std::move(value)));
    return {};
  }
  codec::Strings joined;
  for (const std::string& text : texts) {
    MORVA_ASSIGN_OR_RETURN(codec::Value value, check(text));
    Element checked = make_element(target.tag, target.vr, std::move(value));
    if (codec::value_is_empty(checked)) {
      joined.values.emplace_back();
    } else if (auto parts = codec::to_strings(checked, ds)) {
      for (auto& s : *parts) joined.values.push_back(std::move(s));
    }
  }
  // An empty member keeps its place in the multi-valued element.
  ds.put(make_element(
      target.tag, target.vr,
      joined.values.empty() ? codec::Value(codec::RawBytes{}) : codec::Value(std::move(joined))));
  return {};
}

// Jitters a numeric element in place; only Int and Float values are accepted. For IS, UL and US
// the result is floored after a Float draw, clamped to the VR's range for UL and US, and written
// as a non-negative whole number, with negatives becoming 0. Other VRs get float text, which
// store_rewrite validates.
Status apply_jitter(DataSet& ds, const NestedItem& item, JitterType type, std::optional<double> min,
                    std::optional<double> max, double range) {
  MORVA_ASSIGN_OR_RETURN(std::optional<RewriteTarget> target, begin_rewrite(ds, item));
  if (!target) return {};
  double value;
  if (target->value.is(DicomValue::Kind::Int))
    value = static_cast<double>(target->value.as_int());
  else if (target->value.is(DicomValue::Kind::Float))
    value = target->value.as_float();
  else
    return Error{tag_prefix(target->tag) + ": Unsupported value type for jittering"};
  MORVA_ASSIGN_OR_RETURN(double v, jitter(type, value, range, min, max));
  std::string text;
  if (target->vr == VR::IS || target->vr == VR::UL || target->vr == VR::US) {
    if (type == JitterType::Float) v = std::floor(v);
    if (target->vr == VR::UL) v = std::clamp(v, 0.0, 4294967295.0);
    if (target->vr == VR::US) v = std::clamp(v, 0.0, 65535.0);
    std::uint64_t u = 0;
    // Values at or above 2^64 saturate instead of overflowing the cast; the literal rounds to
    // exactly 2^64 as a double.
    if (v >= 18446744073709551615.0)
      u = UINT64_MAX;
    else if (v > 0)
      u = static_cast<std::uint64_t>(v);
    text = std::to_string(u);
  } else {
    text = support::format_float(v);
  }
  return store_rewrite(ds, *target, std::span<const std::string>(&text, 1));
}

}  // namespace morva::dcm::deid
