/*
 * Turns one YAML field entry into a FieldAction and provides the scalar readers that section.cpp
 * reuses. FieldAction::from_value keeps only text keys and allows at most one of this engine's
 * action keys. It then rejects unknown keys, except those a documented foreign action covers, and
 * reads typed values through EntryReader. EntryReader::options binds each ActionOption to the
 * OptionSlot at the same position, and the slot's variant alternative selects the reader. Every
 * declared option list must therefore match its slot list in length, order and type.
 */
#include "dcm/deid/schema.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>

#include "support/number_text.h"

namespace morva::dcm::deid {

using support::YamlNode;
using support::YamlRead;

namespace {

// Maps a text to the enumerator at its position in `names`, so `names` must follow the enum's
// declaration order. For example, "hours" is at index 2 and becomes JitterUnit::Hours. The "one of
// …" text is built up front because both error forms use it.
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

// Linear search that works for lists of strings or string views alike, since each element is
// compared against a string_view.
template <typename T>
bool contains(const T& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The replacement text: a string as given, an integer in decimal, another number in its shortest
// round-trip form, a sequence as the empty text.
YamlRead<std::string> read_replacement(const YamlNode& n) {
  switch (n.kind()) {
    case YamlNode::Kind::String:
      return n.text();
    case YamlNode::Kind::Int:
      // When as_i64 yields no value, the integer node is written through format_float instead of
      // std::to_string.
      if (auto v = n.as_i64()) return std::to_string(*v);
      return support::format_float(n.as_f64());
    case YamlNode::Kind::Float:
      return support::format_float(n.as_f64());
    case YamlNode::Kind::Sequence:
      return std::string();
    // Any other kind, such as a mapping, fails with this fixed message and the node's position.
    default:
      return Unexpected{
          support::YamlError{"data did not match any variant of untagged enum StringOrArray", n.mark()}};
  }
}

// Where an option's value goes: a field of the action record, of the option's type.
using OptionSlot = std::variant<std::optional<bool>*, std::optional<double>*, std::optional<std::string>*,
                                std::optional<JitterUnit>*, std::optional<JitterType>*>;

// Reads the reduced entry (only allowed keys left) into the record of `action`.
class EntryReader {
 public:
  // Holds a reference, not a copy, so the entry list must outlive the reader; from_value keeps
  // `reduced` alive for the whole typed reading.
  explicit EntryReader(const std::vector<std::pair<std::string, const YamlNode*>>& entries)
      : entries_(entries) {}

  const YamlNode* get(std::string_view key) const {
    // If a key appears more than once, the first pair with that name wins.
    for (const auto& [k, v] : entries_)
      if (k == key) return v;
    return nullptr;
  }

  // Reads an optional key with `read`; a missing or null key leaves `out` empty.
  template <typename T, typename F>
  Status opt(std::string_view key, std::optional<T>& out, F read) const {
    const YamlNode* v = get(key);
    // A null value counts as absent, so `jitter-range: ~` behaves the same as leaving the key out.
    if (v == nullptr || v->is_null()) return {};
    MORVA_ASSIGN_OR_RETURN(out, message_of(read(*v, key)));
    return {};
  }

  // Reads each of `options` into the slot at the same place; the slots follow the declaration.
  Status options(std::span<const ActionOption> options, std::initializer_list<OptionSlot> slots) const {
    // The asserts require one slot per option and require each slot's alternative index to equal
    // the option's OptionType value. This works because OptionSlot lists bool, double, string,
    // JitterUnit and JitterType in the same order as OptionType. For example, "jitter-unit" is
    // OptionType::JitterUnit (3), and &a.jitter_unit is alternative 3.
    assert(options.size() == slots.size());
    const OptionSlot* slot = slots.begin();
    for (const ActionOption& o : options) {
      assert(slot->index() == static_cast<std::size_t>(o.type));
      // std::visit calls the `option` overload for the slot's pointee type, which picks the reader
      // for that type.
      MORVA_TRY(std::visit([&](auto* out) { return option(o.key, *out); }, *slot++));
    }
    return {};
  }

  // Unlike opt, this does not skip a null value; the null goes to read_bool, which decides the
  // outcome. A missing key fails with, for example, "remove: missing key".
  Status required_bool(std::string_view key, bool& out) const {
    const YamlNode* v = get(key);
    if (v == nullptr) return Error{std::string(key) + ": missing key"};
    MORVA_ASSIGN_OR_RETURN(out, message_of(support::read_bool(*v, key)));
    return {};
  }

 private:
  // An entry's failure is its message alone; the section adds the position.
  template <typename T>
  static Result<T> message_of(YamlRead<T> r) {
    // Only the message is kept and the YAML position is dropped.
    if (!r) return Error{std::move(r).error().message};
    return std::move(*r);
  }

  Status option(std::string_view key, std::optional<bool>& out) const {
    return opt(key, out, support::read_bool);
  }
  Status option(std::string_view key, std::optional<double>& out) const {
    return opt(key, out, read_finite_f64);
  }
  Status option(std::string_view key, std::optional<std::string>& out) const {
    return opt(key, out, support::read_string);
  }
  Status option(std::string_view key, std::optional<JitterUnit>& out) const {
    return opt(key, out, read_jitter_unit);
  }
  Status option(std::string_view key, std::optional<JitterType>& out) const {
    return opt(key, out, read_jitter_type);
  }

  const std::vector<std::pair<std::string, const YamlNode*>>& entries_;
};

// The options both increment actions share, after their format key.
Status read_increment_options(const EntryReader& r, IncrementOptionValues& a) {
  // The slot list must follow INCREMENT_OPTIONS in order; swapping two entries trips the type
  // assert in options().
  return r.options(INCREMENT_OPTIONS, {&a.date_increment_override, &a.jitter_date, &a.jitter_unit,
                                       &a.jitter_range, &a.datetime_min, &a.datetime_max});
}

}  // namespace

YamlRead<JitterUnit> read_jitter_unit(const YamlNode& n, std::string_view key) {
  return read_enum<JitterUnit>(n, key, JITTER_UNIT_NAMES);
}

YamlRead<JitterType> read_jitter_type(const YamlNode& n, std::string_view key) {
  return read_enum<JitterType>(n, key, JITTER_TYPE_NAMES);
}

// NaN or an infinity in a number of days or a range would shift a date or value by nonsense.
YamlRead<double> read_finite_f64(const YamlNode& n, std::string_view key) {
  auto v = support::read_f64(n, key);
  // A failed read is passed through unchanged; only a number that was read is checked for
  // finiteness.
  if (v && !std::isfinite(*v)) return Unexpected{support::invalid_value(n, key, "a finite number")};
  return v;
}

YamlRead<AgeUnit> read_age_unit(const YamlNode& n, std::string_view key) {
  if (n.is_scalar()) {
    const std::string& t = n.text();
    // A scalar that is not a one-character string, such as "Years" or the number 1, falls through
    // to "invalid age unit: Years" or "invalid age unit: 1".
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
  // Mappings and sequences fail with a type error instead of the age-unit message.
  return Unexpected{support::invalid_type(n, key, "an age unit (Y, M or D)")};
}

std::span<const ActionOption> action_options(std::string_view action_key) {
  if (action_key == "replace-with") return REPLACE_WITH_OPTIONS;
  if (action_key == "increment-date") return INCREMENT_DATE_OPTIONS;
  if (action_key == "increment-datetime") return INCREMENT_DATETIME_OPTIONS;
  if (action_key == "jitter") return JITTER_OPTIONS;
  // "remove", "keep", "hash" and "hashuid" have no options and get an empty span, as does any
  // unknown key.
  return {};
}

std::string_view FieldAction::action_key() const {
  // AllowlistEntry is variant index 8, which equals FIELD_ACTION_KEYS.size(), so it yields the
  // empty view. Every other alternative's index is its own key's position in FIELD_ACTION_KEYS.
  if (action.index() < FIELD_ACTION_KEYS.size()) return FIELD_ACTION_KEYS[action.index()];
  return {};
}

Result<FieldAction> FieldAction::from_value(const YamlNode& value) {
  // 1. Shape.
  if (!value.is_mapping()) return Error{"field entry must be a YAML mapping"};

  // 2. Text keys in mapping order; other keys take part in nothing.
  std::vector<std::pair<std::string, const YamlNode*>> entries;
  // A key that is not text, such as `1: x`, is dropped here, so it is neither allowed nor reported
  // as unknown.
  for (std::size_t i = 0; i < value.map_size(); ++i)
    if (value.key(i).is_string()) entries.emplace_back(value.key(i).text(), &value.value(i));
  auto has_key = [&](std::string_view k) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == k; });
  };

  // 3. At most one of this engine's actions.
  std::vector<std::string_view> present;
  // The reported order follows FIELD_ACTION_KEYS, not the mapping. For example, {hash: true,
  // remove: true} reports "(remove, hash)".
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
  // No action key means the entry becomes an AllowlistEntry below.
  const std::string_view action = present.empty() ? std::string_view() : present[0];

  // 4. Allowed keys.
  std::vector<std::string_view> allowed(SELECTOR_KEYS.begin(), SELECTOR_KEYS.end());
  if (!action.empty()) {
    allowed.push_back(action);
    // Only the present action's options are allowed, so "jitter-range" next to "replace-with"
    // counts as unknown.
    for (const ActionOption& o : action_options(action)) allowed.push_back(o.key);
  }

  // 5. Unknown keys, in mapping order.
  std::vector<std::string> unknown;
  for (const auto& e : entries)
    if (!contains(allowed, e.first)) unknown.push_back(e.first);

  // 6. Keys covered by a documented foreign action present among the unknown ones.
  std::vector<std::string_view> documented;
  // A foreign action's option keys are excused only when that action's own key is present.
  // {encrypt: true, secret-key: k} passes, but secret-key on its own is an error.
  for (const ForeignAction& f : KNOWN_FOREIGN_ACTION_KEYS) {
    if (!contains(unknown, f.key)) continue;
    documented.push_back(f.key);
    for (std::size_t i = 0; i < f.option_count; ++i) documented.push_back(f.options[i]);
  }

  // 7. The first unknown key no foreign action documents is an error, with a suggestion when an
  // action key is near.
  FieldAction out;
  // Stops at the first unexcused key in mapping order. The suggestion candidates include the
  // foreign action keys as well as this engine's.
  for (const std::string& k : unknown) {
    if (contains(documented, k)) continue;
    std::vector<std::string_view> candidates(FIELD_ACTION_KEYS.begin(), FIELD_ACTION_KEYS.end());
    for (const ForeignAction& f : KNOWN_FOREIGN_ACTION_KEYS) candidates.push_back(f.key);
    if (auto s = closest_key(k, candidates))
      return Error{"unknown key '" + k + "' — did you mean '" + *s + "'?"};
    return Error{"unknown key '" + k +
                 "' — not one of this engine's action keys, or a documented cross-tool action"};
  }
  // Every key left in `unknown` is excused at this point, so this list holds the foreign action
  // keys together with their option keys. An entry can also carry one of this engine's actions
  // beside them, as in {remove: true, identity: true}.
  out.foreign_keys = unknown;

  // 8. The reduced entry: allowed text keys only, in the original order.
  std::vector<std::pair<std::string, const YamlNode*>> reduced;
  for (const auto& e : entries)
    if (contains(allowed, e.first)) reduced.push_back(e);
  EntryReader r(reduced);

  // 9. Typed reading.
  MORVA_TRY(r.opt("name", out.selector.name, support::read_string));
  MORVA_TRY(r.opt("regex", out.selector.regex, support::read_string));
  if (action.empty()) {
    out.action = AllowlistEntry{};
  } else if (action == "remove") {
    RemoveAction a;
    MORVA_TRY(r.required_bool("remove", a.remove));
    out.action = a;
  } else if (action == "keep") {
    KeepAction a;
    MORVA_TRY(r.required_bool("keep", a.keep));
    out.action = a;
  } else if (action == "replace-with") {
    ReplaceWithAction a;
    // get cannot return null here, because the action key was found among the text keys and is
    // allowed.
    auto text = read_replacement(*r.get("replace-with"));
    if (!text) return Error{std::move(text).error().message};
    a.replace_with = std::move(*text);
    MORVA_TRY(r.options(REPLACE_WITH_OPTIONS, {&a.replace_with_insert}));
    out.action = std::move(a);
  } else if (action == "increment-date") {
    IncrementDateAction a;
    MORVA_TRY(r.required_bool("increment-date", a.increment_date));
    // first(1) passes only the format option, whose slot is supplied here; the six shared options
    // are read by read_increment_options. This keeps each options() call's counts equal.
    MORVA_TRY(r.options(std::span(INCREMENT_DATE_OPTIONS).first(1), {&a.date_format}));
    MORVA_TRY(read_increment_options(r, a));
    out.action = std::move(a);
  } else if (action == "increment-datetime") {
    IncrementDatetimeAction a;
    MORVA_TRY(r.required_bool("increment-datetime", a.increment_datetime));
    MORVA_TRY(r.options(std::span(INCREMENT_DATETIME_OPTIONS).first(1), {&a.datetime_format}));
    MORVA_TRY(read_increment_options(r, a));
    out.action = std::move(a);
  } else if (action == "hash") {
    HashAction a;
    MORVA_TRY(r.required_bool("hash", a.hash));
    out.action = a;
  } else if (action == "hashuid") {
    HashUidAction a;
    MORVA_TRY(r.required_bool("hashuid", a.hashuid));
    out.action = a;
  } else if (action == "jitter") {
    JitterAction a;
    MORVA_TRY(r.required_bool("jitter", a.jitter));
    // The four slots follow JITTER_OPTIONS: type, range, minimum, maximum.
    MORVA_TRY(r.options(JITTER_OPTIONS, {&a.jitter_type, &a.jitter_range, &a.jitter_min, &a.jitter_max}));
    out.action = a;
  }

  // 10.
  return out;
}

}  // namespace morva::dcm::deid
