// The mapping from a parsed header to the platform's hierarchy metadata: subject, session and
// acquisition keys ("subject.label", "session.timestamp", "acquisition.label", ...).
//
//   HeaderMap h = {{"PatientName", DicomValue::str("Doe^Jane")}, {"StudyDate", DicomValue::str("20240102")}};
//   MorvaMeta m = get_morva_meta(HeaderFields(h));
//   // subject.firstname "Jane", subject.lastname "Doe", session.label "2024-01-02T00-00-00",
//   // session.timestamp "2024-01-02T00:00:00+00:00", acquisition.label and acquisition.timestamp alike
//
// Nothing here fails: a field that cannot be derived is left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dcm/header_lookup.h"
#include "rules/field_access.h"
#include "rules/meta.h"
#include "support/datetime.h"

namespace morva::dcm {

// A parsed header read as metadata values: Int -> integer, a finite Float -> float, Str -> string,
// StrList -> its one string, or an array of strings when it has several (nothing when empty); every
// other kind, and a missing name, read as nothing.
class HeaderFields final : public rules::FieldAccess {
 public:
  explicit HeaderFields(const HeaderMap& header) : header_(header) {}
  std::optional<rules::Json> get_field(std::string_view name) const override;
  // Str -> the text, a non-empty StrList -> its first text (what get_field's string or array gives).
  std::optional<std::string> get_string(std::string_view name) const override;

 private:
  const HeaderMap& header_;  // borrowed; must outlive this object
};

// Every key get_morva_meta may derive, in derivation order.
inline constexpr std::string_view MORVA_META_KEYS[] = {
    "subject.label",   "subject.firstname", "subject.lastname",      "subject.sex",      "session.uid",
    "session.label",   "session.age",       "session.weight",        "session.operator", "session.timestamp",
    "acquisition.uid", "acquisition.label", "acquisition.timestamp",
};

// One derived key and its text. Keys are among MORVA_META_KEYS, in that order, each at most once.
struct MetaEntry {
  std::string_view key;
  std::string value;
  friend bool operator==(const MetaEntry&, const MetaEntry&) = default;
};
using MorvaMeta = std::vector<MetaEntry>;

// The value of `key` in `meta`, or nullptr.
const std::string* find_meta(const MorvaMeta& meta, std::string_view key);

// Every header keyword get_morva_meta may read; values under other keys never matter to it.
inline constexpr std::string_view MORVA_META_KEYWORDS[] = {
    "PatientName",       "PatientID",           "PatientSex",
    "StudyInstanceUID",  "StudyDescription",    "PatientAge",
    "PatientBirthDate",  "PatientWeight",       "OperatorsName",
    "SeriesInstanceUID", "SeriesDescription",   "ProtocolName",
    "SeriesNumber",      "AcquisitionDateTime", "AcquisitionDate",
    "AcquisitionTime",   "SeriesDate",          "SeriesTime",
    "StudyDate",         "StudyTime",           "TimezoneOffsetFromUTC",
};

// Derives the metadata keys from a header. Never fails.
MorvaMeta get_morva_meta(const rules::FieldAccess& header);

// The metadata record of a derived map: every entry stored with MetaData::setdefault, so that labels
// are cleaned, timestamps re-written in UTC with their timezone key, numbers typed, and values that do
// not normalise dropped.
rules::MetaData morva_meta_record(const MorvaMeta& base);

// The header's text for `keyword`: a string as it is, or the first string of an array; nothing else.
std::optional<std::string> get_string(const rules::FieldAccess& header, std::string_view keyword);

// The timestamp of level `prefix` ("Study", "Series" or "Acquisition"; any other prefix gives nothing)
// from its date and time, the acquisition date-time, or a timestamp inside the instance UID.
std::optional<support::OffsetDateTime> get_timestamp(const rules::FieldAccess& header,
                                                     std::string_view prefix);

struct PersonName {
  std::optional<std::string> given;
  std::optional<std::string> family;
  friend bool operator==(const PersonName&, const PersonName&) = default;
};
// Splits a person name: "Family^Given^..." (components trimmed, empty ones absent) or, without "^",
// "Given ... Family" at the last space (both parts present even when empty) or a lone family name.
PersonName parse_person_name(std::string_view text);

// A DICOM date-time (DT) with an optional trailing "+hhmm" / "-hhmm": "%Y%m%d%H%M%S", with a fraction,
// "%Y%m%d%H%M", or a date alone at midnight. An unreadable offset counts as UTC.
std::optional<support::OffsetDateTime> parse_dicom_datetime(std::string_view text);

}  // namespace morva::dcm
