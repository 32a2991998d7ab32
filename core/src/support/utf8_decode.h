// UTF-8 to code points, for algorithms that count characters (edit distance, glob matching).
#pragma once

#include <string>
#include <string_view>

namespace morva::support {

// Decodes `s`; a byte that does not start a well-formed sequence (overlong, surrogate, truncated,
// beyond U+10FFFF) becomes one character of its own, 0xDC00 + byte, so that distinct inputs stay
// distinct and nothing is dropped.
std::u32string decode_utf8_lossy(std::string_view s);

}  // namespace morva::support
