/*
 * Turns a DICOM header, read through rules::FieldAccess, into an ordered list of metadata entries
 * for subject, session and acquisition. HeaderFields adapts a HeaderMap to that access, giving
 * numbers, texts and text lists as Json and reducing a text list to its first item for get_string.
 * get_timestamp builds a date-time for one level from its date-time, date and time or UID fields,
 * with any UTC offset, and parse_dicom_datetime reads it. get_morva_meta reads each field through
 * these helpers and adds each key at most once, and morva_meta_record copies those entries into a
 * rules::MetaData.
 */
#include "dcm/meta.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "dcm/dicom_time.h"
#include "support/number_text.h"
#include "support/regex.h"
#include "support/text.h"

namespace morva::dcm {

namespace {

using rules::Json;
using support::OffsetDateTime;

// Matches a run of digits with an optional unit letter; a letter that is absent or not d, w or m
// counts as years in session_age.
constinit const support::LazyRegex AGE_RE("(?P<value>[0-9]+)(?P<scale>[dwmyDWMY])?");
constinit const support::LazyRegex UID_TIMESTAMP_RE(R"(\d+(\.\d+)*\.(?P<timestamp>(19|20)\d{12,})(\.\d+)*)");
constinit const support::LazyRegex OFFSET_SUFFIX_RE(R"([+-]\d{4}$)");

// Formats the timestamp's local time with "-" between the time fields, so labels never contain
// ":".
constexpr std::string_view LABEL_FORMAT = "%Y-%m-%dT%H-%M-%S";

// The three levels' timestamps, each looked up at most once, in the orders the keys need.
class Timestamps {
 public:
  // Holds a reference, so the header must outlive this object; get_morva_meta keeps both on its
  // own stack.
  explicit Timestamps(const rules::FieldAccess& header) : header_(header) {}
  // Study, then series, then acquisition.
  std::optional<OffsetDateTime> study_first() { return first({0, 1, 2}); }
  // Acquisition, then series, then study.
  std::optional<OffsetDateTime> acquisition_first() { return first({2, 1, 0}); }

 private:
  static constexpr std::string_view PREFIXES[] = {"Study", "Series", "Acquisition"};
  // Stops at the first level that has a timestamp, so a level later in `order` may stay unread; a
  // level looked up in one call is reused from the cache by the other.
  std::optional<OffsetDateTime> first(std::initializer_list<int> order) {
    for (int i : order) {
      if (!looked_up_[i]) {
        cache_[i] = get_timestamp(header_, PREFIXES[i]);
        looked_up_[i] = true;
      }
      if (cache_[i]) return cache_[i];
    }
    return std::nullopt;
  }
  const rules::FieldAccess& header_;
  bool looked_up_[3] = {false, false, false};
  std::optional<OffsetDateTime> cache_[3];
};

// A time that cannot be formatted gives an empty label.
std::string label_text(const OffsetDateTime& t) {
  auto s = support::format(t.local(), LABEL_FORMAT);
  return s ? std::move(*s) : std::string();
}

std::string cat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

// "[+-]\d{4}$" with "$" as the end of the text (PCRE2's "$" would also match before a final line
// break, which a digit class never holds). ASCII endings, the usual case, are decided here; an
// ending with other characters (\d also takes other scripts' digits) goes to the pattern.
bool ends_with_offset(std::string_view text) {
  // Counts the ASCII digits at the end, e.g. "120000+0100" gives 4 digits preceded by '+', which
  // is true; "123456" gives 6 and is false.
  std::size_t digits = 0;
  std::size_t i = text.size();
  while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i, ++digits;
  // A non-ASCII byte before the digit run may be part of a digit from another script, which only
  // the pattern can judge.
  if (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80) {
    return (text.empty() || text.back() != '\n') && OFFSET_SUFFIX_RE->is_match(text);
  }
  return digits == 4 && i > 0 && (text[i - 1] == '+' || text[i - 1] == '-');
}

// False when UID_TIMESTAMP_RE cannot match: an ASCII text with no "." followed by "19" or "20" and
// twelve more digits. Most UIDs are such texts, and the pattern's backtracking over their
// components is the costly part of a header.
bool may_hold_uid_timestamp(std::string_view uid) {
  // For example, "1.2.3" never starts a run and gives false without the pattern; a component "19"
  // followed by twelve digits reaches 14 and gives true.
  std::size_t run = 0;  // digits of the current component, counted only after a "." and "19"/"20"
  bool after_dot = false;
  for (std::size_t i = 0; i < uid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(uid[i]);
    if (c >= 0x80) return true;  // other scripts' digits: leave it to the pattern
    if (c == '.') {
      after_dot = true;
      run = 0;
    } else if (c >= '0' && c <= '9' && after_dot) {
      // A component that does not open with "19" or "20" is ignored up to the next ".".
      if (run == 0 && !(uid.substr(i, 2) == "19" || uid.substr(i, 2) == "20"))
        after_dot = false;
      else if (++run >= 14)
        return true;
    } else {
      after_dot = false;
    }
  }
  return false;
}

// The age in seconds from PatientAge, else from PatientBirthDate up to `acquired` (the acquisition
// timestamp: acquisition, series, study).
std::optional<std::int64_t> session_age(const rules::FieldAccess& header,
                                        const std::optional<OffsetDateTime>& acquired) {
  if (auto age = get_string(header, "PatientAge")) {
    if (auto m = AGE_RE->find(*age)) {
      // The group indexes are looked up once and kept for later calls.
      static const int value_group = AGE_RE->group_index("value");
      static const int scale_group = AGE_RE->group_index("scale");
      auto value = support::parse_int64_strict(m->group(*age, value_group));
      // A PatientAge that matches stops here, so PatientBirthDate is read only when the pattern
      // finds no age at all.
      if (!value) return std::nullopt;  // too many digits: no age, and no fallback either
      double factor = 31557600.0;       // a year of 365.25 days
      if (m->has(scale_group)) {
        switch (m->group(*age, scale_group)[0]) {
          case 'W':
          case 'w':
            factor = 604800.0;
            break;
          case 'M':
          case 'm':
            factor = 2592000.0;
            break;
          case 'D':
          case 'd':
            factor = 86400.0;
            break;
          default:
            break;
        }
      }
      // For example, "034Y" gives 34 × 31557600 = 1072958400 seconds; the 'M' unit is 2592000
      // seconds, which is 30 days of 86400.
      double seconds = static_cast<double>(*value) * factor;
      // Products too big for int64 are clamped to its maximum instead of overflowing in the cast.
      if (seconds >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      return static_cast<std::int64_t>(seconds);
    }
  }
  auto birth = parse_dicom_datetime(get_string(header, "PatientBirthDate").value_or(std::string()));
  if (!birth) return std::nullopt;
  // A birth after the acquisition, or no acquisition time, gives no age.
  if (!acquired || acquired->utc < birth->utc) return std::nullopt;
  return acquired->utc.seconds_since(birth->utc);
}

std::optional<std::string> weight(const rules::FieldAccess& header) {
  auto w = header.get_field("PatientWeight");
  if (!w) return std::nullopt;
  double d;
  if (w->is_number_unsigned())
    d = static_cast<double>(w->get<std::uint64_t>());
  else if (w->is_number_integer())
    d = static_cast<double>(w->get<std::int64_t>());
  else if (w->is_number_float())
    d = w->get<double>();
  else if (w->is_string()) {
    // Text must parse as a whole number, so trailing characters give no weight.
    auto p = support::parse_double_strict(w->get_ref<const std::string&>());
    if (!p) return std::nullopt;
    d = *p;
  } else {
    return std::nullopt;
  }
  return support::format_float(d);
}

std::optional<std::string> operators(const rules::FieldAccess& header) {
  auto field = header.get_field("OperatorsName");
  if (!field) return std::nullopt;
  std::string out;
  bool any = false;
  // Each name is shown given name first, e.g. "A^B" becomes "B A"; names with neither part are
  // skipped, and the rest are joined with ", ".
  auto add = [&](const std::string& name) {
    PersonName p = parse_person_name(name);
    if (!p.given && !p.family) return;
    if (any) out += ", ";
    any = true;
    if (p.given && p.family) {
      out += *p.given;
      out.push_back(' ');
      out += *p.family;
    } else {
      out += p.given ? *p.given : *p.family;
    }
  };
  // Items in an array that are not texts are skipped.
  if (field->is_array()) {
    for (const auto& item : *field)
      if (item.is_string()) add(item.get_ref<const std::string&>());
  } else if (field->is_string()) {
    add(field->get_ref<const std::string&>());
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<std::int64_t> series_number(const rules::FieldAccess& header) {
  auto n = header.get_field("SeriesNumber");
  if (!n) return std::nullopt;
  if (n->is_number_unsigned()) {
    auto u = n->get<std::uint64_t>();
    // Unsigned values beyond the int64 range give no series number instead of wrapping to a
    // negative value.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (n->is_number_integer()) return n->get<std::int64_t>();
  if (n->is_string()) return support::parse_int64_strict(n->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

std::optional<rules::Json> HeaderFields::get_field(std::string_view name) const {
  const DicomValue* v = find_value(header_, name);
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case DicomValue::Kind::Int:
      return Json(v->as_int());
    case DicomValue::Kind::Float:
      // Non-finite floats are dropped, so NaN or infinity never reach Json.
      if (!std::isfinite(v->as_float())) return std::nullopt;
      return Json(v->as_float());
    case DicomValue::Kind::Str:
      return Json(v->as_str());
    case DicomValue::Kind::StrList: {
      const auto& list = v->as_str_list();
      if (list.empty()) return std::nullopt;
      // A one-item list is given as a plain string, so rules see it as a single value.
      if (list.size() == 1) return Json(list.front());
      return Json(list);
    }
    default:
      return std::nullopt;
  }
}

// A linear scan that returns the first entry with the key.
const std::string* find_meta(const MorvaMeta& meta, std::string_view key) {
  for (const auto& e : meta)
    if (e.key == key) return &e.value;
  return nullptr;
}

std::optional<std::string> HeaderFields::get_string(std::string_view name) const {
  const DicomValue* v = find_value(header_, name);
  if (v == nullptr) return std::nullopt;
  if (v->is(DicomValue::Kind::Str)) return v->as_str();
  if (v->is(DicomValue::Kind::StrList) && !v->as_str_list().empty()) return v->as_str_list().front();
  return std::nullopt;
}

std::optional<std::string> get_string(const rules::FieldAccess& header, std::string_view keyword) {
  return header.get_string(keyword);
}

std::optional<OffsetDateTime> get_timestamp(const rules::FieldAccess& header, std::string_view prefix) {
  // Prefixes other than the three levels give no timestamp.
  bool study_or_series = prefix == "Study" || prefix == "Series";
  if (!study_or_series && prefix != "Acquisition") return std::nullopt;
  std::string text;
  if (prefix == "Acquisition") {
    if (auto dt = get_string(header, "AcquisitionDateTime")) text = std::move(*dt);
  }
  if (text.empty()) {
    if (auto date = get_string(header, cat(prefix, "Date"))) {
      text = std::move(*date);
      if (auto time = get_string(header, cat(prefix, "Time"))) text += *time;
    }
  }
  // Only study and series fall back to their UID; acquisition has no UID fallback.
  if (text.empty() && study_or_series) {
    auto uid = get_string(header, cat(prefix, "InstanceUID"));
    if (uid && may_hold_uid_timestamp(*uid)) {
      if (auto m = UID_TIMESTAMP_RE->find(*uid)) {
        static const int ts_group = UID_TIMESTAMP_RE->group_index("timestamp");
        // Only the first 14 characters of the matched digits are kept, so longer runs are cut.
        text = std::string(support::first_chars(m->group(*uid, ts_group), 14));
      }
    }
  }
  if (text.empty()) return std::nullopt;
  // TimezoneOffsetFromUTC is used only when the text carries no offset of its own; an offset
  // without a sign, e.g. "0100", becomes "+0100".
  if (!ends_with_offset(text)) {
    if (auto tz = get_string(header, "TimezoneOffsetFromUTC")) {
      if (tz->empty() || (tz->front() != '+' && tz->front() != '-')) text.push_back('+');
      text += *tz;
    }
  }
  return parse_dicom_datetime(text);
}

PersonName parse_person_name(std::string_view text) {
  PersonName p;
  auto present_if_not_empty = [](std::string_view s) -> std::optional<std::string> {
    s = support::trim_unicode_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
  };
  // Caret form: family before the first caret, given between the first and second, each absent
  // when only spaces are there.
  if (std::size_t caret = text.find('^'); caret != std::string_view::npos) {
    p.family = present_if_not_empty(text.substr(0, caret));
    std::string_view rest = text.substr(caret + 1);
    p.given = present_if_not_empty(rest.substr(0, rest.find('^')));
    return p;
  }
  // Space form splits at the last space, e.g. "X Y Z" gives given "X Y" and family "Z"; here both
  // parts are set even when empty after trimming.
  if (std::size_t space = text.rfind(' '); space != std::string_view::npos) {
    p.given = std::string(support::trim_unicode_space(text.substr(0, space)));
    p.family = std::string(support::trim_unicode_space(text.substr(space + 1)));
    return p;
  }
  p.family = std::string(support::trim_unicode_space(text));
  return p;
}

std::optional<OffsetDateTime> parse_dicom_datetime(std::string_view text) {
  std::int32_t offset = 0;
  // Requires at least one character before the five-character suffix, e.g. "…120000+0130" gives
  // 1×3600 + 30×60 = 5400 seconds east.
  if (text.size() >= 6 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
    std::string_view suffix = text.substr(text.size() - 5);
    text.remove_suffix(5);
    auto hours = support::parse_int64_strict(suffix.substr(1, 2));
    auto minutes = support::parse_int64_strict(suffix.substr(3, 2));
    if (hours && minutes) {
      std::int64_t secs = (*hours * 3600 + *minutes * 60) * (suffix[0] == '-' ? -1 : 1);
      // Offsets of a day or more are dropped and the time is read as UTC.
      if (secs > -support::SECONDS_PER_DAY && secs < support::SECONDS_PER_DAY)
        offset = static_cast<std::int32_t>(secs);
    }
  }
  auto zone = *support::FixedOffset::east(offset);
  if (auto dt = parse_dt_value(text)) return OffsetDateTime::from_local(*dt, zone);
  return std::nullopt;
}

MorvaMeta get_morva_meta(const rules::FieldAccess& header) {
  MorvaMeta out;
  // At most 13 entries, one per key below.
  out.reserve(13);
  auto put = [&](std::string_view key, std::string value) { out.push_back({key, std::move(value)}); };

  std::optional<PersonName> name;
  if (auto pn = get_string(header, "PatientName")) name = parse_person_name(*pn);

  if (auto id = get_string(header, "PatientID")) put("subject.label", std::move(*id));
  if (name && name->given) put("subject.firstname", std::move(*name->given));
  if (name && name->family) put("subject.lastname", std::move(*name->family));
  if (auto sex = get_string(header, "PatientSex")) put("subject.sex", std::move(*sex));

  auto study_uid = get_string(header, "StudyInstanceUID");
  // Copied here because study_uid may still be moved into the label below.
  if (study_uid) put("session.uid", *study_uid);

  // Each search order is needed by several keys; look each up once.
  Timestamps timestamps(header);
  auto session_ts = timestamps.study_first();
  auto acquisition_ts = timestamps.acquisition_first();

  auto description = get_string(header, "StudyDescription");
  // Session label falls back from a description that has non-space text, to the study-first
  // timestamp, to the study UID.
  if (description && support::has_non_space(*description))
    put("session.label", std::move(*description));
  else if (session_ts)
    put("session.label", label_text(*session_ts));
  else if (study_uid)
    put("session.label", std::move(*study_uid));

  if (auto age = session_age(header, acquisition_ts)) put("session.age", std::to_string(*age));
  if (auto w = weight(header)) put("session.weight", std::move(*w));
  if (auto ops = operators(header)) put("session.operator", std::move(*ops));
  if (session_ts) put("session.timestamp", support::to_rfc3339(*session_ts));

  auto series_uid = get_string(header, "SeriesInstanceUID");
  if (series_uid) put("acquisition.uid", *series_uid);

  // The acquisition label's base falls back from SeriesDescription, to ProtocolName, to the
  // acquisition-first timestamp, to the series UID; a series number prefixes it, e.g. 3 and "T1"
  // give "3 - T1".
  std::optional<std::string> base = get_string(header, "SeriesDescription");
  if (!base) base = get_string(header, "ProtocolName");
  if (!base && acquisition_ts) base = label_text(*acquisition_ts);
  if (!base && series_uid) base = std::move(series_uid);
  if (base) {
    if (auto n = series_number(header))
      put("acquisition.label", std::to_string(*n) + " - " + *base);
    else
      put("acquisition.label", std::move(*base));
  }
  if (acquisition_ts) put("acquisition.timestamp", support::to_rfc3339(*acquisition_ts));
  return out;
}

rules::MetaData morva_meta_record(const MorvaMeta& base) {
  rules::MetaData record;
  // setdefault keeps the first value given for a key, so an earlier entry wins over a later one
  // with the same key.
  for (const auto& e : base) record.setdefault(e.key, Json(e.value));
  return record;
}

}  // namespace morva::dcm
