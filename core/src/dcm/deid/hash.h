// Hashing of values and UIDs: deterministic replacements from a SHA-256 digest of the value and the
// profile's salt, so that references between files stay consistent after de-identification.
//
//   hash("abc", "hex", std::nullopt)            -> 64 lower-case hex digits
//   hash_uid("1.2.3.4.5", {}, {}, {}, {})       -> "1.2.3.4.184185.242108.138122.910713.747142.205198.5"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/dataset.h"
#include "dcm/field_path.h"
#include "support/result.h"

namespace morva::dcm::deid {

// SHA-256 of the salt's bytes (when given) followed by the value's bytes: with form "dec" each of
// the 32 digest bytes in decimal without leading zeros, concatenated; otherwise 64 hex digits.
std::string hash(std::string_view value, std::string_view form, std::optional<std::string_view> salt);

// A new UID: the UID's first `prefix` components (4 by default; or the numeric name's, which must
// have exactly that many), six groups of six decimal digest digits (a leading 0 written as 1), the
// UID's last `suffix` components (1 by default; at most their last 6 characters each), shortened to
// 64 characters from the right, the last component always kept.
// Fails with "UID is too short to be hashed" and "Registered OID numeric name must have exactly {}
// fields".
Result<std::string> hash_uid(std::string_view uid, std::optional<std::uint64_t> prefix,
                             std::optional<std::uint64_t> suffix,
                             std::optional<std::string_view> numeric_name,
                             std::optional<std::string_view> salt);

// The first 16 hex digits of hash() of each value, checked against the element's VR. A
// multi-valued element is hashed value by value; a sequence is refused.
Status apply_hash(codec::DataSet& ds, const NestedItem& item, std::optional<std::string_view> salt);

// hash_uid() of each value of the element (value by value); a sequence is refused.
Status apply_hash_uid(codec::DataSet& ds, const NestedItem& item, std::optional<std::uint64_t> prefix,
                      std::optional<std::uint64_t> suffix, std::optional<std::string_view> numeric_name,
                      std::optional<std::string_view> salt);

}  // namespace morva::dcm::deid
