// Glob patterns for file names.
//
//   auto g = Glob::compile("*.dcm");
//   if (!g) report(g.error());               // "unclosed character class '[' at offset 0"
//   g->matches("image.dcm");                 // true
//
// Syntax: "*" any run of characters, "?" one character, "[...]" a character class with ranges
// ("a-z") and "!" for negation right after "[" (a "]" right after "[" or "[!" is a member; "-" first
// or last is a member), "**" only as a whole path component ("**", "a/**", "**/x", "a/**/b"), where it
// matches any run of characters (and "**/" may also match nothing). Everything else, backslash
// included, stands for itself. Matching is case-sensitive over Unicode characters; "*" and "?" also
// match "/" and a leading ".". Matching costs O(pattern × name), never backtracks exponentially.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morva::support {

class Glob {
 public:
  // Compiles `pattern`; the error says what is wrong and at which byte offset.
  static Result<Glob> compile(std::string_view pattern);
  // True iff the whole of `name` matches.
  bool matches(std::string_view name) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    enum class Kind { Literal, AnyChar, Star, RecursiveSlash, Class };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace morva::support
