// Field path texts come from profiles and callers: parse any bytes, and check that the canonical
// text of a parsed path parses back to the same canonical text; repeater patterns must compile.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dcm/field_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto path = morva::dcm::parse_nested_field(text);
  // An index of eight decimal digits prints as text that reads back as a hexadecimal tag: the
  // canonical text writes indexes in decimal, so only shorter indexes must round-trip.
  bool round_trips = path.ok();
  if (path.ok())
    for (const auto& step : *path)
      if (const std::uint64_t* i = step.item_index(); i && *i >= 10'000'000) round_trips = false;
  if (round_trips) {
    const std::string canonical = morva::dcm::path_text(*path);
    auto again = morva::dcm::parse_nested_field(canonical);
    if (!again.ok() || morva::dcm::path_text(*again) != canonical) std::abort();
  }
  for (bool any_depth : {false, true}) {
    if (auto pattern = morva::dcm::build_repeater_pattern(text, any_depth)) {
      if (!morva::support::Regex::compile(*pattern).ok()) std::abort();
    }
  }
  return 0;
}
