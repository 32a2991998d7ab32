// Date and time shifting: the increment-date and increment-datetime actions (a fixed number of
// days, an optional random offset, optional bounds, the element's own format) and the patient's
// age computed from the birth date.
//
//   DateShift s; s.increment = -30;
//   increment_date(VR::DA, "20240301", s)      -> "20240131"
//   parse_datetime_minmax("-10years")          -> now minus ten calendar years, in UTC
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/dataset.h"
#include "codec/vr.h"
#include "dcm/deid/actions.h"
#include "dcm/field_path.h"
#include "support/datetime.h"
#include "support/result.h"

namespace morva::dcm::deid {

// The settings of one date action, merged from the entry and the section.
struct DateShift {
  std::optional<std::string_view> format;  // parse format; "timestamp" for Unix seconds
  double increment = 0;                    // days, may be fractional or negative
  bool jitter = false;
  JitterUnit jitter_unit = JitterUnit::Days;
  double jitter_range = 10;
  std::optional<support::OffsetDateTime> lower;
  std::optional<support::OffsetDateTime> upper;
};

// The options an increment-date or increment-datetime entry may carry, whichever of the two it is.
struct DateEntryOptions {
  const std::optional<std::string>* format;  // date-format or datetime-format of the entry
  std::optional<double> increment_override;
  std::optional<bool> jitter_date;
  std::optional<JitterUnit> jitter_unit;
  std::optional<double> jitter_range;
  const std::optional<std::string>* datetime_min;
  const std::optional<std::string>* datetime_max;

  static DateEntryOptions of(const IncrementDateAction& a);
  static DateEntryOptions of(const IncrementDatetimeAction& a);
};

// The name of a jitter unit and its length in seconds.
std::string_view jitter_unit_name(JitterUnit u);
std::int64_t jitter_unit_seconds(JitterUnit u);

// Merges the entry's options over the section's (`action` is "increment-date" or
// "increment-datetime"; it picks the section's date-format or datetime-format), parses the bounds
// ("Failed to parse datetime-min: {}") and shifts the element ("Failed to apply {} action: {}").
Status apply_date_like_increment(codec::DataSet& ds, const NestedItem& item, std::string_view action,
                                 const DateEntryOptions& entry, const SectionDefaults& defaults);

// Shifts every value of the element (a list of texts value by value) and stores the results.
Status apply_increment_date(codec::DataSet& ds, const NestedItem& item, const DateShift& shift);

// One value shifted and written back in its own format (DA always "%Y%m%d", DT
// "%Y%m%d%H%M%S.%f" with nine fraction digits and its UTC offset suffix kept).
Result<std::string> increment_date(codec::VR vr, std::string_view text, const DateShift& shift);

// A bound: "yyyymmdd" (midnight UTC) or "[+-]<amount><unit>" relative to now (years in the local
// zone, other units in UTC).
Result<support::OffsetDateTime> parse_datetime_minmax(std::string_view text);

// PatientAge (AS) from PatientBirthDate and StudyDate (else SeriesDate): days below 1000 days (unit
// D or none), months below 1000 months (unless unit Y), else years. Leaves the data set unchanged
// when a date is missing or unreadable.
void set_patient_age_from_birth_date(codec::DataSet& ds, std::optional<AgeUnit> unit);

}  // namespace morva::dcm::deid
