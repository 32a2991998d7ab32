// FieldAccess: the read interface through which metadata is taken from a source (a parsed header).
//
// Values are metadata values from the JSON value model (Json): integers and floats stay distinct.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morva::rules {

using Json = nlohmann::json;

class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  // A copy of the value named `name`, or nullopt when the source has none it can represent.
  virtual std::optional<Json> get_field(std::string_view name) const = 0;
};

}  // namespace morva::rules
