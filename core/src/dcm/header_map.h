// HeaderMap: a parsed header, from keyword (or tag identifier) to its DicomValue, as header
// extraction produces it and as header dictionaries from Python are converted into.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dcm/value.h"

namespace morva::dcm {

struct HeaderKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using HeaderMap = std::unordered_map<std::string, DicomValue, HeaderKeyHash, std::equal_to<>>;

// The value under `key`, or nullptr. Valid while the map is unchanged.
inline const DicomValue* find_value(const HeaderMap& header, std::string_view key) {
  auto it = header.find(key);
  return it == header.end() ? nullptr : &it->second;
}

}  // namespace morva::dcm
