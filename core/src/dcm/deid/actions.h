// Field value actions: what one field entry does to one element once its path is resolved.
//
// Every operation is given the data set at the element's own nesting level (the top level or one
// sequence item) and the last step of the element's path; none walks into sequences. Success may
// mean that nothing changed (the element is absent or has no value). Errors are message texts; the
// dispatcher (apply.h) wraps them with the action's name.
//
//   validate_vr_value(VR::DS, " 1.50 \\2")   -> Strings{"1.5", "2"}
//   format_ds(123456789012345678.0)          -> "1.23456789012e17"
//   apply_replace_with(ds, Tag(0x0010,0x0010), "ANON", true);
//
// The value-changing actions (hash, hashuid, date shifts, jitter) share the element rewrite:
// begin_rewrite() finds the element and reads its value, store_rewrite() checks the new texts
// against the element's VR and puts the new element in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/dataset.h"
#include "dcm/deid/section.h"
#include "dcm/field_path.h"
#include "dcm/value.h"
#include "support/result.h"

namespace morva::dcm::deid {

// The `dicom` section's settings as every action sees them; absent means the profile does not give
// the key. Built once per run; borrows the section's texts.
struct SectionDefaults {
  std::optional<double> date_increment;
  std::optional<double> jitter_range;
  std::optional<std::uint64_t> uid_prefix_fields;
  std::optional<std::uint64_t> uid_suffix_fields;
  std::optional<std::string_view> date_format;
  std::optional<std::string_view> datetime_format;
  std::optional<std::string_view> datetime_min;
  std::optional<std::string_view> datetime_max;
  std::optional<std::string_view> uid_numeric_name;
  std::optional<std::string_view> salt;
  std::optional<bool> jitter_date;
  std::optional<JitterType> jitter_type;
  std::optional<bool> replace_with_insert;
  std::optional<JitterUnit> jitter_unit;

  static SectionDefaults from_section(const DicomSectionV1& s);
};

// The tag a path step names in `ds`: a standard tag as it is (present or not); a private tag
// through its creator's block (nullopt when the creator or the element is missing). An index or a
// wildcard fails with "Nested item must be a tag".
Result<std::optional<codec::Tag>> resolve_tag(const codec::DataSet& ds, const NestedItem& item);

// The VR to insert a new element with: the standard dictionary's (UN when unknown; US for "US or
// SS", OW for the OB/OW kinds), or the private dictionary's ("Could not resolve VR for private tag").
Result<codec::VR> resolve_vr(const NestedItem& item);

// Checks `text` against `vr` and converts it into a value ready to store: DA, DT and TM must parse
// as such; DS, FL, FD, IS, SL, SS, UL and US are split at backslashes, trimmed and parsed (DS
// re-written by format_ds); SQ takes no text; every other VR keeps the text as one value. An empty
// text is an empty value. A DT may end in a UTC offset (+hhmm / -hhmm), which is kept.
Result<codec::Value> validate_vr_value(codec::VR vr, std::string_view text);

// The shortest faithful DS text of at most 16 characters: positional when it fits, else the
// shortest exponent form ("1e20", "1e-7"; no "+" and no zero padding in the exponent), else fewer
// digits. Fails for infinities and NaN, and when nothing fits.
Result<std::string> format_ds(double x);

// "(GGGG,EEEE)": the form a tag takes in front of an action's message.
std::string tag_prefix(codec::Tag t);

// Removes the element the step names, if present. A private creator element is never removed.
Status remove_element(codec::DataSet& ds, const NestedItem& item);

// Replaces (or, with `insert`, inserts) the element with `text` checked against its VR. A private
// element whose creator has no block gets one (the first free slot of the group). Item and
// delimitation tags (FFFE,xxxx) are refused: "(FFFE,E000): not a data element".
Status apply_replace_with(codec::DataSet& ds, const NestedItem& item, std::string_view text, bool insert);

// Moves a single number by a random non-zero offset (see jitter()) and writes it back; IS, UL and
// US values are whole, non-negative numbers (UL, US clamped to their range).
Status apply_jitter(codec::DataSet& ds, const NestedItem& item, JitterType type, std::optional<double> min,
                    std::optional<double> max, double range);

// value + a random non-zero offset: a whole number in [-range, range] for Int, range times a draw
// from [-1, 1] for Float; then raised to `min` and lowered to `max` when given.
// Fails with "jitter_range cannot be 0", and for an Int range with no whole number to draw.
Result<double> jitter(JitterType type, double value, double range, std::optional<double> min,
                      std::optional<double> max);

// The element rewrite shared by the value-changing actions.
struct RewriteTarget {
  codec::Tag tag;
  codec::VR vr;
  DicomValue value;  // never None: an element without value is no target
  bool is_sequence = false;
};
// Steps 1-5: the element to change, or nullopt when there is nothing to change (no tag, no
// element, no value).
Result<std::optional<RewriteTarget>> begin_rewrite(const codec::DataSet& ds, const NestedItem& item);
// Checks each text against the target's VR and puts the new element (one value when one text, else
// one multi-valued element of the checked texts). Errors carry the tag in front.
Status store_rewrite(codec::DataSet& ds, const RewriteTarget& target, std::span<const std::string> texts);
// The value's texts, one per value: a list's members, else its one display text.
std::vector<std::string> value_texts(const DicomValue& v);

}  // namespace morva::dcm::deid
