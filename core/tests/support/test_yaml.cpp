/*
 * parse_yaml reads one document into a tree of YamlNode values. Each node has a kind resolved from
 * its text and a 1-based line and column mark, and mappings keep their keys in document order.
 * Failures carry a message and usually a mark. Aliases are copied into place under a node budget.
 * The typed readers turn a wrong node into a message that names the key and what was expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/yaml.h"
#include "support/yaml_read.h"

namespace {

using morva::support::Mark;
using morva::support::parse_yaml;
using morva::support::YamlNode;
using Kind = YamlNode::Kind;

// Parses the text as the value of key v, so the value starts at column 4. A parse failure or
// missing key records a test failure and returns a default YamlNode, so the caller's own check
// still runs.
YamlNode value_of(const std::string& doc) {
  auto r = parse_yaml("v: " + doc + "\n");
  EXPECT_TRUE(r.ok()) << doc << " -> " << (r.ok() ? "" : r.error().message);
  if (!r.ok()) return YamlNode();
  const YamlNode* v = r->find("v");
  EXPECT_NE(v, nullptr);
  return v ? *v : YamlNode();
}

struct ScalarCase {
  const char* text;
  Kind kind;
};

class ScalarResolution : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarResolution, CoreSchema) {
  const auto& c = GetParam();
  EXPECT_EQ(value_of(c.text).kind(), c.kind) << c.text;
}

// Only true/false and null in lower, capitalised or upper form resolve; yes, on and mixed case
// stay strings. Decimal with leading zeros, 0x and 0o are integers, while 0b and underscores are
// not. An integer too big for 64 bits becomes a float. Quoting, !!str and the bare '!' keep a
// string, and an unknown local tag resolves as if untagged.
INSTANTIATE_TEST_SUITE_P(
    Yaml, ScalarResolution,
    ::testing::Values(
        ScalarCase{"true", Kind::Bool}, ScalarCase{"True", Kind::Bool}, ScalarCase{"FALSE", Kind::Bool},
        ScalarCase{"yes", Kind::String}, ScalarCase{"no", Kind::String}, ScalarCase{"on", Kind::String},
        ScalarCase{"y", Kind::String}, ScalarCase{"tRUE", Kind::String}, ScalarCase{"~", Kind::Null},
        ScalarCase{"null", Kind::Null}, ScalarCase{"NULL", Kind::Null}, ScalarCase{"", Kind::Null},
        ScalarCase{"nULL", Kind::String}, ScalarCase{"5", Kind::Int}, ScalarCase{"-5", Kind::Int},
        ScalarCase{"+5", Kind::Int}, ScalarCase{"0010", Kind::Int}, ScalarCase{"0x1F", Kind::Int},
        ScalarCase{"0o17", Kind::Int}, ScalarCase{"0b101", Kind::String}, ScalarCase{"1_000", Kind::String},
        ScalarCase{"1.5", Kind::Float}, ScalarCase{"1.", Kind::Float}, ScalarCase{".5", Kind::Float},
        ScalarCase{"1e3", Kind::Float}, ScalarCase{"-1.5E-3", Kind::Float}, ScalarCase{".inf", Kind::Float},
        ScalarCase{"-.Inf", Kind::Float}, ScalarCase{".NaN", Kind::Float}, ScalarCase{"1e", Kind::String},
        ScalarCase{".", Kind::String}, ScalarCase{"99999999999999999999999", Kind::Float},
        ScalarCase{"'5'", Kind::String}, ScalarCase{"\"true\"", Kind::String}, ScalarCase{"''", Kind::String},
        ScalarCase{"!!str 5", Kind::String}, ScalarCase{"!!float 5", Kind::Float},
        ScalarCase{"! 5", Kind::String}, ScalarCase{"!custom 5", Kind::Int},
        ScalarCase{"!custom [1]", Kind::Sequence}, ScalarCase{"1.2.840.10008", Kind::String},
        ScalarCase{"00100010", Kind::Int}, ScalarCase{"PatientName", Kind::String}));

// The i64 range ends at INT64_MIN, and one below it falls to Float. UINT64_MAX stays Int, readable
// as u64 but not as i64. text() keeps the source spelling.
TEST(Yaml, IntegerValues) {
  EXPECT_EQ(value_of("0x1F").as_i64(), 31);
  EXPECT_EQ(value_of("0o17").as_i64(), 15);
  EXPECT_EQ(value_of("-9223372036854775808").as_i64(), INT64_MIN);
  EXPECT_EQ(value_of("-9223372036854775809").kind(), Kind::Float);
  EXPECT_EQ(value_of("18446744073709551615").as_u64(), UINT64_MAX);
  EXPECT_EQ(value_of("18446744073709551615").as_i64(), std::nullopt);
  EXPECT_EQ(value_of("-1").as_u64(), std::nullopt);
  EXPECT_EQ(value_of("-0").as_u64(), 0u);
  EXPECT_EQ(value_of("0x1F").text(), "0x1F");
  EXPECT_DOUBLE_EQ(value_of("-1.5E-3").as_f64(), -0.0015);
  EXPECT_TRUE(std::isinf(value_of("-.inf").as_f64()));
  EXPECT_TRUE(std::isnan(value_of(".nan").as_f64()));
}

// Keys come back in document order, not sorted. In "  inner: text" the value is at column 10, and
// in "mid: [a, b]" b is also at column 10.
TEST(Yaml, MarksAndKeyOrder) {
  auto r = parse_yaml("zeta: 1\nalpha:\n  inner: text\nmid: [a, b]\n");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->map_size(), 3u);
  EXPECT_EQ(r->key(0).text(), "zeta");
  EXPECT_EQ(r->key(1).text(), "alpha");
  EXPECT_EQ(r->key(2).text(), "mid");
  const YamlNode* inner = r->find("alpha")->find("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->mark(), (Mark{3, 10}));
  EXPECT_EQ(r->find("mid")->items()[1].mark(), (Mark{4, 10}));
  EXPECT_EQ(r->key(1).mark(), (Mark{2, 1}));
}

// No content, including a text that holds only a comment, gives a null root rather than an error.
TEST(Yaml, EmptyDocumentIsNull) {
  auto r = parse_yaml("");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  auto c = parse_yaml("# only a comment\n");
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->is_null());
}

// name becomes the generated test's suffix.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;  // prefix of the reader's message
  Mark mark;
};

class YamlErrors : public ::testing::TestWithParam<ErrorCase> {};

// The message is matched as a prefix, so the reader may append detail. The mark must be present
// and is compared whole.
TEST_P(YamlErrors, MessageAndPosition) {
  const auto& c = GetParam();
  auto r = parse_yaml(c.text);
  ASSERT_FALSE(r.ok()) << c.name;
  EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << r.error().message;
  ASSERT_TRUE(r.error().mark.has_value());
  EXPECT_EQ(*r.error().mark, c.mark) << c.name << ": " << r.error().mark->line << ":"
                                     << r.error().mark->column;
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 1 and 0x1 are the same integer, so they collide, and each duplicate is marked at its second key.
// In alias_too_deep the alias lies inside 40 brackets that start after "b: ", so '*' is at column
// 44. Its 100-deep copy would reach 140 levels. An anchor is unknown inside its own node, so "&x
// [*x]" fails at the '*'.
INSTANTIATE_TEST_SUITE_P(
    Yaml, YamlErrors,
    ::testing::Values(
        ErrorCase{"duplicate", "a: 1\nb: 2\na: 3\n", "duplicate key \"a\" in mapping", {3, 1}},
        ErrorCase{"duplicate_by_value", "1: a\n0x1: b\n", "duplicate key 0x1 in mapping", {2, 1}},
        ErrorCase{"duplicate_nested", "x:\n  k: 1\n  k: 2\n", "duplicate key \"k\"", {3, 3}},
        ErrorCase{"unclosed_flow", "a: [1, 2\n", "did not find expected ',' or ']'", {2, 1}},
        ErrorCase{"bad_indent", "a: 1\n  b: 2\n", "mapping values are not allowed in this context", {2, 4}},
        ErrorCase{"tab", "a:\n\tb: 1\n", "found character that cannot start any token", {2, 1}},
        ErrorCase{"two_documents", "a: 1\n---\nb: 2\n", "more than one YAML document", {2, 1}},
        ErrorCase{"unknown_anchor", "a: *nothing\n", "unknown anchor 'nothing'", {1, 4}},
        ErrorCase{"self_alias", "a: &x [*x]\n", "unknown anchor 'x'", {1, 8}},
        ErrorCase{"bad_int_tag", "a: !!int abc\n", "invalid !!int value \"abc\"", {1, 4}},
        ErrorCase{"invalid_utf8", "a: b\nc: \xff\n", "invalid leading UTF-8 octet (byte 0xFF)", {2, 4}},
        ErrorCase{"too_deep", nested(129), "nesting deeper than 128 levels", {1, 129}},
        ErrorCase{
            "alias_too_deep",
            "a: &x " + nested(100) + "\nb: " + std::string(40, '[') + "*x" + std::string(40, ']') + "\n",
            "nesting deeper than 128 levels",
            {2, 44}}),
    [](const auto& info) { return std::string(info.param.name); });

// Exactly 128 levels loads, so the limit is inclusive.
TEST(Yaml, NestingUpToTheLimitLoads) {
  EXPECT_TRUE(parse_yaml(nested(128)).ok());
}

// Both aliases in list are expanded, giving two separate items that each read as the anchored
// mapping.
TEST(Yaml, AliasesAreCopied) {
  auto r = parse_yaml("base: &b {remove: true, name: X}\nuse: *b\nlist: [*b, *b]\n");
  ASSERT_TRUE(r.ok());
  const YamlNode* use = r->find("use");
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(*use, *r->find("base"));
  EXPECT_EQ(use->mark(), (Mark{2, 6}));  // the copy sits where the alias was written
  ASSERT_EQ(r->find("list")->items().size(), 2u);
  EXPECT_EQ(r->find("list")->items()[1].find("name")->text(), "X");
}

// There are nine anchors, and each is a list of nine aliases to the one before, so the node count
// grows ninefold per level. The copies pass 100000 nodes long before anchor i, so the reader stops
// with this message instead of building them.
TEST(Yaml, BillionLaughsFailsFast) {
  std::string doc = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'i'; ++c, ++prev) {
    doc += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 9; ++k) doc += std::string(k ? ",*" : "*") + prev;
    doc += "]\n";
  }
  auto r = parse_yaml(doc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "aliases expand to more than 100000 nodes");
}

// The budget counts all alias copies together. One copy of [1, 2] is 3 nodes (the sequence and two
// scalars) and fits; a second copy brings the total to 6.
TEST(Yaml, AliasBudgetIsAnOption) {
  morva::support::YamlOptions o;
  o.max_alias_nodes = 3;
  EXPECT_TRUE(parse_yaml("a: &a [1, 2]\nb: *a\n", o).ok());  // 3 nodes
  EXPECT_FALSE(parse_yaml("a: &a [1, 2]\nb: *a\nc: *a\n", o).ok());
}

// Messages read "key: invalid type|value: found, expected wanted". -1 is an integer with a wrong
// value, while the quoted '1' and the float 1.0 are the wrong type. The error is marked at the
// node. A null node read as optional gives ok with no value.
TEST(Yaml, TypedReadersNameKeyAndExpectation) {
  auto r = parse_yaml("b: yes\nu: -1\nf: '1'\nx: 1.0\n");
  ASSERT_TRUE(r.ok());
  auto b = morva::support::read_bool(*r->find("b"), "dicom.jitter-date");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message,
            "dicom.jitter-date: invalid type: string \"yes\", expected a boolean (true or false)");
  EXPECT_EQ(b.error().mark, (Mark{1, 4}));
  auto u = morva::support::read_u32(*r->find("u"), "version");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message, "version: invalid value: integer -1, expected an unsigned 32-bit integer");
  auto f = morva::support::read_f64(*r->find("f"), "jitter-range");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message, "jitter-range: invalid type: string \"1\", expected a number");
  auto x = morva::support::read_u32(*r->find("x"), "version");
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().message, "version: invalid type: float 1.0, expected an unsigned 32-bit integer");
  auto n = morva::support::read_opt_bool(YamlNode::null(), "k");
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->has_value());
}

}  // namespace
