// Date and time: a proleptic Gregorian date-time without zone (DateTime), fixed UTC offsets, instants
// that remember the offset they were written with (OffsetDateTime), strftime-style parsing and
// formatting, and RFC 3339.
//
//   auto dt = parse_datetime("20240102123000.25", "%Y%m%d%H%M%S%.f");   // 2024-01-02 12:30:00.25
//   format(*dt, "%Y-%m-%dT%H:%M:%S%.3fZ");                              // "2024-01-02T12:30:00.250Z"
//   auto ts = parse_rfc3339("2024-01-02T12:30:00+02:00");               // 10:30 UTC, offset +2 h
//   to_rfc3339(*ts);                                                     // "2024-01-02T12:30:00+02:00"
//
// Format specifiers, for parsing and formatting alike:
//   %Y year (parse: 1 to 4 digits; format: 4 digits, with a sign outside 0..9999)
//   %m %d %H %M %S   month, day, hour, minute, second (parse: 1 or 2 digits; format: 2 digits)
//   %f      fraction of the second (parse: 1 or more digits, the first 9 count; format: 9 digits)
//   %.f     parse: an optional "." with 1 or more digits; format: "." with 3, 6 or 9 digits, or
//           nothing when the fraction is zero
//   %.3f %.6f %.9f   parse: as %.f; format: "." and exactly 3, 6 or 9 digits (truncated)
//   %z      offset "+hhmm" / "-hhmm";  %:z  offset "+hh:mm" / "-hh:mm"
//   %F = %Y-%m-%d   %T = %H:%M:%S   %% = "%"
// Every other character matches itself exactly. Numbers are plain ASCII digits: no sign, no
// surrounding white space. Parsing must consume the whole text. A second of 60 (a leap second) is
// accepted and counts as the first second of the next minute.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morva::support {

inline constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// A calendar date and a time of day without zone, with nanosecond resolution. Also used for
// instants in UTC (OffsetDateTime::utc).
class DateTime {
 public:
  // Midnight of 1970-01-01.
  DateTime() = default;
  // Fails (nullopt) for an invalid calendar date or time of day (hour > 23, minute > 59,
  // second > 59, nanosecond > 999,999,999).
  static std::optional<DateTime> from_parts(int year, unsigned month, unsigned day, unsigned hour = 0,
                                            unsigned minute = 0, unsigned second = 0,
                                            std::uint32_t nanosecond = 0);
  static DateTime from_days(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day = {});

  std::chrono::sys_days day() const { return day_; }
  std::chrono::year_month_day date() const { return std::chrono::year_month_day(day_); }
  std::chrono::nanoseconds time_of_day() const { return time_; }
  unsigned hour() const;
  unsigned minute() const;
  unsigned second() const;
  std::uint32_t nanosecond() const;

  // Moves by a signed number of seconds / nanoseconds / days (the day rolls over as needed).
  // Precondition: the result lies within the years -32767..32767; use the checked forms for amounts
  // that come from outside.
  DateTime plus_seconds(std::int64_t seconds) const;
  DateTime plus_nanoseconds(std::int64_t nanos) const;
  DateTime plus_days(std::int64_t days) const;
  // As above, or nullopt when the result would leave the years -32767..32767.
  std::optional<DateTime> checked_plus_seconds(std::int64_t seconds) const;
  std::optional<DateTime> checked_plus_days(std::int64_t days) const;
  // Whole seconds from `earlier` to this (truncated toward zero).
  std::int64_t seconds_since(const DateTime& earlier) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto c = a.day_ <=> b.day_; c != 0) return c;
    return a.time_ <=> b.time_;
  }

 private:
  std::chrono::sys_days day_{};
  std::chrono::nanoseconds time_{0};  // [0, 86400 s)
};

// A fixed offset east of UTC, in seconds, strictly less than a day in magnitude.
class FixedOffset {
 public:
  FixedOffset() = default;
  static std::optional<FixedOffset> east(std::int32_t seconds);
  static FixedOffset utc() { return {}; }
  std::int32_t seconds() const { return seconds_; }
  friend bool operator==(FixedOffset, FixedOffset) = default;

 private:
  std::int32_t seconds_ = 0;
};

// An instant together with the UTC offset it was written with.
struct OffsetDateTime {
  DateTime utc;
  FixedOffset offset;

  // The instant whose wall-clock time in `offset` is `local`.
  static OffsetDateTime from_local(const DateTime& local, FixedOffset offset) {
    return {local.plus_seconds(-offset.seconds()), offset};
  }
  // The wall-clock time in the instant's own offset.
  DateTime local() const { return utc.plus_seconds(offset.seconds()); }
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// The fields a format string picked out of a text, before they are checked against the calendar.
struct ParsedFields {
  std::optional<int> year;
  std::optional<unsigned> month, day, hour, minute, second;
  std::optional<std::uint32_t> nanosecond;
  std::optional<std::int32_t> offset_seconds;
};

// Error texts of the parsers below (also embedded by callers in their own messages).
inline constexpr std::string_view ERR_INVALID = "input contains invalid characters";
inline constexpr std::string_view ERR_TOO_SHORT = "premature end of input";
inline constexpr std::string_view ERR_TOO_LONG = "trailing input";
inline constexpr std::string_view ERR_OUT_OF_RANGE = "input is out of range";
inline constexpr std::string_view ERR_NOT_ENOUGH = "input is not enough for a unique date and time";
inline constexpr std::string_view ERR_BAD_FORMAT = "bad or unsupported format string";

// Matches the whole of `text` against `format`; no calendar checks yet.
Result<ParsedFields> parse_fields(std::string_view text, std::string_view format);
// A date and time: year, month, day, hour and minute are required; second and fraction default to 0.
Result<DateTime> parse_datetime(std::string_view text, std::string_view format);
// A date alone (any time fields in the format are parsed and then ignored); midnight.
Result<DateTime> parse_date(std::string_view text, std::string_view format);
// The same as parse_datetime / parse_date without the failure's text (nothing is allocated on failure).
std::optional<DateTime> try_parse_datetime(std::string_view text, std::string_view format);
std::optional<DateTime> try_parse_date(std::string_view text, std::string_view format);
// A date and time with an offset (%z or %:z required in the format).
Result<OffsetDateTime> parse_offset_datetime(std::string_view text, std::string_view format);

// Writes `dt` with `format`; %z / %:z write `offset` (UTC when not given). Fails only for a format
// with an unknown specifier.
Result<std::string> format(const DateTime& dt, std::string_view format, FixedOffset offset = {});
// Writes the instant's wall-clock time in its own offset.
Result<std::string> format(const OffsetDateTime& odt, std::string_view format);

// RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional "." fraction, then "Z" or "+hh:mm" / "-hh:mm" ("T"
// and "Z" in either case). Returns nullopt for anything else.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);
// The wall-clock time in its own offset as "%Y-%m-%dT%H:%M:%S", a fraction only when it is not zero
// (3, 6 or 9 digits), then the offset as "+hh:mm" (UTC is "+00:00", never "Z").
std::string to_rfc3339(const OffsetDateTime& odt);

}  // namespace morva::support
