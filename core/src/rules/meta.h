// MetaData: the record of flat, dotted metadata keys ("subject.label", "session.timestamp", ...).
//
// Every value stored goes through load_field_value (rules/field.h) first; values it rejects are
// dropped silently. Keys beginning with "@" are scratch keys: readable with get(), never written out.
//
//   MetaData m;
//   m.set("session.timestamp", "2024-01-02 03:04:05");
//   m.to_string_map();   // {"session.timestamp": "2024-01-02T03:04:05.000Z", "session.timezone": "UTC"}
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rules/field_access.h"

namespace morva::rules {

class MetaData {
 public:
  // The stored value for `key`, or nullptr. Valid until the record is next changed.
  const Json* get(std::string_view key) const;
  // Normalises `value` for `key` and stores it, replacing an earlier value; does nothing when the
  // value is rejected. Storing "session.timestamp" / "acquisition.timestamp" also sets
  // "session.timezone" / "acquisition.timezone" to "UTC" unless that key has a value.
  void set(std::string_view key, const Json& value);
  // Stores like set() only when `key` has no value yet. Returns true iff this call stored a value.
  bool setdefault(std::string_view key, const Json& value);
  // Every non-scratch entry as text (see json_text in rules/field.h).
  std::map<std::string, std::string> to_string_map() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Json, Hash, std::equal_to<>>;

  const Map& map_for(std::string_view key) const {
    return !key.empty() && key.front() == '@' ? scratch_ : values_;
  }
  Map& map_for(std::string_view key) { return !key.empty() && key.front() == '@' ? scratch_ : values_; }

  Map values_;
  Map scratch_;
};

}  // namespace morva::rules
