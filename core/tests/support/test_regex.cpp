// Whole-text matching of the regex wrapper: the first match must cover the text from its first byte
// to its last, which "$" alone does not promise (it also matches before a final line break).
#include <gtest/gtest.h>

#include <string>

#include "support/regex.h"

namespace {

using morva::support::Regex;

struct WholeCase {
  const char* pattern;
  std::string text;
  bool whole;
};

TEST(Regex, WholeMatch) {
  const WholeCase cases[] = {
      {"^[0-9a-f]{24}$", "0123456789abcdef01234567", true},
      {"^[0-9a-f]{24}$", "0123456789abcdef01234567\n", false},  // "$" before the line break
      {"^(?:human|animal)$", "animal", true},
      {"^(?:human|animal)$", "animals", false},
      {"(\\d+)-(\\d+)", "12-34", true},
      {"(\\d+)-(\\d+)", "x12-34", false},  // the first match starts after byte 0
      {"a|ab", "ab", false},               // the first match is "a": no backtracking for a longer one
      {"", "", true},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << re.error();
    EXPECT_EQ(re->is_whole_match(c.text), c.whole) << c.pattern << " on " << c.text;
    auto m = re->match_whole(c.text);
    EXPECT_EQ(m.has_value(), c.whole) << c.pattern << " on " << c.text;
  }
  auto re = Regex::compile("^(\\d+)-(\\d+)$");
  ASSERT_TRUE(re.ok());
  auto m = re->match_whole("12-34");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->group("12-34", 2), "34");
}

}  // namespace
