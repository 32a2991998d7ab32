// Small UTF-8 text helpers: the one UTF-8 decoder (a character, a whole text, a validity test),
// Unicode white space, and lowercasing for comparisons with ASCII-only patterns and words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva::support {

// Decodes the UTF-8 character at byte `i` and moves `i` past it. A malformed or truncated sequence
// yields nullopt and moves `i` by one byte, so that every byte of bad input counts as one character.
// Precondition: i < s.size().
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i);

// Decodes `s` for algorithms that count characters (edit distance, glob matching); a byte that does
// not start a well-formed sequence (overlong, surrogate, truncated, beyond U+10FFFF) becomes one
// character of its own, 0xDC00 + byte, so that distinct inputs stay distinct and nothing is dropped.
std::u32string decode_utf8_lossy(std::string_view s);

// True iff `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// True for the characters with the Unicode White_Space property (tab, line feed, VT, FF, CR, space,
// NEL, no-break space, the Unicode spaces U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool is_unicode_space(char32_t c);
// Removes Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view s);
// True iff `s` holds a character that is not Unicode white space (malformed bytes count as such).
bool has_non_space(std::string_view s);

// The full Unicode lowercase of `s` when that lowercase is pure ASCII, else nullopt. Only ASCII
// letters and the Kelvin sign (U+212A, lowercased to "k") lowercase to ASCII, so callers that go on
// to compare the result with ASCII patterns or words lose nothing by skipping other characters.
std::optional<std::string> lowercase_if_ascii(std::string_view s);

// Keeps the first `n` characters of `s` (whole UTF-8 characters; a malformed byte counts as one).
std::string_view first_chars(std::string_view s, std::size_t n);

// The parts of `s` between every `sep`, empty parts kept ("a..b" -> "a", "", "b"; "" -> "").
std::vector<std::string_view> split_all(std::string_view s, char sep);

}  // namespace morva::support
