#include "support/number_text.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace morva::support {

void append_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form ("d.ddde±x"); they are then
  // written out positionally. (to_chars in fixed form would print the exact binary value of large
  // numbers, 1e23 as 99999999999999991611392, instead of the shortest digits followed by zeros.)
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // Value = 0.d1d2d3... x 10^(exp + 1): `point` digits before the decimal point.
  int point = exp + 1;
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

std::string format_float(double v) {
  std::string s;
  append_float(s, v);
  return s;
}

std::optional<std::int64_t> exact_int64(double v) {
  // -2^63 is representable; 2^63 is the first value beyond the range. NaN fails both tests.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
  const auto i = static_cast<std::int64_t>(v);
  if (static_cast<double>(i) != v) return std::nullopt;
  return i;
}

std::int64_t saturating_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> parse_int64_trimmed(std::string_view s) {
  s = trim_ascii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// Plain decimals ("-12.5", "0.3125", "42"), which most number texts are: their digits as an integer
// and a power of ten. Both are exact doubles when there are at most 15 digits (below 2^53) and so
// at most 15 decimals (10^15 is exact too), and one division of exact doubles is correctly
// rounded: the double from_chars gives, found in a fraction of its time. nullopt for any other
// form (exponents, more digits, a lone point), which from_chars then reads.
std::optional<double> plain_decimal(std::string_view s) {
  static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = s.front() == '-';
  if (negative) i = 1;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int decimals = -1;  // digits after the point; -1: no point
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (++digits > 15) return std::nullopt;
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0 && digits > 0) {
      decimals = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || decimals == 0) return std::nullopt;
  double v = static_cast<double>(mantissa);
  if (decimals > 0) v /= POW10[decimals];
  return negative ? -v : v;
}

}  // namespace

std::optional<double> parse_double_trimmed(std::string_view s) {
  s = trim_ascii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  if (auto v = plain_decimal(s)) return v;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero, as a C reader would.
    bool neg = s.front() == '-';
    bool big = s.find_first_of("eE") != std::string_view::npos && s[s.find_first_of("eE") + 1] != '-';
    return big ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
  }
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

namespace {

int digit_value(char c, unsigned radix) {
  unsigned d;
  if (c >= '0' && c <= '9')
    d = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'z')
    d = static_cast<unsigned>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'Z')
    d = static_cast<unsigned>(c - 'A') + 10;
  else
    return -1;
  return d < radix ? static_cast<int>(d) : -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The "C" locale, so that the decimal point is "." whatever the process locale says.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

Result<std::uint64_t> parse_unsigned_strict(std::string_view s, unsigned radix, std::uint64_t max) {
  if (s.empty()) return Error{INT_EMPTY_TEXT};
  if (s.front() == '+') {
    s.remove_prefix(1);
    // A lone sign has no digits: a bad digit, not an empty text.
    if (s.empty()) return Error{INT_INVALID_DIGIT_TEXT};
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = digit_value(c, radix);
    if (d < 0) return Error{INT_INVALID_DIGIT_TEXT};
    const auto du = static_cast<std::uint64_t>(d);
    if (du > max || value > (max - du) / radix) return Error{INT_TOO_LARGE_TEXT};
    value = value * radix + du;
  }
  return value;
}

std::optional<std::int64_t> parse_int64_strict(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  // Accumulate negatively so that the minimum value parses too.
  std::int64_t v = 0;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    int d = c - '0';
    if (v < (lo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == lo) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<double> parse_double_strict(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan"))
    return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // Grammar: digits [ "." digits ] [ ("e"|"E") [sign] digits ], with a digit somewhere in the mantissa.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  std::string copy(body);
  // Out of range gives an infinity or zero (ERANGE), as wanted.
  locale_t loc = c_locale();
  double v = loc != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, loc)
                                                   : std::strtod(copy.c_str(), nullptr);
  return neg ? -v : v;
}

}  // namespace morva::support
