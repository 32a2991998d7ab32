// The per-key normalisation of metadata values, and the two text functions it relies on.
//
//   load_field_value("subject.sex", "M");                        // "male"
//   load_field_value("session.timestamp", "2024-01-02 03:04:05"); // "2024-01-02T03:04:05.000Z"
//   load_field_value("acquisition.tags", "a, b,,c");              // ["a","b","c"]
//   load_field_value("session.age", "1.5");                       // nothing
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/field_access.h"
#include "support/datetime.h"

namespace morva::rules {

// The value to store under `key`, or nullopt when the value is dropped. A null value or an empty
// string is always dropped; otherwise the first rule whose key test matches decides.
std::optional<Json> load_field_value(std::string_view key, const Json& value);

// Cleans a label: "*" becomes "star"; path separators, ":<>?|", control characters, DEL and every
// non-ASCII character become "_" (one per character); at most 255 characters; trailing dots removed.
// The result may be empty.
std::string sanitize_label(std::string_view text);

// An instant in UTC from RFC 3339 text, or "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S" (UTC), or the first
// 14 bytes as "%Y%m%d%H%M%S", or the first 8 bytes as "%Y%m%d" (midnight). nullopt when none fits.
std::optional<support::DateTime> parse_timestamp(std::string_view text);

// The text of `value` as the record writes it out: a string unchanged, booleans as "true"/"false",
// numbers as JSON prints them (floats always with a fraction or exponent), anything else as compact
// JSON.
std::string json_text(const Json& value);

}  // namespace morva::rules
