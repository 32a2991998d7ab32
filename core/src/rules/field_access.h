// FieldAccess: the read interface through which metadata is taken from a source (a parsed header).
//
// Values are metadata values from the JSON value model (Json): integers and floats stay distinct.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morva::rules {

using Json = nlohmann::json;

class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  // A copy of the value named `name`, or nullopt when the source has none it can represent.
  virtual std::optional<Json> get_field(std::string_view name) const = 0;

  // The value as text: a string as it is, or the first string of an array; nothing for any other
  // value. Sources may answer directly; the result must equal this default.
  virtual std::optional<std::string> get_string(std::string_view name) const {
    auto v = get_field(name);
    if (!v) return std::nullopt;
    if (v->is_string()) return std::move(v->get_ref<std::string&>());
    if (v->is_array()) {
      for (auto& item : *v)
        if (item.is_string()) return std::move(item.get_ref<std::string&>());
    }
    return std::nullopt;
  }
};

}  // namespace morva::rules
