// Looking a key up in a parsed header (HeaderMap, dcm/header.h).
#pragma once

#include <string_view>

#include "dcm/header.h"

namespace morva::dcm {

// The value under `key`, or nullptr. Valid while the map is unchanged. A header holds each key once;
// headers are small (the 26 default keywords plus a few), so a scan beats hashing here.
inline const DicomValue* find_value(const HeaderMap& header, std::string_view key) {
  for (const auto& [k, v] : header)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace morva::dcm
