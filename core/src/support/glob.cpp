/*
 * Compiles a glob into a flat token list and matches names against it. Both pattern and name are
 * decoded lossily into code points, so a token stands for one character. matches keeps the set of
 * name prefix lengths the tokens so far can cover, and advances it one token at a time, costing
 * tokens × characters. Error messages map a token's position back to a byte offset of the original
 * pattern.
 */
#include "support/glob.h"

#include "support/text.h"

namespace morva::support {

namespace {

// Byte offset of character `i` of the decoded pattern, for messages.
std::size_t byte_offset(const std::u32string& cps, std::size_t i) {
  // Adds each decoded character's UTF-8 length. Example: in "é[" the 'é' counts 2, so '[' is
  // reported at offset 2.
  std::size_t off = 0;
  for (std::size_t k = 0; k < i && k < cps.size(); ++k) {
    char32_t c = cps[k];
    if (c >= 0xDC80 && c <= 0xDCFF)
      off += 1;  // a stray byte kept as itself
    else if (c < 0x80)
      off += 1;
    else if (c < 0x800)
      off += 2;
    else if (c < 0x10000)
      off += 3;
    else
      off += 4;
  }
  return off;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  const std::u32string p = decode_utf8_lossy(pattern);
  const std::size_t n = p.size();
  std::size_t i = 0;
  while (i < n) {
    char32_t c = p[i];
    if (c == '*') {
      if (i + 1 < n && p[i + 1] == '*') {
        bool starts_component = i == 0 || p[i - 1] == '/';
        bool ends_component = i + 2 == n || p[i + 2] == '/';
        if (!starts_component || !ends_component)
          return Error{"'**' must be a whole path component (at offset " + std::to_string(byte_offset(p, i)) +
                       ")"};
        if (i + 2 < n) {
          g.tokens_.push_back(Token(Token::Kind::RecursiveSlash));
          i += 3;
        } else {
          g.tokens_.push_back(Token(Token::Kind::Star));
          i += 2;
        }
        continue;
      }
      g.tokens_.push_back(Token(Token::Kind::Star));
      ++i;
      continue;
    }
    if (c == '?') {
      g.tokens_.push_back(Token(Token::Kind::AnyChar));
      ++i;
      continue;
    }
    if (c == '[') {
      const std::size_t open = i;
      Token t(Token::Kind::Class);
      std::size_t j = i + 1;
      if (j < n && p[j] == '!') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < n) {
        // `first` makes a ']' right after "[" or "[!" a member rather than the end, so "[]a]"
        // holds ']' and 'a'.
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t lo = p[j];
        // A range needs a character after '-' that is not ']'. So in "[a-]" both 'a' and '-' are
        // members, and a leading '-' has no '-' after it and is a member too.
        if (j + 2 < n && p[j + 1] == '-' && p[j + 2] != ']') {
          char32_t hi = p[j + 2];
          // Example "[z-a]" fails here, with the offset of 'z'.
          if (hi < lo)
            return Error{"invalid range in character class at offset " + std::to_string(byte_offset(p, j))};
          t.ranges.push_back(Range{lo, hi});
          j += 3;
        } else {
          t.ranges.push_back(Range{lo, lo});
          ++j;
        }
      }
      if (!closed)
        return Error{"unclosed character class '[' at offset " + std::to_string(byte_offset(p, open))};
      g.tokens_.push_back(std::move(t));
      // Skips past the closing ']'.
      i = j + 1;
      continue;
    }
    Token t(Token::Kind::Literal);
    t.ch = c;
    g.tokens_.push_back(std::move(t));
    ++i;
  }
  return g;
}

bool Glob::matches(std::string_view name) const {
  const std::u32string s = decode_utf8_lossy(name);
  const std::size_t n = s.size();
  // reach[j]: the tokens so far can match exactly the first j characters.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (t.kind) {
      case Token::Kind::Literal:
      case Token::Kind::AnyChar:
      case Token::Kind::Class:
        // j stops below n, so next[j + 1] stays inside the n + 1 entries.
        for (std::size_t j = 0; j < n; ++j) {
          if (!reach[j]) continue;
          char32_t c = s[j];
          bool ok = true;
          if (t.kind == Token::Kind::Literal) {
            ok = c == t.ch;
          } else if (t.kind == Token::Kind::Class) {
            bool in = false;
            for (const Range& r : t.ranges) in = in || (c >= r.lo && c <= r.hi);
            ok = in != t.negated;
          }
          if (ok) next[j + 1] = 1, any = true;
        }
        break;
      case Token::Kind::Star: {
        bool seen = false;
        // Prefix OR: every length at or after a reachable one is reachable, since "*" may take any
        // run.
        for (std::size_t j = 0; j <= n; ++j) {
          seen = seen || reach[j];
          next[j] = seen;
          any = any || seen;
        }
        break;
      }
      case Token::Kind::RecursiveSlash: {
        // Nothing at all, or any run that ends with "/".
        bool seen = false;  // reach[k] for some k < j
        for (std::size_t j = 0; j <= n; ++j) {
          // s[j - 1] is read only when `seen` is true, and that needs an earlier j, so j ≥ 1.
          // Example: with only reach[0] set and s = "a/b", the result is {0, 2}: nothing, or "a/".
          bool v = reach[j] || (seen && s[j - 1] == '/');
          next[j] = v;
          any = any || v;
          seen = seen || reach[j];
        }
        break;
      }
    }
    reach.swap(next);
    // No reachable prefix is left, so later tokens cannot bring one back.
    if (!any) return false;
  }
  // Only the full length counts, so the match is anchored at both ends.
  return reach[n] != 0;
}

}  // namespace morva::support
