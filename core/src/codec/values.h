// Value conversions: an element's value as 64-bit integers, floats or texts.
//
// Each returns nullopt when the value has no such form (a sequence, text that is not a number);
// an empty value gives an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dataset.h"
#include "support/result.h"

namespace morva::codec {

// Number of values: text split at backslashes, binary by width; 0 for an empty value.
std::size_t value_multiplicity(const Element& e, const DataSet& owner);
// IS text parsed as decimal; SL, SS, UL, US (and SV, UV, OL, OW, OB...) binary.
std::optional<std::vector<std::int64_t>> to_ints(const Element& e, const DataSet& owner);
// FL, FD (OF, OD) binary; DS (and other text) parsed.
std::optional<std::vector<double>> to_floats(const Element& e, const DataSet& owner);
// Text values split at backslash (LT, ST, UT, UR not split) with the data set's character set and
// trailing spaces/NULs removed (leading spaces too where they are insignificant); binary numbers in
// decimal; OB/UN one number per byte, OW per word; AT as "(GGGG,EEEE)".
std::optional<std::vector<std::string>> to_strings(const Element& e, const DataSet& owner);
// to_strings of a raw text value as views of its bytes, into `out` (cleared first), when the
// bytes need no decoding under any character set (ASCII without escapes); false otherwise, and the
// caller takes to_strings. A walk over every element asks this of each text value.
bool plain_text_views(const RawBytes& r, VR vr, std::vector<std::string_view>& out);
// The one value plain_text_views would give, into `value`: 1 when there is one, 0 when there is
// none, -1 when the text needs decoding or holds several (the caller takes the list functions).
// Header reads ask this of most values, which are single texts.
int plain_text_single(const RawBytes& r, VR vr, std::string_view& value);
// A raw US, SS, UL or SL value holding exactly one number, as to_ints gives it; nullopt otherwise.
std::optional<std::int64_t> single_binary_int(const RawBytes& r, VR vr, ByteOrder order);
// An IS text as to_ints parses it ("5.0" is 5); nullopt when it is not an integer.
std::optional<std::int64_t> int_from_text(std::string_view s);
// True when the primitive value holds no bytes / no values.
bool value_is_empty(const Element& e);
// Fails when a typed integer value made by the program does not fit the element's binary VR
// (70000 under US): encoding it would silently change the number.
Status check_int_range(const Element& e);
// The value's encoded bytes as the writer would produce them (for raw values, the bytes as read).
std::vector<std::uint8_t> encode_value(const Element& e, ByteOrder order, Charset cs);

}  // namespace morva::codec
