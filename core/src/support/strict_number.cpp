/*
 * Parses whole texts, with no surrounding white space, as 64-bit integers or doubles. Both parsers
 * first strip one sign. The integer parser checks that only decimal digits remain before
 * accumulating. The double parser checks a fixed grammar itself, then hands the unsigned text to
 * strtod_l under the C locale, so strtod sees only forms it reads completely. The sign is applied
 * after conversion.
 */
#include "support/strict_number.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace morva::support {

namespace {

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
  // Built once as a function-local static and never freed. It is nullptr when newlocale fails, and
  // parse_double_strict then falls back to plain strtod.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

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
    // v * 10 - d would pass below the minimum exactly when v is below (lo + d) / 10, a division
    // that rounds toward zero. For "9223372036854775808", v before the last digit is
    // -922337203685477580, which equals (lo + 8) / 10, so v reaches lo. The positive branch below
    // then rejects it.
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
  // "." and "e5" fail here; ".5" and "5." pass.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod needs a NUL-terminated string, which a string_view need not be.
  std::string copy(body);
  // Out of range gives an infinity or zero (ERANGE), as wanted.
  locale_t loc = c_locale();
  double v = loc != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, loc)
                                                   : std::strtod(copy.c_str(), nullptr);
  // Because the sign is applied last, "-0" gives -0.0 and "-nan" a NaN with its sign bit set.
  return neg ? -v : v;
}

}  // namespace morva::support
