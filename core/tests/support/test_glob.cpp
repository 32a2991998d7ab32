/*
 * Glob::compile turns a pattern into a matcher or an error string, and matches tests a whole name
 * against it. One parameterized suite checks match results and the other checks the exact
 * rejection message. The offsets in those messages are byte offsets into the pattern: in "é[z-a]"
 * the two-byte é puts '[' at 2 and 'z' at 3.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/glob.h"

namespace {

using morva::support::Glob;

// One row: the pattern, the name tried against it, and whether it must match.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

// ASSERT ends the row when compilation fails, so matches is never called on an error result.
TEST_P(GlobMatch, Matches) {
  const auto& c = GetParam();
  auto g = Glob::compile(c.pattern);
  ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error();
  EXPECT_EQ(g->matches(c.name), c.matches) << c.pattern << " vs " << c.name;
}

// Matching is case-sensitive and covers the whole name. '*' and '?' cross '/', and '?' takes all
// of the two-byte é. A ']' first in a class is a member, and so is a trailing '-'. '**' stands for
// zero or more whole components, and a backslash matches itself. The many-star row has no match,
// and its shape makes naive backtracking exponential.
INSTANTIATE_TEST_SUITE_P(
    Glob, GlobMatch,
    ::testing::Values(
        MatchCase{"*.dcm", "image.dcm", true}, MatchCase{"*.dcm", "image.DCM", false},
        MatchCase{"*.dcm", "image.dcm.bak", false}, MatchCase{"*.dcm", ".dcm", true},
        MatchCase{"*", "", true}, MatchCase{"", "", true}, MatchCase{"", "a", false},
        MatchCase{"*", "a/b", true}, MatchCase{"a?c", "abc", true}, MatchCase{"a?c", "ac", false},
        MatchCase{"a?c", "a/c", true}, MatchCase{"?", "é", true}, MatchCase{"??", "é", false},
        MatchCase{"[abc]x", "bx", true}, MatchCase{"[abc]x", "dx", false}, MatchCase{"[!abc]x", "dx", true},
        MatchCase{"[!abc]x", "ax", false}, MatchCase{"[a-c]", "b", true}, MatchCase{"[a-c]", "d", false},
        MatchCase{"[]]", "]", true}, MatchCase{"[!]]", "a", true}, MatchCase{"[!]]", "]", false},
        MatchCase{"[a-]", "-", true}, MatchCase{"[*?]", "?", true}, MatchCase{"[*?]", "a", false},
        MatchCase{"**", "x/y.dcm", true}, MatchCase{"**/*.dcm", "x.dcm", true},
        MatchCase{"**/*.dcm", "a/b/x.dcm", true}, MatchCase{"a/**/b", "a/b", true},
        MatchCase{"a/**/b", "a/x/y/b", true}, MatchCase{"a/**/b", "ab", false},
        MatchCase{"a/**", "a/x/y", true},
        MatchCase{"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        MatchCase{"IM_*_[0-9][0-9]?", "IM_x_123", true}, MatchCase{"a\\b", "a\\b", true}));

struct ErrorCase {
  const char* pattern;
  const char* error;
};

class GlobError : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, not a prefix, so its wording and offsets are fixed.
TEST_P(GlobError, Rejects) {
  const auto& c = GetParam();
  auto g = Glob::compile(c.pattern);
  ASSERT_FALSE(g.ok()) << c.pattern;
  EXPECT_EQ(g.error(), c.error);
}

// "[]" is unclosed because a ']' right after '[' is a member, not the class's end.
INSTANTIATE_TEST_SUITE_P(
    Glob, GlobError,
    ::testing::Values(ErrorCase{"[", "unclosed character class '[' at offset 0"},
                      ErrorCase{"ab[!", "unclosed character class '[' at offset 2"},
                      ErrorCase{"[]", "unclosed character class '[' at offset 0"},
                      ErrorCase{"é[z-a]", "invalid range in character class at offset 3"},
                      ErrorCase{"a**", "'**' must be a whole path component (at offset 1)"},
                      ErrorCase{"**a", "'**' must be a whole path component (at offset 0)"},
                      ErrorCase{"***", "'**' must be a whole path component (at offset 0)"},
                      ErrorCase{"x/**y", "'**' must be a whole path component (at offset 2)"}));

}  // namespace
