/*
 * Normalises metadata values by dotted key before they are stored. load_field_value drops null and
 * empty strings. It then tests the key against an ordered chain of patterns, and the first match
 * picks one helper, which returns the cleaned value or nullopt to drop it. Keys starting with "@"
 * and keys that match nothing pass through unchanged. parse_timestamp serves the timestamp helper,
 * and json_text turns stored values back into text.
 */
#include "rules/field.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/number_text.h"
#include "support/regex.h"
#include "support/text.h"

namespace morva::rules {

namespace {

// Accepts 2 to 64 characters: a lowercase letter or digit at both ends, with ".@_-" allowed only
// inside.
constinit const support::LazyRegex GROUP_RE("^[0-9a-z][0-9a-z.@_-]{0,62}[0-9a-z]$");
// Requires exactly 24 hex digits. The text is matched after lowercasing, so uppercase input is
// accepted and stored in lowercase.
constinit const support::LazyRegex OID_RE("^[0-9a-f]{24}$");
constinit const support::LazyRegex SUBJ_TYPE_RE("^(?:human|animal|phantom)$");

// substr clamps its length to s, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// When lowercase_if_ascii yields nothing, the value is dropped. Otherwise the lowercased text must
// match re as a whole, and that lowercased text is what gets stored.
std::optional<Json> lowercase_matching(const Json& value, const support::LazyRegex& re) {
  if (!value.is_string()) return std::nullopt;
  auto lower = support::lowercase_if_ascii(value.get_ref<const std::string&>());
  if (!lower || !re->is_whole_match(*lower)) return std::nullopt;
  return Json(std::move(*lower));
}

// The cap is applied after sanitising, so it counts output characters. For example, "a*b" becomes
// "astarb", six characters, before the cut. A label that sanitises to empty, such as "...", is
// dropped.
std::optional<Json> label(const Json& value, std::size_t max_chars) {
  if (!value.is_string()) return std::nullopt;
  std::string s = sanitize_label(value.get_ref<const std::string&>());
  if (s.size() > max_chars) s.resize(max_chars);  // sanitised labels are ASCII: bytes are characters
  if (s.empty()) return std::nullopt;
  return Json(std::move(s));
}

// Deepest nesting of arrays and objects that a text may hold to be taken as JSON. Copying and
// writing JSON values recurse once per level; a hostile text must not be able to exhaust the stack.
constexpr int MAX_JSON_DEPTH = 512;

// Counts bracket depth only outside string literals. The byte after a backslash is skipped, so \"
// does not end a string. Unbalanced closers only lower the depth; the JSON parser still decides
// whether the text is valid.
bool nesting_within_limit(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Non-string values are kept as they are. A string is replaced by its parsed JSON when it is
// shallow enough and parses. Otherwise the original string is kept: "{\"a\":1}" becomes an object
// and "12" a number, while "abc" stays text.
std::optional<Json> info(const Json& value) {
  if (!value.is_string()) return value;
  const std::string& s = value.get_ref<const std::string&>();
  if (!nesting_within_limit(s)) return value;
  Json parsed = Json::parse(s, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return value;
  return parsed;
}

// Matches case-insensitively, accepting the one-letter or full form. "M" gives "male". Any other
// text, and any non-string, is dropped.
std::optional<Json> sex(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto lower = support::lowercase_if_ascii(value.get_ref<const std::string&>());
  if (!lower) return std::nullopt;
  const std::string& s = *lower;
  if (s == "f" || s == "female") return Json("female");
  if (s == "m" || s == "male") return Json("male");
  if (s == "o" || s == "other") return Json("other");
  if (s == "unknown") return Json("unknown");
  return std::nullopt;
}

// Integers, floats and strings the strict parser accepts all become a double, so "72.5" gives
// 72.5. NaN and infinities are dropped.
std::optional<Json> weight(const Json& value) {
  double d;
  if (value.is_number_integer()) {
    d = value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                   : static_cast<double>(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    d = value.get<double>();
  } else if (value.is_string()) {
    auto p = support::parse_double_strict(value.get_ref<const std::string&>());
    if (!p) return std::nullopt;
    d = *p;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return Json(d);
}

std::optional<Json> integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return Json(static_cast<std::int64_t>(u));
  }
  if (value.is_number_integer()) return Json(value.get<std::int64_t>());
  if (value.is_string()) {
    auto p = support::parse_int64_strict(value.get_ref<const std::string&>());
    if (!p) return std::nullopt;
    return Json(*p);
  }
  return std::nullopt;
}

// Every accepted input form comes out as UTC with exactly three fraction digits. For example,
// "20240102" gives "2024-01-02T00:00:00.000Z".
std::optional<Json> timestamp(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto t = parse_timestamp(value.get_ref<const std::string&>());
  if (!t) return std::nullopt;
  auto text = support::format(*t, "%Y-%m-%dT%H:%M:%S%.3fZ");
  if (!text) return std::nullopt;
  return Json(std::move(*text));
}

// Arrays pass unchanged. A string is split on commas, each piece is trimmed and empty pieces are
// dropped, so "a, b,,c" gives ["a","b","c"]. A string of only commas gives an empty array.
std::optional<Json> tag_list(const Json& value) {
  if (value.is_array()) return value;
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.get_ref<const std::string&>();
  Json out = Json::array();
  while (true) {
    std::size_t comma = s.find(',');
    // When comma is npos, substr takes the rest of the text as the last piece.
    std::string_view piece = support::trim_unicode_space(s.substr(0, comma));
    if (!piece.empty()) out.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Booleans are kept, and numbers become true when non-zero. Strings map to true for "1", "yes" or
// "true" and to false for "0", "no" or "false", in any ASCII case. Everything else, including
// unsigned values above INT64_MAX, is dropped.
std::optional<Json> reference(const Json& value) {
  if (value.is_boolean()) return value;
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return Json(u != 0);
  }
  if (value.is_number_integer()) return Json(value.get<std::int64_t>() != 0);
  if (value.is_string()) {
    auto lower = support::lowercase_if_ascii(value.get_ref<const std::string&>());
    if (!lower) return std::nullopt;
    if (*lower == "1" || *lower == "yes" || *lower == "true") return Json(true);
    if (*lower == "0" || *lower == "no" || *lower == "false") return Json(false);
  }
  return std::nullopt;
}

}  // namespace

// The order of tests matters because the first match wins. "acquisition.label" is tested before
// the generic ".label" rule so it gets 128 characters. "subject.info.label" meets the label rule
// before the info rule.
std::optional<Json> load_field_value(std::string_view key, const Json& value) {
  if (value.is_null()) return std::nullopt;
  // An empty string is dropped under every key, including "@" keys.
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return std::nullopt;

  if (starts_with(key, "@")) return value;
  if (key == "group._id") return lowercase_matching(value, GROUP_RE);
  if ((starts_with(key, "project.") || starts_with(key, "subject.") || starts_with(key, "session.") ||
       starts_with(key, "acquisition.")) &&
      ends_with(key, "._id"))
    return lowercase_matching(value, OID_RE);
  if (key == "acquisition.label") return label(value, 128);
  if (ends_with(key, ".label")) return label(value, 64);
  // No cap beyond the 255 characters sanitize_label already enforces.
  if (key == "file.name") return label(value, std::numeric_limits<std::size_t>::max());
  // Matches "x.info" itself and anything nested under it, such as "session.info.a.b".
  if (contains(key, ".info.") || ends_with(key, ".info")) return info(value);
  if (key == "subject.sex") return sex(value);
  if (key == "subject.type") return lowercase_matching(value, SUBJ_TYPE_RE);
  if (key == "session.weight") return weight(value);
  if (key == "session.age" || key == "acquisition.age" || key == "file.size" ||
      key == "file.zip_member_count")
    return integer(value);
  if (key == "session.timestamp" || key == "acquisition.timestamp") return timestamp(value);
  if (ends_with(key, ".tags") || contains(key, ".classification.")) return tag_list(value);
  if (key == "file.reference") return reference(value);
  // Keys that match no rule store the value exactly as given.
  return value;
}

// Walks UTF-8 code points, so each multi-byte character becomes a single "_". For example, "é/a"
// gives "__a".
std::string sanitize_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = support::next_utf8(text, i);
    if (!c) {
      out.push_back('_');  // a malformed byte is one character outside printable ASCII
      continue;
    }
    char32_t ch = *c;
    if (ch == '*') {
      out += "star";
    } else if (ch < 0x20 || ch >= 0x7F || ch == '/' || ch == ':' || ch == '<' || ch == '>' || ch == '?' ||
               ch == '\\' || ch == '|') {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  // The cut to 255 happens before trailing dots are stripped, so the result can end up shorter
  // than 255.
  if (out.size() > 255) out.resize(255);  // ASCII only by now
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// Tries the strictest form first. RFC 3339 text is converted to UTC through its offset. The naive
// forms are taken as UTC. The compact forms read only a prefix, so "20240102153000.123" parses as
// 15:30:00 and its tail is ignored.
std::optional<support::DateTime> parse_timestamp(std::string_view text) {
  if (auto t = support::parse_rfc3339(text)) return t->utc;
  // Retries with every space turned into 'T', so "2024-01-02 03:04:05Z" parses as RFC 3339.
  if (text.find(' ') != std::string_view::npos) {
    std::string replaced(text);
    for (char& c : replaced)
      if (c == ' ') c = 'T';
    if (auto t = support::parse_rfc3339(replaced)) return t->utc;
  }
  if (auto t = support::try_parse_datetime(text, "%Y-%m-%dT%H:%M:%S")) return t;
  if (auto t = support::try_parse_datetime(text, "%Y-%m-%d %H:%M:%S")) return t;
  if (text.size() >= 14) {
    if (auto t = support::try_parse_datetime(text.substr(0, 14), "%Y%m%d%H%M%S")) return t;
  }
  if (text.size() >= 8) {
    if (auto t = support::try_parse_date(text.substr(0, 8), "%Y%m%d")) return t;
  }
  return std::nullopt;
}

// Strings are returned raw, without the quotes dump would add, so "abc" stays abc.
std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Compact; strings that are not valid UTF-8 are written with replacement characters, not thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace morva::rules
