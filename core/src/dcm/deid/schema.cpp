#include "dcm/deid/schema.h"

#include <algorithm>
#include <cmath>

#include "support/number_text.h"

namespace morva::dcm::deid {

using support::Unexpected;
using support::YamlNode;
using support::YamlRead;

namespace {

template <typename E, std::size_t N>
YamlRead<E> read_enum(const YamlNode& n, std::string_view key, const std::array<std::string_view, N>& names) {
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) expected += ", ";
    expected += names[i];
  }
  if (!n.is_string()) return Unexpected{support::invalid_type(n, key, expected)};
  for (std::size_t i = 0; i < N; ++i)
    if (n.text() == names[i]) return static_cast<E>(i);
  return Unexpected{support::error_at(n, key, "unknown variant \"" + n.text() + "\", expected " + expected)};
}

template <typename T>
bool contains(const T& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The option keys of each action, in FIELD_ACTION_KEYS order.
constexpr std::array<std::string_view, 1> REPLACE_OPTIONS = {"replace-with-insert"};
constexpr std::array<std::string_view, 7> INCREMENT_DATE_OPTIONS = {
    "date-format", "date-increment-override", "jitter-date", "jitter-unit", "jitter-range", "datetime-min",
    "datetime-max"};
constexpr std::array<std::string_view, 7> INCREMENT_DATETIME_OPTIONS = {
    "datetime-format", "date-increment-override",
    "jitter-date",     "jitter-unit",
    "jitter-range",    "datetime-min",
    "datetime-max"};
constexpr std::array<std::string_view, 4> JITTER_OPTIONS = {"jitter-type", "jitter-range", "jitter-min",
                                                            "jitter-max"};

std::span<const std::string_view> options_of(std::string_view action) {
  if (action == "replace-with") return REPLACE_OPTIONS;
  if (action == "increment-date") return INCREMENT_DATE_OPTIONS;
  if (action == "increment-datetime") return INCREMENT_DATETIME_OPTIONS;
  if (action == "jitter") return JITTER_OPTIONS;
  return {};
}

// The replacement text: a string as given, an integer in decimal, another number in its shortest
// round-trip form, a sequence as the empty text.
YamlRead<std::string> read_replacement(const YamlNode& n) {
  switch (n.kind()) {
    case YamlNode::Kind::String:
      return n.text();
    case YamlNode::Kind::Int:
      if (auto v = n.as_i64()) return std::to_string(*v);
      return support::format_float(n.as_f64());
    case YamlNode::Kind::Float:
      return support::format_float(n.as_f64());
    case YamlNode::Kind::Sequence:
      return std::string();
    default:
      return Unexpected{
          support::YamlError{"data did not match any variant of untagged enum StringOrArray", n.mark()}};
  }
}

// Reads the reduced entry (only allowed keys left) into the record of `action`.
class EntryReader {
 public:
  explicit EntryReader(const std::vector<std::pair<std::string, const YamlNode*>>& entries)
      : entries_(entries) {}

  const YamlNode* get(std::string_view key) const {
    for (const auto& [k, v] : entries_)
      if (k == key) return v;
    return nullptr;
  }

  // Reads an optional key with `read`; a missing key leaves `out` empty.
  template <typename T, typename F>
  bool opt(std::string_view key, std::optional<T>& out, F read) {
    const YamlNode* v = get(key);
    if (v == nullptr || v->is_null()) return true;
    auto r = read(*v, key);
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
    return true;
  }

  bool required_bool(std::string_view key, bool& out) {
    const YamlNode* v = get(key);
    if (v == nullptr) return fail(support::YamlError{std::string(key) + ": missing key", std::nullopt});
    auto r = support::read_bool(*v, key);
    if (!r) return fail(std::move(r).error());
    out = *r;
    return true;
  }

  bool fail(support::YamlError e) {
    error_ = std::move(e.message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const std::vector<std::pair<std::string, const YamlNode*>>& entries_;
  std::string error_;
};

// The increment options shared by both increment actions, from "date-increment-override" on.
template <typename A>
bool read_increment_options(EntryReader& r, A& a) {
  return r.opt("date-increment-override", a.date_increment_override, read_finite_f64) &&
         r.opt("jitter-date", a.jitter_date, support::read_bool) &&
         r.opt("jitter-unit", a.jitter_unit, read_jitter_unit) &&
         r.opt("jitter-range", a.jitter_range, read_finite_f64) &&
         r.opt("datetime-min", a.datetime_min, support::read_string) &&
         r.opt("datetime-max", a.datetime_max, support::read_string);
}

}  // namespace

YamlRead<JitterUnit> read_jitter_unit(const YamlNode& n, std::string_view key) {
  return read_enum<JitterUnit>(n, key, JITTER_UNIT_NAMES);
}

YamlRead<JitterType> read_jitter_type(const YamlNode& n, std::string_view key) {
  return read_enum<JitterType>(n, key, JITTER_TYPE_NAMES);
}

YamlRead<double> read_finite_f64(const YamlNode& n, std::string_view key) {
  auto v = support::read_f64(n, key);
  if (v && !std::isfinite(*v)) return Unexpected{support::invalid_value(n, key, "a finite number")};
  return v;
}

YamlRead<AgeUnit> read_age_unit(const YamlNode& n, std::string_view key) {
  if (n.is_scalar()) {
    const std::string& t = n.text();
    if (n.is_string() && t.size() == 1) {
      switch (t[0]) {
        case 'Y':
        case 'y':
          return AgeUnit::Years;
        case 'M':
        case 'm':
          return AgeUnit::Months;
        case 'D':
        case 'd':
          return AgeUnit::Days;
      }
    }
    return Unexpected{support::error_at(n, key, "invalid age unit: " + t)};
  }
  return Unexpected{support::invalid_type(n, key, "an age unit (Y, M or D)")};
}

std::string_view FieldAction::action_key() const {
  if (action.index() < FIELD_ACTION_KEYS.size()) return FIELD_ACTION_KEYS[action.index()];
  return {};
}

Result<FieldAction> FieldAction::from_value(const YamlNode& value) {
  // 1. Shape.
  if (!value.is_mapping()) return Error{"field entry must be a YAML mapping"};

  // 2. Text keys in mapping order; other keys take part in nothing.
  std::vector<std::pair<std::string, const YamlNode*>> entries;
  for (std::size_t i = 0; i < value.map_size(); ++i)
    if (value.key(i).is_string()) entries.emplace_back(value.key(i).text(), &value.value(i));
  auto has_key = [&](std::string_view k) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == k; });
  };

  // 3. At most one of this engine's actions.
  std::vector<std::string_view> present;
  for (std::string_view a : FIELD_ACTION_KEYS)
    if (has_key(a)) present.push_back(a);
  if (present.size() >= 2) {
    std::string joined;
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (i) joined += ", ";
      joined += present[i];
    }
    return Error{"multiple action keys present (" + joined +
                 ") — exactly one action is allowed per field entry"};
  }
  const std::string_view action = present.empty() ? std::string_view() : present[0];

  // 4. Allowed keys.
  std::vector<std::string_view> allowed(SELECTOR_KEYS.begin(), SELECTOR_KEYS.end());
  if (!action.empty()) {
    allowed.push_back(action);
    for (std::string_view o : options_of(action)) allowed.push_back(o);
  }

  // 5. Unknown keys, in mapping order.
  std::vector<std::string> unknown;
  for (const auto& e : entries)
    if (!contains(allowed, e.first)) unknown.push_back(e.first);

  // 6. Keys covered by a documented foreign action present among the unknown ones.
  std::vector<std::string_view> documented;
  for (const ForeignAction& f : KNOWN_FOREIGN_ACTION_KEYS) {
    if (!contains(unknown, f.key)) continue;
    documented.push_back(f.key);
    for (std::size_t i = 0; i < f.option_count; ++i) documented.push_back(f.options[i]);
  }

  // 7. The first unknown key no foreign action documents is an error, with a suggestion when an
  // action key is near.
  FieldAction out;
  for (const std::string& k : unknown) {
    if (contains(documented, k)) continue;
    std::vector<std::string_view> candidates(FIELD_ACTION_KEYS.begin(), FIELD_ACTION_KEYS.end());
    for (const ForeignAction& f : KNOWN_FOREIGN_ACTION_KEYS) candidates.push_back(f.key);
    if (auto s = morva::deid::closest_key(k, candidates))
      return Error{"unknown key '" + k + "' — did you mean '" + *s + "'?"};
    return Error{"unknown key '" + k +
                 "' — not one of this engine's action keys, or a documented cross-tool action"};
  }
  out.foreign_keys = unknown;

  // 8. The reduced entry: allowed text keys only, in the original order.
  std::vector<std::pair<std::string, const YamlNode*>> reduced;
  for (const auto& e : entries)
    if (contains(allowed, e.first)) reduced.push_back(e);
  EntryReader r(reduced);

  // 9. Typed reading.
  if (!r.opt("name", out.selector.name, support::read_string) ||
      !r.opt("regex", out.selector.regex, support::read_string))
    return Error{r.error()};
  bool ok = true;
  if (action.empty()) {
    out.action = AllowlistEntry{};
  } else if (action == "remove") {
    RemoveAction a;
    ok = r.required_bool("remove", a.remove);
    out.action = a;
  } else if (action == "keep") {
    KeepAction a;
    ok = r.required_bool("keep", a.keep);
    out.action = a;
  } else if (action == "replace-with") {
    ReplaceWithAction a;
    auto text = read_replacement(*r.get("replace-with"));
    if (!text) return Error{std::move(text).error().message};
    a.replace_with = std::move(*text);
    ok = r.opt("replace-with-insert", a.replace_with_insert, support::read_bool);
    out.action = std::move(a);
  } else if (action == "increment-date") {
    IncrementDateAction a;
    ok = r.required_bool("increment-date", a.increment_date) &&
         r.opt("date-format", a.date_format, support::read_string) && read_increment_options(r, a);
    out.action = std::move(a);
  } else if (action == "increment-datetime") {
    IncrementDatetimeAction a;
    ok = r.required_bool("increment-datetime", a.increment_datetime) &&
         r.opt("datetime-format", a.datetime_format, support::read_string) && read_increment_options(r, a);
    out.action = std::move(a);
  } else if (action == "hash") {
    HashAction a;
    ok = r.required_bool("hash", a.hash);
    out.action = a;
  } else if (action == "hashuid") {
    HashUidAction a;
    ok = r.required_bool("hashuid", a.hashuid);
    out.action = a;
  } else if (action == "jitter") {
    JitterAction a;
    ok = r.required_bool("jitter", a.jitter) && r.opt("jitter-type", a.jitter_type, read_jitter_type) &&
         r.opt("jitter-range", a.jitter_range, read_finite_f64) &&
         r.opt("jitter-min", a.jitter_min, read_finite_f64) &&
         r.opt("jitter-max", a.jitter_max, read_finite_f64);
    out.action = a;
  }
  if (!ok) return Error{r.error()};

  // 10.
  return out;
}

}  // namespace morva::dcm::deid
