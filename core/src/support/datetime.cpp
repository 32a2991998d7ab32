/*
 * Parses and formats calendar date-times stored as a day number plus nanoseconds since midnight.
 * FieldParser walks a strftime-like format over the text into ParsedFields, and to_datetime or
 * to_date turn those fields into a DateTime through from_parts. format_into walks the same
 * directives to write text. parse_rfc3339 is a separate parser for that one fixed grammar.
 * Arithmetic keeps time_ in [0, one day) by carrying whole days into day_. The checked variants
 * keep days within years -32767 to 32767.
 */
#include "support/datetime.h"

#include <cstdlib>

namespace morva::support {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::sys_days;

// 86400 × 10^9, about 8.6 × 10^13, which fits easily in int64.
constexpr std::int64_t NANOS_PER_DAY = SECONDS_PER_DAY * NANOS_PER_SECOND;

// Rounds toward negative infinity, unlike built-in division. floor_div(-1, 86400) is -1, where -1
// / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Writes v in decimal with at least width digits, zero-padded on the left; wider values are not
// cut. (7, 2) gives "07" and (12345, 4) gives "12345". The buffer holds all 20 digits of a uint64.
void append_padded(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// ---- parsing ----

enum class Fail { None, Invalid, TooShort, TooLong, OutOfRange, NotEnough, BadFormat };

// Maps a failure to its message constant. None gives an empty view; every caller here checks for
// None before calling.
std::string_view fail_text(Fail f) {
  switch (f) {
    case Fail::Invalid:
      return ERR_INVALID;
    case Fail::TooShort:
      return ERR_TOO_SHORT;
    case Fail::TooLong:
      return ERR_TOO_LONG;
    case Fail::OutOfRange:
      return ERR_OUT_OF_RANGE;
    case Fail::NotEnough:
      return ERR_NOT_ENOUGH;
    case Fail::BadFormat:
      return ERR_BAD_FORMAT;
    case Fail::None:
      break;
  }
  return {};
}

class FieldParser {
 public:
  FieldParser(std::string_view text, ParsedFields& out) : text_(text), out_(out) {}

  // Consumes text_ from pos_ as fmt directs, and literal bytes must match exactly. %F and %T
  // recurse with the same position. The first failure is returned, and fields set before it remain
  // in out_.
  Fail run(std::string_view fmt) {
    std::size_t j = 0;
    while (j < fmt.size()) {
      char c = fmt[j++];
      if (c != '%') {
        if (pos_ >= text_.size()) return Fail::TooShort;
        if (text_[pos_] != c) return Fail::Invalid;
        ++pos_;
        continue;
      }
      if (j >= fmt.size()) return Fail::BadFormat;
      char s = fmt[j++];
      Fail f = Fail::None;
      switch (s) {
        case 'Y':
          // number takes at most four digits and no sign, so only years 0 to 9999 can be parsed.
          f = number(4, [&](unsigned v) { out_.year = static_cast<int>(v); });
          break;
        case 'm':
          f = number(2, [&](unsigned v) { out_.month = v; });
          break;
        case 'd':
          f = number(2, [&](unsigned v) { out_.day = v; });
          break;
        case 'H':
          f = number(2, [&](unsigned v) { out_.hour = v; });
          break;
        case 'M':
          f = number(2, [&](unsigned v) { out_.minute = v; });
          break;
        case 'S':
          f = number(2, [&](unsigned v) { out_.second = v; });
          break;
        case 'f':
          f = fraction();
          break;
        case '.': {
          // %.f, %.3f, %.6f, %.9f
          if (j < fmt.size() && (fmt[j] == '3' || fmt[j] == '6' || fmt[j] == '9')) ++j;
          if (j >= fmt.size() || fmt[j] != 'f') return Fail::BadFormat;
          ++j;
          if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            f = fraction();
          }
          break;
        }
        // %z reads ±HHMM and %:z reads ±HH:MM.
        case 'z':
          f = offset(false);
          break;
        case ':':
          if (j >= fmt.size() || fmt[j] != 'z') return Fail::BadFormat;
          ++j;
          f = offset(true);
          break;
        case 'F':
          f = run("%Y-%m-%d");
          break;
        case 'T':
          f = run("%H:%M:%S");
          break;
        case '%':
          if (pos_ >= text_.size()) return Fail::TooShort;
          if (text_[pos_] != '%') return Fail::Invalid;
          ++pos_;
          break;
        default:
          return Fail::BadFormat;
      }
      if (f != Fail::None) return f;
    }
    return Fail::None;
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  template <typename Set>
  Fail number(int max_digits, Set set) {
    if (pos_ >= text_.size()) return Fail::TooShort;
    if (!is_digit(text_[pos_])) return Fail::Invalid;
    unsigned v = 0;
    for (int n = 0; n < max_digits && pos_ < text_.size() && is_digit(text_[pos_]); ++n)
      v = v * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    set(v);
    return Fail::None;
  }

  // Takes any number of digits but keeps only the first nine, then scales to nanoseconds. ".5"
  // gives 500000000 and ".1234567891" gives 123456789.
  Fail fraction() {
    if (pos_ >= text_.size()) return Fail::TooShort;
    if (!is_digit(text_[pos_])) return Fail::Invalid;
    std::uint32_t v = 0;
    int n = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_, ++n)
      if (n < 9) v = v * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
    for (; n < 9; ++n) v *= 10;
    out_.nanosecond = v;
    return Fail::None;
  }

  // Each part needs exactly two digits, and hh > 23 or mm > 59 is OutOfRange. For example, "-0530"
  // stores -19800.
  Fail offset(bool colon) {
    if (pos_ >= text_.size()) return Fail::TooShort;
    char sign = text_[pos_];
    if (sign != '+' && sign != '-') return Fail::Invalid;
    ++pos_;
    int hh = 0, mm = 0;
    if (Fail f = two_digits(hh); f != Fail::None) return f;
    if (colon) {
      if (pos_ >= text_.size()) return Fail::TooShort;
      if (text_[pos_] != ':') return Fail::Invalid;
      ++pos_;
    }
    if (Fail f = two_digits(mm); f != Fail::None) return f;
    if (hh > 23 || mm > 59) return Fail::OutOfRange;
    std::int32_t secs = hh * 3600 + mm * 60;
    out_.offset_seconds = sign == '-' ? -secs : secs;
    return Fail::None;
  }

  // Accumulates into v, so callers must start it at 0.
  Fail two_digits(int& v) {
    for (int n = 0; n < 2; ++n) {
      if (pos_ >= text_.size()) return Fail::TooShort;
      if (!is_digit(text_[pos_])) return Fail::Invalid;
      v = v * 10 + (text_[pos_++] - '0');
    }
    return Fail::None;
  }

  std::string_view text_;
  ParsedFields& out_;
  std::size_t pos_ = 0;
};

// A whole-text match of `format` into `fields`.
Fail parse_whole(std::string_view text, std::string_view format, ParsedFields& fields) {
  FieldParser p(text, fields);
  if (Fail f = p.run(format); f != Fail::None) return f;
  // Text left over after the format is TooLong, so a prefix match does not count.
  return p.at_end() ? Fail::None : Fail::TooLong;
}

Result<ParsedFields> parse_whole(std::string_view text, std::string_view format) {
  ParsedFields fields;
  if (Fail f = parse_whole(text, format, fields); f != Fail::None) return Error{std::string(fail_text(f))};
  return fields;
}

// Builds a date-time; a second of 60 becomes the first second of the next minute.
std::optional<DateTime> build(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                              std::uint32_t ns) {
  // A second of 60 is built as :59 and then moved on one second. So 23:59:60 on Dec 31 becomes
  // 00:00:00 on Jan 1 of the next year.
  bool leap = s == 60;
  auto dt = DateTime::from_parts(y, mo, d, h, mi, leap ? 59 : s, ns);
  if (dt && leap) dt = dt->plus_seconds(1);
  return dt;
}

// Year, month, day, hour and minute are needed; NotEnough or OutOfRange otherwise.
Fail to_datetime(const ParsedFields& f, DateTime& out) {
  // Seconds and fraction default to 0, so "%Y-%m-%d %H:%M" is enough; without a minute the result
  // is NotEnough.
  if (!f.year || !f.month || !f.day || !f.hour || !f.minute) return Fail::NotEnough;
  auto dt =
      build(*f.year, *f.month, *f.day, *f.hour, *f.minute, f.second.value_or(0), f.nanosecond.value_or(0));
  if (!dt) return Fail::OutOfRange;
  out = *dt;
  return Fail::None;
}

// Any time fields that were parsed are ignored, and the result is at midnight.
Fail to_date(const ParsedFields& f, DateTime& out) {
  if (!f.year || !f.month || !f.day) return Fail::NotEnough;
  auto dt = DateTime::from_parts(*f.year, *f.month, *f.day);
  if (!dt) return Fail::OutOfRange;
  out = *dt;
  return Fail::None;
}

Result<DateTime> to_datetime(const ParsedFields& f) {
  DateTime dt;
  if (Fail e = to_datetime(f, dt); e != Fail::None) return Error{std::string(fail_text(e))};
  return dt;
}

// ---- formatting ----

bool format_into(std::string& out, const DateTime& dt, std::string_view fmt, FixedOffset offset) {
  auto ymd = dt.date();
  std::size_t j = 0;
  while (j < fmt.size()) {
    char c = fmt[j++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A lone trailing '%' fails the whole format.
    if (j >= fmt.size()) return false;
    char s = fmt[j++];
    std::uint32_t ns = dt.nanosecond();
    switch (s) {
      case 'Y': {
        int y = static_cast<int>(ymd.year());
        // Years outside 0 to 9999 get a sign: -44 gives "-0044" and 12345 gives "+12345".
        if (y >= 0 && y <= 9999) {
          append_padded(out, static_cast<unsigned>(y), 4);
        } else {
          out.push_back(y < 0 ? '-' : '+');
          append_padded(out, static_cast<unsigned>(std::abs(y)), 4);
        }
        break;
      }
      case 'm':
        append_padded(out, static_cast<unsigned>(ymd.month()), 2);
        break;
      case 'd':
        append_padded(out, static_cast<unsigned>(ymd.day()), 2);
        break;
      case 'H':
        append_padded(out, dt.hour(), 2);
        break;
      case 'M':
        append_padded(out, dt.minute(), 2);
        break;
      case 'S':
        append_padded(out, dt.second(), 2);
        break;
      case 'f':
        append_padded(out, ns, 9);
        break;
      case '.': {
        char width = 0;
        if (j < fmt.size() && (fmt[j] == '3' || fmt[j] == '6' || fmt[j] == '9')) width = fmt[j++];
        if (j >= fmt.size() || fmt[j] != 'f') return false;
        ++j;
        if (width == 0) {
          if (ns == 0) break;
          // Without a width, the narrowest exact width is chosen. Zero prints nothing, 500000000
          // prints ".500", 123456000 prints ".123456" and 5 prints ".000000005".
          width = ns % 1'000'000 == 0 ? '3' : ns % 1'000 == 0 ? '6' : '9';
        }
        out.push_back('.');
        if (width == '3')
          append_padded(out, ns / 1'000'000, 3);
        else if (width == '6')
          append_padded(out, ns / 1'000, 6);
        else
          append_padded(out, ns, 9);
        break;
      }
      case ':':
        if (j >= fmt.size() || fmt[j] != 'z') return false;
        ++j;
        [[fallthrough]];
      case 'z': {
        // %z prints ±HHMM and %:z prints ±HH:MM, so -19800 gives "-0530" or "-05:30".
        std::int32_t o = offset.seconds();
        out.push_back(o < 0 ? '-' : '+');
        std::uint32_t a = static_cast<std::uint32_t>(o < 0 ? -o : o);
        append_padded(out, a / 3600, 2);
        if (s == ':') out.push_back(':');
        append_padded(out, a % 3600 / 60, 2);
        break;
      }
      case 'F':
        if (!format_into(out, dt, "%Y-%m-%d", offset)) return false;
        break;
      case 'T':
        if (!format_into(out, dt, "%H:%M:%S", offset)) return false;
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// ---- DateTime ----

std::optional<DateTime> DateTime::from_parts(int year, unsigned month, unsigned day, unsigned hour,
                                             unsigned minute, unsigned second, std::uint32_t nanosecond) {
  // The bound matches std::chrono::year's valid range. ok() then rejects impossible dates such as
  // Feb 30. Second 60 is rejected here, and build handles it.
  if (year < -32767 || year > 32767) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59 || nanosecond >= NANOS_PER_SECOND)
    return std::nullopt;
  // For example, 01:02:03.5 gives (3600 + 120 + 3) × 10^9 + 5 × 10^8 = 3723500000000.
  std::int64_t t =
      (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * NANOS_PER_SECOND + nanosecond;
  return from_days(sys_days(ymd), nanoseconds(t));
}

DateTime DateTime::from_days(sys_days day, nanoseconds time_of_day) {
  DateTime dt;
  dt.day_ = day;
  dt.time_ = time_of_day;
  return dt;
}

unsigned DateTime::hour() const {
  // time_ stays below one day, so this yields 0 to 23.
  return static_cast<unsigned>(time_.count() / (3600 * NANOS_PER_SECOND));
}
unsigned DateTime::minute() const {
  return static_cast<unsigned>(time_.count() / (60 * NANOS_PER_SECOND) % 60);
}
unsigned DateTime::second() const {
  return static_cast<unsigned>(time_.count() / NANOS_PER_SECOND % 60);
}
std::uint32_t DateTime::nanosecond() const {
  return static_cast<std::uint32_t>(time_.count() % NANOS_PER_SECOND);
}

DateTime DateTime::plus_nanoseconds(std::int64_t nanos) const {
  // Split first so that the sum cannot overflow: |nanos % day| < one day.
  std::int64_t day_shift = nanos / NANOS_PER_DAY;
  // nanos / day truncates toward zero, so the remainder added here leaves t in (-1 day, 2 days),
  // and flooring then brings it back into range. For example, from 01:00 with -2h: t = -1h, the
  // day shift is -1 and t becomes 23:00.
  std::int64_t t = time_.count() + nanos % NANOS_PER_DAY;
  day_shift += floor_div(t, NANOS_PER_DAY);
  t -= floor_div(t, NANOS_PER_DAY) * NANOS_PER_DAY;
  DateTime r = plus_days(day_shift);
  r.time_ = nanoseconds(t);
  return r;
}

DateTime DateTime::plus_seconds(std::int64_t seconds) const {
  // Splits seconds into floored days plus a remainder in [0, 86400), so the nanosecond product
  // stays below one day and cannot overflow. For example, -1 gives one day back plus 86399 s,
  // which is 23:59:59 of the previous day.
  DateTime r = plus_days(floor_div(seconds, SECONDS_PER_DAY));
  return r.plus_nanoseconds((seconds - floor_div(seconds, SECONDS_PER_DAY) * SECONDS_PER_DAY) *
                            NANOS_PER_SECOND);
}

DateTime DateTime::plus_days(std::int64_t n) const {
  DateTime r = *this;
  // Unchecked. Callers that need the year bound use checked_plus_days.
  r.day_ = day_ + days(static_cast<days::rep>(n));
  return r;
}

namespace {
// The day numbers of 32767-12-31 and -32767-01-01 (days since 1970-01-01).
const std::int64_t MAX_DAY =
    sys_days(std::chrono::year{32767} / std::chrono::December / 31).time_since_epoch().count();
const std::int64_t MIN_DAY =
    sys_days(std::chrono::year{-32767} / std::chrono::January / 1).time_since_epoch().count();
}  // namespace

std::optional<DateTime> DateTime::checked_plus_days(std::int64_t n) const {
  std::int64_t d = day_.time_since_epoch().count();
  // Written as n > MAX_DAY - d so that the check itself cannot overflow for any n.
  if (n > MAX_DAY - d || n < MIN_DAY - d) return std::nullopt;
  return plus_days(n);
}

std::optional<DateTime> DateTime::checked_plus_seconds(std::int64_t seconds) const {
  std::int64_t whole_days = floor_div(seconds, SECONDS_PER_DAY);
  auto r = checked_plus_days(whole_days);
  if (!r) return std::nullopt;
  // The sub-day remainder can roll into the next day, so the day is checked again afterwards.
  r = r->plus_nanoseconds((seconds - whole_days * SECONDS_PER_DAY) * NANOS_PER_SECOND);
  std::int64_t d = r->day_.time_since_epoch().count();
  if (d > MAX_DAY || d < MIN_DAY) return std::nullopt;
  return r;
}

std::int64_t DateTime::seconds_since(const DateTime& earlier) const {
  // The total is truncated toward zero. For example, with this at day 1 00:00:00.0 and earlier at
  // day 0 23:59:59.5: d = 1 and ns = -86399.5 × 10^9. That gives secs = 1 and rest = -5 × 10^8, so
  // secs drops to 0.
  std::int64_t d = (day_ - earlier.day_).count();
  std::int64_t ns = time_.count() - earlier.time_.count();  // within (-1 day, 1 day)
  std::int64_t secs = d * SECONDS_PER_DAY + ns / NANOS_PER_SECOND;
  std::int64_t rest = ns % NANOS_PER_SECOND;
  // Truncate the total toward zero: the sub-second rest may point the other way.
  if (secs > 0 && rest < 0)
    --secs;
  else if (secs < 0 && rest > 0)
    ++secs;
  return secs;
}

std::optional<FixedOffset> FixedOffset::east(std::int32_t seconds) {
  // Rejects offsets of a full day or more in either direction. Parsed offsets reach at most
  // ±23:59, which is 86340 seconds.
  if (seconds <= -SECONDS_PER_DAY || seconds >= SECONDS_PER_DAY) return std::nullopt;
  FixedOffset o;
  o.seconds_ = seconds;
  return o;
}

// ---- parsing ----

Result<ParsedFields> parse_fields(std::string_view text, std::string_view format) {
  return parse_whole(text, format);
}

Result<DateTime> parse_datetime(std::string_view text, std::string_view format) {
  MORVA_ASSIGN_OR_RETURN(ParsedFields f, parse_whole(text, format));
  return to_datetime(f);
}

// Time directives may appear in the format, but only the date is used.
Result<DateTime> parse_date(std::string_view text, std::string_view format) {
  MORVA_ASSIGN_OR_RETURN(ParsedFields f, parse_whole(text, format));
  DateTime dt;
  if (Fail e = to_date(f, dt); e != Fail::None) return Error{std::string(fail_text(e))};
  return dt;
}

// Gives nullopt instead of an error message and works on the Fail codes directly, without building
// Error strings.
std::optional<DateTime> try_parse_datetime(std::string_view text, std::string_view format) {
  ParsedFields f;
  DateTime dt;
  if (parse_whole(text, format, f) != Fail::None || to_datetime(f, dt) != Fail::None) return std::nullopt;
  return dt;
}

std::optional<DateTime> try_parse_date(std::string_view text, std::string_view format) {
  ParsedFields f;
  DateTime dt;
  if (parse_whole(text, format, f) != Fail::None || to_date(f, dt) != Fail::None) return std::nullopt;
  return dt;
}

// Requires an offset directive to have matched. The other fields are read as local time at that
// offset, which stays within ±23:59.
Result<OffsetDateTime> parse_offset_datetime(std::string_view text, std::string_view format) {
  MORVA_ASSIGN_OR_RETURN(ParsedFields f, parse_whole(text, format));
  if (!f.offset_seconds) return Error{std::string(ERR_NOT_ENOUGH)};
  MORVA_ASSIGN_OR_RETURN(DateTime local, to_datetime(f));
  return OffsetDateTime::from_local(local, *FixedOffset::east(*f.offset_seconds));
}

// ---- formatting ----

Result<std::string> format(const DateTime& dt, std::string_view fmt, FixedOffset offset) {
  std::string out;
  out.reserve(fmt.size() + 16);
  if (!format_into(out, dt, fmt, offset)) return Error{std::string(ERR_BAD_FORMAT)};
  return out;
}

Result<std::string> format(const OffsetDateTime& odt, std::string_view fmt) {
  return format(odt.local(), fmt, odt.offset);
}

// ---- RFC 3339 ----

std::optional<OffsetDateTime> parse_rfc3339(std::string_view s) {
  // The grammar is YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM), with T and Z in either case. A fraction
  // needs at least one digit, and no trailing text is allowed.
  std::size_t i = 0;
  auto digits = [&](int n, unsigned& v) {
    v = 0;
    for (int k = 0; k < n; ++k, ++i) {
      if (i >= s.size() || !is_digit(s[i])) return false;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  auto lit = [&](char a, char b = 0) {
    if (i < s.size() && (s[i] == a || (b != 0 && s[i] == b))) {
      ++i;
      return true;
    }
    return false;
  };
  unsigned y, mo, d, h, mi, se;
  if (!digits(4, y) || !lit('-') || !digits(2, mo) || !lit('-') || !digits(2, d) || !lit('T', 't') ||
      !digits(2, h) || !lit(':') || !digits(2, mi) || !lit(':') || !digits(2, se))
    return std::nullopt;
  std::uint32_t ns = 0;
  if (lit('.')) {
    int n = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++n)
      if (n < 9) ns = ns * 10 + static_cast<std::uint32_t>(s[i] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) ns *= 10;
  }
  std::int32_t off = 0;
  if (!lit('Z', 'z')) {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
    bool neg = s[i++] == '-';
    unsigned oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    off = static_cast<std::int32_t>(oh * 3600 + om * 60) * (neg ? -1 : 1);
  }
  if (i != s.size()) return std::nullopt;
  // build accepts second 60 and carries it into the next minute.
  auto local = build(static_cast<int>(y), mo, d, h, mi, se, ns);
  if (!local) return std::nullopt;
  // The offset was limited to ±23:59 above, which lies within east's range.
  return OffsetDateTime::from_local(*local, *FixedOffset::east(off));
}

std::string to_rfc3339(const OffsetDateTime& odt) {
  std::string out;
  out.reserve(32);
  // %.f prints a fraction only when it is non-zero. The offset is always written as ±HH:MM, so UTC
  // comes out as "+00:00", not "Z".
  format_into(out, odt.local(), "%Y-%m-%dT%H:%M:%S%.f%:z", odt.offset);
  return out;
}

}  // namespace morva::support
