// DICOM date-time (DT) values as the metadata mapping and the de-identification checks read them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "support/datetime.h"

namespace morva::dcm {

// The date-and-time patterns of a DT value, tried in this order; a date alone ("%Y%m%d") is the
// last resort (midnight). A pattern without minutes never matches: a time of day needs them.
inline constexpr std::array<std::string_view, 4> DT_DATETIME_PATTERNS = {"%Y%m%d%H%M%S", "%Y%m%d%H%M%S%.f",
                                                                         "%Y%m%d%H%M", "%Y%m%d%H"};
inline constexpr std::string_view DA_PATTERN = "%Y%m%d";

// The whole text as a DT value without offset, or nullopt.
std::optional<support::DateTime> parse_dt_value(std::string_view text);

}  // namespace morva::dcm
