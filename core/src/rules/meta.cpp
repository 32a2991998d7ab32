/*
 * Holds normalised metadata in two maps split by key. Keys beginning with "@" live in scratch_ and
 * all others in values_, and only values_ is written out. set runs every value through
 * load_field_value first, so get and setdefault see only normalised values. to_string_map turns
 * values_ into text with json_text.
 */
#include "rules/meta.h"

#include "rules/field.h"

namespace morva::rules {

const Json* MetaData::get(std::string_view key) const {
  const Map& m = map_for(key);
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

void MetaData::set(std::string_view key, const Json& value) {
  auto normalised = load_field_value(key, value);
  if (!normalised) return;
  Map& m = map_for(key);
  auto it = m.find(key);
  if (it != m.end())
    it->second = std::move(*normalised);
  else
    m.emplace(std::string(key), std::move(*normalised));

  // Timestamps are stored in UTC; say so unless the caller named a zone.
  if (&m == &values_) {
    // The UTC default is added only when no zone is stored. A zone set later through set replaces
    // it.
    if (key == "session.timestamp" && !values_.contains("session.timezone"))
      values_.emplace("session.timezone", "UTC");
    else if (key == "acquisition.timestamp" && !values_.contains("acquisition.timezone"))
      values_.emplace("acquisition.timezone", "UTC");
  }
}

// Returns false both when the key already has a value and when the value is rejected. For example,
// setdefault("session.age", "1.5") stores nothing and returns false.
bool MetaData::setdefault(std::string_view key, const Json& value) {
  if (get(key) != nullptr) return false;
  set(key, value);
  return get(key) != nullptr;
}

std::map<std::string, std::string> MetaData::to_string_map() const {
  std::map<std::string, std::string> out;
  // std::map yields the keys in sorted order, and scratch_ is left out.
  for (const auto& [k, v] : values_) out.emplace(k, json_text(v));
  return out;
}

}  // namespace morva::rules
