// Date shifting and the patient's age.
#include "dcm/deid/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "dcm/dicom_time.h"
#include "dcm/header.h"
#include "support/number_text.h"
#include "support/random.h"
#include "support/regex.h"

namespace morva::dcm::deid {

using codec::DataSet;
using codec::Tag;
using codec::VR;
using support::DateTime;
using support::FixedOffset;
using support::OffsetDateTime;

namespace {

// `\z`: the very end of the text, not before a final newline.
const support::LazyRegex RELATIVE_BOUND_RE(
    R"(^(?P<direction>[+-])(?P<amount>\d+)(?P<unit>years|weeks|days|hours|minutes|seconds)\z)");

// Treated as the Unix epoch 1970-01-01T00:00:00. Both unix_seconds and now_utc measure from it.
const DateTime EPOCH{};

// The final fallback error of parse_datetime_minmax, for text that matches neither the relative
// form nor DA_PATTERN.
std::string bound_message(std::string_view text) {
  return "datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> format. Value " +
         std::string(text) + " is unable to be parsed.";
}

// Whole seconds since 1970-01-01 (rounded down) and the nanoseconds of the second.
std::int64_t unix_seconds(const DateTime& dt) {
  // The count of days is negative before 1970. For example, 1969-12-31T23:00 gives -1 × 86400 +
  // 82800 = -3600.
  std::int64_t days = (dt.day() - EPOCH.day()).count();
  return days * support::SECONDS_PER_DAY +
         std::chrono::duration_cast<std::chrono::seconds>(dt.time_of_day()).count();
}

// Relative bounds are measured from this instant, so each call of parse_datetime_minmax sees its
// own "now".
DateTime now_utc() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return EPOCH.plus_nanoseconds(ns.count());
}

// The local zone's offset from UTC at this moment.
FixedOffset local_offset() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // If localtime_r fails, the offset falls back to UTC, so a years bound is still computed, only
  // in UTC.
  if (localtime_r(&t, &tm) == nullptr) return FixedOffset::utc();
  // tm_gmtoff is the number of seconds east of UTC, for example 3600 for UTC+1. An offset that
  // east() rejects also falls back to UTC.
  return FixedOffset::east(static_cast<std::int32_t>(tm.tm_gmtoff)).value_or(FixedOffset::utc());
}

// Moves the value by k units, where k is drawn uniformly from -n..n with 0 left out. With range 10
// and unit Days, k is one of the 20 values -10..-1 and 1..10, and the shift is k × 86400 seconds.
Result<DateTime> draw_jitter(const DateTime& value, double range, JitterUnit unit) {
  const std::int64_t n = support::saturating_int64(range);
  // A range below one leaves only zero to draw, so it fails here instead of looping forever below.
  if (n <= 0)
    return Error{"jitter range " + support::format_float(range) + " leaves no whole number to draw"};
  // 2n+1 possible draws, 0..2n. The count is unsigned, so even n = INT64_MAX fits in 64 bits.
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(n) + 1;
  std::int64_t k = 0;
  while (k == 0) k = static_cast<std::int64_t>(support::random_below(span) - static_cast<std::uint64_t>(n));
  std::int64_t seconds = 0;
  std::optional<DateTime> moved;
  // An overflowing k × unit product leaves `moved` empty and ends in the same error as a date
  // pushed past the range of DateTime.
  if (!__builtin_mul_overflow(k, jitter_unit_seconds(unit), &seconds))
    moved = value.checked_plus_seconds(seconds);
  if (!moved) return Error{"date out of range after jitter"};
  return *moved;
}

}  // namespace

std::string_view jitter_unit_name(JitterUnit u) {
  // The table is indexed by the enumerator's value, so its order must follow the enum's.
  return JITTER_UNIT_NAMES[static_cast<std::size_t>(u)];
}

std::int64_t jitter_unit_seconds(JitterUnit u) {
  switch (u) {
    case JitterUnit::Weeks:
      return 604800;
    case JitterUnit::Days:
      return 86400;
    case JitterUnit::Hours:
      return 3600;
    case JitterUnit::Minutes:
      return 60;
    case JitterUnit::Seconds:
      return 1;
  }
  // Reached only for a value that is not one of the listed enumerators.
  return 86400;
}

// Stores pointers to the action's format and bound strings, so the action must outlive the
// options. The two overloads differ only in taking date_format or datetime_format.
DateEntryOptions DateEntryOptions::of(const IncrementDateAction& a) {
  return {&a.date_format, a.date_increment_override, a.jitter_date,  a.jitter_unit,
          a.jitter_range, &a.datetime_min,           &a.datetime_max};
}

DateEntryOptions DateEntryOptions::of(const IncrementDatetimeAction& a) {
  return {&a.datetime_format, a.date_increment_override, a.jitter_date,  a.jitter_unit,
          a.jitter_range,     &a.datetime_min,           &a.datetime_max};
}

Result<std::string> increment_date(VR vr, std::string_view text, const DateShift& shift) {
  // Empty text stays empty, so empty values survive the shift.
  if (text.empty()) return std::string();
  // The configured format is used to parse. DA and DT are always written back in their DICOM form;
  // only other VRs are written back in the configured format.
  const std::string_view parse_format = shift.format.value_or(vr == VR::DT ? "%Y%m%d%H%M%S.%f" : "%Y%m%d");
  const std::string_view output_format = vr == VR::DA   ? "%Y%m%d"
                                         : vr == VR::DT ? "%Y%m%d%H%M%S.%f"
                                                        : shift.format.value_or("%Y%m%d");
  const bool timestamp = parse_format == "timestamp";

  std::string value_text(text);
  std::string suffix;
  // A DT value may end in an offset, as in "20240301120000+0100". The fifth character from the end
  // is '+', so "+0100" is cut off before parsing and appended again after formatting.
  if (!timestamp && vr == VR::DT && value_text.size() >= 6) {
    char sign = value_text[value_text.size() - 5];
    if (sign == '+' || sign == '-') {
      suffix = value_text.substr(value_text.size() - 5);
      value_text.resize(value_text.size() - 5);
    }
  }
  // "%f" needs a fraction, so "20240301120000" is parsed as "20240301120000.0".
  if (parse_format.size() > 2 && parse_format.ends_with(".%f") && value_text.find('.') == std::string::npos)
    value_text += ".0";

  DateTime value;
  if (timestamp) {
    auto number = support::parse_double_strict(value_text);
    if (!number) return Error{"Unable to parse timestamp: invalid float literal"};
    const double whole = std::trunc(*number);
    std::optional<DateTime> at;
    // The 9e18 limit keeps the conversion to int64 defined. NaN and infinities also fail the test.
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18)
      at = EPOCH.checked_plus_seconds(static_cast<std::int64_t>(whole));
    if (!at) return Error{"Invalid timestamp: " + support::format_float(*number)};
    const double fraction = *number - whole;
    // The fraction becomes truncated nanoseconds, so 1.25 gives 1 s plus 250000000 ns.
    if (fraction > 0) at = at->plus_nanoseconds(static_cast<std::int64_t>(fraction * 1e9));
    value = *at;
  } else if (auto dt = support::parse_datetime(value_text, parse_format)) {
    value = *dt;
  } else {
    auto d = support::parse_date(value_text, parse_format);
    if (!d)
      return Error{"Unable to parse date field with format " + std::string(parse_format) + ": " + d.error()};
    value = *d;
  }

  // A fractional increment is split into floored whole days and the leftover seconds. For -1.5,
  // that is -2 days then +43200 s, one and a half days back. Each step is checked.
  const double days = std::floor(shift.increment);
  const auto rest_seconds = static_cast<std::int64_t>((shift.increment - days) * 86400.0);
  std::optional<DateTime> shifted = value.checked_plus_days(support::saturating_int64(days));
  if (shifted) shifted = shifted->checked_plus_seconds(rest_seconds);
  if (!shifted)
    return Error{"date out of range after adding " + support::format_float(shift.increment) + " days"};
  value = *shifted;
  // Jitter comes after the fixed increment, so the bounds below still clamp it.
  if (shift.jitter) {
    MORVA_ASSIGN_OR_RETURN(value, draw_jitter(value, shift.jitter_range, shift.jitter_unit));
  }

  // The value counts as UTC when compared with the bounds. A value outside a bound is replaced by
  // the bound itself, so lower 20000101 turns 19950615 into 20000101 at midnight. The upper bound
  // is applied last, so it wins over a higher lower bound.
  OffsetDateTime result{value, FixedOffset::utc()};
  if (shift.lower && result.utc < shift.lower->utc) result = *shift.lower;
  if (shift.upper && result.utc > shift.upper->utc) result = *shift.upper;

  // A timestamp is written back as Unix seconds, including the fraction.
  if (timestamp) {
    double seconds =
        static_cast<double>(unix_seconds(result.utc)) + static_cast<double>(result.utc.nanosecond()) / 1e9;
    return support::format_float(seconds);
  }
  MORVA_ASSIGN_OR_RETURN(std::string out, support::format(result, output_format));
  return out + suffix;
}

Result<OffsetDateTime> parse_datetime_minmax(std::string_view text) {
  const support::Regex& re = RELATIVE_BOUND_RE.get();
  // The relative form is tried first. Only when it fails must the text be a DA date.
  if (auto m = re.find(text)) {
    const bool plus = m->group(text, static_cast<std::size_t>(re.group_index("direction"))) == "+";
    const std::string_view amount_text = m->group(text, static_cast<std::size_t>(re.group_index("amount")));
    const std::string_view unit = m->group(text, static_cast<std::size_t>(re.group_index("unit")));
    // Capping the amount at INT64_MAX keeps the signed cast exact. "+99999999999999999999days"
    // fails here.
    auto amount = support::parse_unsigned_strict(amount_text, 10, static_cast<std::uint64_t>(INT64_MAX));
    if (!amount) return Error{"Invalid amount: " + amount.error()};
    const auto n = static_cast<std::int64_t>(*amount);
    const DateTime now = now_utc();
    // Years are calendar years in the local zone: the same local month, day and time n years
    // later, converted back through the offset.
    if (unit == "years") {
      const FixedOffset zone = local_offset();
      const DateTime local = now.plus_seconds(zone.seconds());
      const auto ymd = local.date();
      const std::int64_t this_year = static_cast<int>(ymd.year());
      std::optional<DateTime> later;
      // Compared before adding: an amount near the 64-bit limit must not wrap into a valid year.
      if (n <= 32767 - this_year) {
        const std::int64_t year = this_year + n;
        later = DateTime::from_parts(static_cast<int>(year), static_cast<unsigned>(ymd.month()),
                                     static_cast<unsigned>(ymd.day()), local.hour(), local.minute(),
                                     local.second(), local.nanosecond());
      }
      if (!later) return Error{"Invalid year calculation"};
      const OffsetDateTime l = OffsetDateTime::from_local(*later, zone);
      // For "-", the real span to n years ahead is measured and the same span is subtracted from
      // now.
      if (plus) return l;
      // The same span back from now, in UTC (a whole number of seconds: L keeps now's time of day).
      auto back = now.checked_plus_seconds(-l.utc.seconds_since(now));
      if (!back) return Error{"Invalid year calculation"};
      return OffsetDateTime{*back, FixedOffset::utc()};
    }
    // The remaining units have fixed lengths; "seconds" keeps 1. For example, "-2hours" is now
    // minus 7200 s.
    std::int64_t unit_seconds = 1;
    if (unit == "weeks")
      unit_seconds = 604800;
    else if (unit == "days")
      unit_seconds = 86400;
    else if (unit == "hours")
      unit_seconds = 3600;
    else if (unit == "minutes")
      unit_seconds = 60;
    std::int64_t seconds = 0;
    std::optional<DateTime> at;
    // An overflowing product leaves `at` empty and is reported as out of range.
    if (!__builtin_mul_overflow(n, unit_seconds, &seconds))
      at = now.checked_plus_seconds(plus ? seconds : -seconds);
    if (!at)
      return Error{"Invalid amount: " + std::string(amount_text) + " " + std::string(unit) +
                   " is out of range"};
    return OffsetDateTime{*at, FixedOffset::utc()};
  }
  // "20240101" becomes midnight UTC of that day.
  if (auto d = support::try_parse_date(text, DA_PATTERN)) return OffsetDateTime{*d, FixedOffset::utc()};
  return Error{bound_message(text)};
}

Status apply_increment_date(DataSet& ds, const NestedItem& item, const DateShift& shift) {
  MORVA_ASSIGN_OR_RETURN(std::optional<RewriteTarget> target, begin_rewrite(ds, item));
  // No target means there is nothing to change, and that counts as success.
  if (!target) return {};
  if (target->is_sequence) return Error{tag_prefix(target->tag) + ": a sequence cannot be shifted"};
  // Each value of a multi-valued element such as "20240101\20240201" is shifted on its own.
  std::vector<std::string> texts = value_texts(target->value);
  for (std::string& t : texts) {
    auto shifted = increment_date(target->vr, t, shift);
    // The first failure returns before store_rewrite, so the element keeps all of its old values.
    if (!shifted) return Error{tag_prefix(target->tag) + ": " + shifted.error()};
    t = std::move(*shifted);
  }
  return store_rewrite(ds, *target, texts);
}

Status apply_date_like_increment(DataSet& ds, const NestedItem& item, std::string_view action,
                                 const DateEntryOptions& entry, const SectionDefaults& defaults) {
  DateShift shift;
  // entry.format must not be null, as DateEntryOptions::of guarantees.
  if (*entry.format)
    shift.format = **entry.format;
  else
    shift.format = action == "increment-date" ? defaults.date_format : defaults.datetime_format;
  // Each setting takes the entry's value, then the section's, then the built-in value: 0 days, no
  // jitter, Days, range 10.
  shift.increment = entry.increment_override.value_or(defaults.date_increment.value_or(0));
  shift.jitter = entry.jitter_date.value_or(defaults.jitter_date.value_or(false));
  shift.jitter_unit = entry.jitter_unit.value_or(defaults.jitter_unit.value_or(JitterUnit::Days));
  shift.jitter_range = entry.jitter_range.value_or(defaults.jitter_range.value_or(10));
  std::optional<std::string_view> min =
      *entry.datetime_min ? std::optional<std::string_view>(**entry.datetime_min) : defaults.datetime_min;
  std::optional<std::string_view> max =
      *entry.datetime_max ? std::optional<std::string_view>(**entry.datetime_max) : defaults.datetime_max;
  // The bounds are parsed again on every call, so relative bounds follow the current time.
  if (min) {
    auto b = parse_datetime_minmax(*min);
    if (!b) return Error{"Failed to parse datetime-min: " + b.error()};
    shift.lower = *b;
  }
  if (max) {
    auto b = parse_datetime_minmax(*max);
    if (!b) return Error{"Failed to parse datetime-max: " + b.error()};
    shift.upper = *b;
  }
  Status st = apply_increment_date(ds, item, shift);
  if (!st) return Error{"Failed to apply " + std::string(action) + " action: " + st.error()};
  return {};
}

namespace {

// The element's single text value, or nullopt (absent, empty, a sequence, several values).
std::optional<std::string> single_text(const DataSet& ds, Tag tag) {
  auto v = get_dcm_value(ds, tag.group, tag.element);
  // Only a single string counts. A StudyDate of any other kind falls through to SeriesDate.
  if (!v || !v->is(DicomValue::Kind::Str)) return std::nullopt;
  return v->as_str();
}

// "{:03}": at least three characters, a minus sign counting as one of them.
std::string pad3(std::int64_t n) {
  // 5 gives "005", -5 gives "-05", and 1234 gives "1234".
  std::string digits = std::to_string(n < 0 ? -n : n);
  const std::size_t width = n < 0 ? 2 : 3;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

}  // namespace

void set_patient_age_from_birth_date(DataSet& ds, std::optional<AgeUnit> unit) {
  constexpr Tag BIRTH_DATE(0x0010, 0x0030), STUDY_DATE(0x0008, 0x0020), SERIES_DATE(0x0008, 0x0021),
      PATIENT_AGE(0x0010, 0x1010);
  const codec::Element* birth_element = ds.get(BIRTH_DATE);
  // An absent birth date, or one that is a sequence, leaves the data set unchanged.
  if (birth_element == nullptr || birth_element->is_sequence()) return;
  auto birth_value = get_dcm_value(ds, BIRTH_DATE.group, BIRTH_DATE.element);
  if (!birth_value) return;
  // The birth date is read through its display text, whatever kind of value holds it.
  auto birth = support::try_parse_date(birth_value->display(), DA_PATTERN);
  if (!birth) return;
  std::optional<std::string> reference_text = single_text(ds, STUDY_DATE);
  if (!reference_text) reference_text = single_text(ds, SERIES_DATE);
  if (!reference_text) return;
  auto reference = support::try_parse_date(*reference_text, DA_PATTERN);
  if (!reference) return;

  // Born 20240101 with a reference of 20240301, days is 60, so the age is "060D".
  const std::int64_t days = (reference->day() - birth->day()).count();
  const auto b = birth->date();
  const auto r = reference->date();
  const std::int64_t by = static_cast<int>(b.year()), ry = static_cast<int>(r.year());
  const std::int64_t bm = static_cast<unsigned>(b.month()), rm = static_cast<unsigned>(r.month());
  const std::int64_t bd = static_cast<unsigned>(b.day()), rd = static_cast<unsigned>(r.day());
  std::string age;
  if ((!unit || *unit == AgeUnit::Days) && days < 1000) {
    age = pad3(days) + "D";
  } else {
    // Months ignore the day of the month. Born 20200115 with a reference of 20230110, days is
    // 1091, so months is 36 and the age is "036M".
    const std::int64_t months = (ry * 12 + rm) - (by * 12 + bm);
    if (unit != AgeUnit::Years && months <= 999) {
      age = pad3(months) + "M";
    } else {
      std::int64_t years = ry - by;
      // One year is subtracted when the reference falls before the birthday in its year.
      if (rm < bm || (rm == bm && rd < bd)) years -= 1;
      age = pad3(years) + "Y";
    }
  }
  codec::Element e;
  e.tag = PATIENT_AGE;
  e.vr = VR::AS;
  e.value = codec::Strings{{std::move(age)}};
  ds.put(std::move(e));
}

}  // namespace morva::dcm::deid
