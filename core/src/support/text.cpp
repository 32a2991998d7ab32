/*
 * Decodes UTF-8 one character at a time with next_utf8 and builds the other helpers on it: lossy
 * decoding, validation, trimming white space from either end, ASCII lowercasing and prefixes
 * counted in characters. Each helper treats a byte that cannot start a well-formed sequence as one
 * character, because next_utf8 always moves exactly one byte when it fails. split_all does not
 * decode and cuts on a single byte.
 */
#include "support/text.h"

namespace morva::support {

std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // The lead byte fixes the sequence length, its payload bits and the smallest code point that
  // length may encode; e.g. 0xC3 gives len 2, cp 3, min 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // A sequence cut short by the end of the text fails here, before any continuation byte is read,
  // so byte(i + k) below stays in range.
  if (i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (below min), values past the Unicode range and surrogate halves; e.g.
  // C0 80 decodes to 0, which is below 0x80, so it fails and only C0 is consumed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

std::u32string decode_utf8_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Read before the call because next_utf8 moves i; on failure this byte becomes 0xDC00 + byte,
    // e.g. 0xFF becomes 0xDCFF.
    const auto first = static_cast<unsigned char>(s[i]);
    auto c = next_utf8(s, i);
    out.push_back(c ? *c : char32_t{0xDC00} + first);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes skip the decoder; the first failed decode ends the test, so the position after
    // it does not matter.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (!next_utf8(s, i)) {
      return false;
    }
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// The start of the character that ends at byte `end` (exclusive): back over continuation bytes.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  // Backs over at most three continuation bytes, since a character is at most four bytes long, and
  // never goes below byte 0.
  for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    auto c = next_utf8(s, next);
    if (!c || !is_unicode_space(*c)) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      --end;
      continue;
    }
    // The start is only guessed from the continuation-bit pattern, so the decode below confirms
    // it.
    std::size_t start = char_start_before(s, end);
    std::size_t next = start;
    auto c = next_utf8(s, next);
    // Only a well-formed character that ends exactly here can be white space.
    if (!c || next != end || !is_unicode_space(*c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool has_non_space(std::string_view s) {
  return !trim_unicode_space(s).empty();
}

std::optional<std::string> lowercase_if_ascii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = next_utf8(s, i);
    // Malformed input gives nullopt, never a partial lowercase.
    if (!c) return std::nullopt;
    if (*c < 0x80) {
      char a = static_cast<char>(*c);
      out.push_back(a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a);
    } else if (*c == 0x212A) {
      out.push_back('k');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Each step consumes one character, or one byte of malformed input; the loop stops when s runs
  // out, so an n past the length keeps all of s.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_utf8(s, i);
  return s.substr(0, i);
}

std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Each search resumes after the last separator; the final push keeps the tail, so a trailing
  // separator gives a trailing empty part.
  for (std::size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace morva::support
