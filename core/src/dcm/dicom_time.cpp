/*
 * Tries each DT pattern in turn against the whole text, then falls back to a bare date.
 */
#include "dcm/dicom_time.h"

namespace morva::dcm {

std::optional<support::DateTime> parse_dt_value(std::string_view text) {
  for (std::string_view fmt : DT_DATETIME_PATTERNS)
    if (auto dt = support::try_parse_datetime(text, fmt)) return dt;
  return support::try_parse_date(text, DA_PATTERN);
}

}  // namespace morva::dcm
