// Character sets: decoding text values per (0008,0005) Specific Character Set into UTF-8.
//
// Decoding never fails: bytes that the character set cannot decode fall back to the default
// repertoire, which keeps valid UTF-8 as it is and reads anything else as ISO 8859-1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/text.h"

namespace morva::codec {

// A character set as an index into the codec's table; 0 is the default repertoire.
struct Charset {
  std::uint8_t id = 0;
  bool code_extensions = false;  // "ISO 2022 ..." terms: escape sequences switch sets inside values
  friend bool operator==(Charset, Charset) = default;
};

inline constexpr Charset DEFAULT_CHARSET{0};

// The character set named by the values of (0008,0005) (already split at backslashes). Unknown
// terms give the default repertoire.
Charset charset_from_terms(std::span<const std::string> terms);
// Decodes `bytes` to UTF-8.
std::string decode_text(std::string_view bytes, Charset cs);
// True when decode_text gives `bytes` back unchanged under every character set: ASCII without the
// escape that switches sets.
bool decodes_to_itself(std::string_view bytes);
// Encodes UTF-8 text for writing under `cs` (UTF-8 stays; single-byte sets convert where they can,
// characters they lack are written as "?").
std::string encode_text(std::string_view utf8, Charset cs);
using support::is_valid_utf8;

}  // namespace morva::codec
