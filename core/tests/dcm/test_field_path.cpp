/*
 * Checks how dotted field paths are parsed into steps and printed back. A step can be a tag, an
 * item index, a wildcard or a private tag addressed by creator. Each accepted text must print in
 * one canonical form, and that form must parse back to the same steps. Each rejected text must
 * give an exact message. Hex steps carry the messages of the strict integer parser, which is
 * tested at the end. The file also tests step equality and hashing, the pattern built for
 * repeating groups, and the regular expressions shared by the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "dcm/field_path.h"
#include "support/number_text.h"

namespace morva::dcm {
namespace {

using codec::Tag;

NestedItem idx(std::uint64_t i) {
  return NestedItem::index(i);
}
NestedItem any() {
  return NestedItem::wildcard();
}
// A private step holds a group, a creator text, and the low byte of the element, which display()
// prints after "xx".
NestedItem priv(std::uint16_t g, const char* creator, std::uint8_t e) {
  return PrivateTag{g, creator, e};
}

// ---- parse_nested_field: paths that parse ----

struct Parsed {
  std::string text;
  NestedPath steps;
  // The expected steps and the canonical text must both match.
  std::string canonical;  // path_text of the steps
};

// Prints only the input text, so each case is named by what was parsed.
void PrintTo(const Parsed& p, std::ostream* os) {
  *os << '"' << p.text << '"';
}

class ParseOk : public testing::TestWithParam<Parsed> {};

// The canonical text is parsed again to show it is a fixed point. For example,
// "00081140.12.(0008,1155)" prints with keywords, and that text parses to the same output.
TEST_P(ParseOk, Steps) {
  const Parsed& p = GetParam();
  auto r = parse_nested_field(p.text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, p.steps);
  EXPECT_EQ(path_text(*r), p.canonical);
  // The canonical text reads back as the same steps.
  auto again = parse_nested_field(p.canonical);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(path_text(*again), p.canonical);
}

const Tag PATIENT_NAME{0x0010, 0x0010};
const Tag REF_IMAGE_SEQ{0x0008, 0x1140};
const Tag REF_SOP_INSTANCE{0x0008, 0x1155};

// A 0x step is one 32-bit tag value, so "0x10" is group 0000, element 0010. The 0x prefix may
// repeat and may be followed by '+'. An unprefixed step of eight hex digits is a tag. A range
// keyword such as OverlayData parses to the representative tag (6000,3000). Known or unknown tags
// without a keyword print as "(gggg,eeee)" in upper case. An unquoted creator prints in quotes. A
// 64-character creator is accepted here, and the 65-character one below is rejected.
INSTANTIATE_TEST_SUITE_P(
    FieldPath, ParseOk,
    testing::Values(Parsed{"PatientName", {PATIENT_NAME}, "PatientName"},
                    Parsed{"00100010", {PATIENT_NAME}, "PatientName"},
                    Parsed{"0x00100010", {PATIENT_NAME}, "PatientName"},
                    Parsed{"0010,0010", {PATIENT_NAME}, "PatientName"},
                    Parsed{"(0010,0010)", {PATIENT_NAME}, "PatientName"},
                    Parsed{"0x0x00100010", {PATIENT_NAME}, "PatientName"},
                    Parsed{"0x+00100010", {PATIENT_NAME}, "PatientName"},
                    Parsed{"0x000000100010", {PATIENT_NAME}, "PatientName"},  // leading zeros never overflow
                    Parsed{"ReferencedImageSequence.0.ReferencedSOPInstanceUID",
                           {REF_IMAGE_SEQ, idx(0), REF_SOP_INSTANCE},
                           "ReferencedImageSequence.0.ReferencedSOPInstanceUID"},
                    Parsed{"ReferencedImageSequence.*.ReferencedSOPInstanceUID",
                           {REF_IMAGE_SEQ, any(), REF_SOP_INSTANCE},
                           "ReferencedImageSequence.*.ReferencedSOPInstanceUID"},
                    Parsed{"00081140.12.(0008,1155)",
                           {REF_IMAGE_SEQ, idx(12), REF_SOP_INSTANCE},
                           "ReferencedImageSequence.12.ReferencedSOPInstanceUID"},
                    Parsed{"PatientName.0", {PATIENT_NAME, idx(0)}, "PatientName.0"},
                    Parsed{"10", {idx(10)}, "10"},
                    Parsed{"0010", {idx(10)}, "10"},  // four digits: an index, not a tag
                    Parsed{"+7", {idx(7)}, "7"},
                    Parsed{"18446744073709551615", {idx(UINT64_MAX)}, "18446744073709551615"},
                    Parsed{"*.*", {any(), any()}, "*.*"},
                    Parsed{"0x10", {Tag(0x0000, 0x0010)}, "CommandRecognitionCode"},
                    Parsed{"0xFFFFFFFF", {Tag(0xFFFF, 0xFFFF)}, "(FFFF,FFFF)"},
                    Parsed{"0x0029100a", {Tag(0x0029, 0x100A)}, "(0029,100A)"},
                    Parsed{"OverlayData", {Tag(0x6000, 0x3000)}, "OverlayData"},
                    Parsed{"(0018,0061)", {Tag(0x0018, 0x0061)}, "(0018,0061)"},  // known tag without keyword
                    Parsed{"(0029,\"SIEMENS CSA HEADER\",10)",
                           {priv(0x0029, "SIEMENS CSA HEADER", 0x10)},
                           "(0029,\"SIEMENS CSA HEADER\",10)"},
                    Parsed{"(0029,SIEMENS CSA HEADER,10)",
                           {priv(0x0029, "SIEMENS CSA HEADER", 0x10)},
                           "(0029,\"SIEMENS CSA HEADER\",10)"},
                    // Spaces around the parts are skipped, but a space before the comma belongs to an
                    // unquoted creator.
                    Parsed{"( 0029 , SIEMENS CSA HEADER , 1a )",
                           {priv(0x0029, "SIEMENS CSA HEADER ", 0x1A)},
                           "(0029,\"SIEMENS CSA HEADER \",1A)"},
                    Parsed{"(0029, \"SIEMENS CSA HEADER\" ,0a)",
                           {priv(0x0029, "SIEMENS CSA HEADER", 0x0A)},
                           "(0029,\"SIEMENS CSA HEADER\",0A)"},
                    // The private form is tried on the whole text first: the dot stays in the creator.
                    Parsed{"(0031,\"AGFA PACS Archive Mirroring 1.0\",00)",
                           {priv(0x0031, "AGFA PACS Archive Mirroring 1.0", 0x00)},
                           "(0031,\"AGFA PACS Archive Mirroring 1.0\",00)"},
                    Parsed{"(0009,\"a, b\",FF)", {priv(0x0009, "a, b", 0xFF)}, "(0009,\"a, b\",FF)"},
                    Parsed{"(0029,\"" + std::string(64, 'C') + "\",10)",
                           {priv(0x0029, std::string(64, 'C').c_str(), 0x10)},
                           "(0029,\"" + std::string(64, 'C') + "\",10)"}));

// ---- parse_nested_field: failures with their exact texts ----

struct Failed {
  std::string text;
  std::string message;
};

void PrintTo(const Failed& f, std::ostream* os) {
  *os << '"' << f.text << '"';
}

class ParseError : public testing::TestWithParam<Failed> {};

// The whole message is compared, so any change to its wording fails these cases.
TEST_P(ParseError, Message) {
  const Failed& f = GetParam();
  auto r = parse_nested_field(f.text);
  ASSERT_FALSE(r.ok()) << f.text;
  EXPECT_EQ(r.error(), f.message);
}

// A hex failure names only the failing step and appends the integer parser's text.
// "PatientName.0x" reports "0x". An empty step from a doubled, leading or trailing dot, or from
// empty text, gives "Invalid tag name: " with nothing after it. "0X" in upper case is not taken as
// a prefix. One past UINT64_MAX is not an index. A creator with a backslash, an empty creator, or
// a creator longer than 64 characters fails the private form and is reported as the whole text.
INSTANTIATE_TEST_SUITE_P(
    FieldPath, ParseError,
    testing::Values(
        Failed{"0x", "Invalid hex tag 0x: cannot parse integer from empty string"},
        Failed{"0x0x", "Invalid hex tag 0x0x: cannot parse integer from empty string"},
        Failed{"0x+", "Invalid hex tag 0x+: invalid digit found in string"},
        Failed{"0x-1", "Invalid hex tag 0x-1: invalid digit found in string"},
        Failed{"0xZZ", "Invalid hex tag 0xZZ: invalid digit found in string"},
        Failed{"0x0010 0010", "Invalid hex tag 0x0010 0010: invalid digit found in string"},
        Failed{"0x100000000", "Invalid hex tag 0x100000000: number too large to fit in target type"},
        // The overflow is met before the bad digit.
        Failed{"0x123456789Z", "Invalid hex tag 0x123456789Z: number too large to fit in target type"},
        Failed{"PatientName.0x", "Invalid hex tag 0x: cannot parse integer from empty string"},
        Failed{"patientname", "Invalid tag name: patientname"},
        Failed{"PatientName ", "Invalid tag name: PatientName "}, Failed{"0X10", "Invalid tag name: 0X10"},
        Failed{"+", "Invalid tag name: +"}, Failed{"-1", "Invalid tag name: -1"},
        Failed{"18446744073709551616", "Invalid tag name: 18446744073709551616"},
        Failed{"(0010,001)", "Invalid tag name: (0010,001)"},
        Failed{"ReferencedImageSequence..PatientName", "Invalid tag name: "},
        Failed{"", "Invalid tag name: "}, Failed{".PatientName", "Invalid tag name: "},
        Failed{"PatientName.", "Invalid tag name: "},
        Failed{"ReferencedImageSequence.0.nope", "Invalid tag name: nope"},
        Failed{"(0029,\"A\\B\",10)", "Invalid tag name: (0029,\"A\\B\",10)"},
        Failed{"(0029,\"\",10)", "Invalid tag name: (0029,\"\",10)"},
        Failed{"(0029,\"" + std::string(65, 'C') + "\",10)",
               "Invalid tag name: (0029,\"" + std::string(65, 'C') + "\",10)"},
        // A private address is only recognised as the whole text.
        Failed{"(0029,\"SIEMENS CSA HEADER\",10).0", "Invalid tag name: (0029,\"SIEMENS CSA HEADER\",10)"},
        Failed{"(0029,\"X\",10)\n", "Invalid tag name: (0029,\"X\",10)\n"},
        Failed{"(029,\"X\",10)", "Invalid tag name: (029,\"X\",10)"},
        Failed{"(0029,\"X\",1)", "Invalid tag name: (0029,\"X\",1)"}));

// ---- text forms ----

TEST(FieldPath, TagKeywordOrHex) {
  // Keyword when the dictionary has one, including range members such as (6002,3000). Otherwise
  // the tag prints in parentheses as upper-case hex.
  EXPECT_EQ(tag_keyword_or_hex(0x0010, 0x0010), "PatientName");
  EXPECT_EQ(tag_keyword_or_hex(0x6002, 0x3000), "OverlayData");
  EXPECT_EQ(tag_keyword_or_hex(0x0029, 0x1010), "(0029,1010)");
  EXPECT_EQ(tag_keyword_or_hex(0xABCD, 0xEF01), "(ABCD,EF01)");
  EXPECT_EQ(tag_keyword_or_hex(0x0018, 0x0061), "(0018,0061)");
}

TEST(FieldPath, PrivateTagDisplay) {
  // The group prints as four upper-case hex digits, the element byte after "xx", and then the
  // creator in double quotes.
  EXPECT_EQ((PrivateTag{0x0029, "SIEMENS CSA HEADER", 0x10}.display()), "(0029,xx10) \"SIEMENS CSA HEADER\"");
  EXPECT_EQ((PrivateTag{0x00AB, "x", 0x0A}.display()), "(00AB,xx0A) \"x\"");
}

TEST(FieldPath, StepTexts) {
  // A private step prints in the same form the parser reads, with a two-digit element byte. An
  // empty path prints as an empty string.
  EXPECT_EQ(nested_item_text(priv(0x0029, "SIEMENS CSA HEADER", 0x10)), "(0029,\"SIEMENS CSA HEADER\",10)");
  EXPECT_EQ(nested_item_text(idx(0)), "0");
  EXPECT_EQ(nested_item_text(any()), "*");
  EXPECT_EQ(nested_item_text(Tag(0x0011, 0x0010)), "(0011,0010)");
  EXPECT_EQ(path_text(NestedPath{}), "");
}

// ---- equality and hashing ----

TEST(FieldPath, EqualityAndHash) {
  // Equality compares the kind of step and every field. Creator text is case-sensitive, and a
  // plain tag never equals a private step with the same group.
  const NestedItem a = priv(0x0029, "SIEMENS CSA HEADER", 0x10);
  EXPECT_EQ(a, priv(0x0029, "SIEMENS CSA HEADER", 0x10));
  EXPECT_NE(a, priv(0x0029, "siemens csa header", 0x10));
  EXPECT_NE(a, priv(0x0029, "SIEMENS CSA HEADER", 0x11));
  EXPECT_NE(a, priv(0x0031, "SIEMENS CSA HEADER", 0x10));
  EXPECT_NE(NestedItem(Tag(0x0029, 0x0010)), a);
  EXPECT_EQ(any(), any());
  EXPECT_EQ(idx(3), idx(3));
  EXPECT_NE(idx(3), idx(4));
  // Same payload number, different kinds.
  EXPECT_NE(NestedItem(Tag::from_u32(5)), idx(5));
  EXPECT_EQ(std::hash<NestedItem>{}(a), std::hash<NestedItem>{}(priv(0x0029, "SIEMENS CSA HEADER", 0x10)));

  // The eight texts give five distinct paths. The keyword and hex spellings of one path collapse,
  // and so do the quoted and unquoted creator forms. An index 1 path is absent.
  std::unordered_set<NestedPath, NestedPathHash> paths;
  for (const char* text :
       {"ReferencedImageSequence.0.ReferencedSOPInstanceUID", "00081140.0.00081155",
        "ReferencedImageSequence.*.ReferencedSOPInstanceUID", "PatientName", "(0010,0010)", "PatientName.0",
        "(0029,\"SIEMENS CSA HEADER\",10)", "(0029,SIEMENS CSA HEADER,10)"}) {
    auto r = parse_nested_field(text);
    ASSERT_TRUE(r.ok()) << r.error();
    paths.insert(*r);
  }
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths.count(NestedPath{REF_IMAGE_SEQ, idx(0), REF_SOP_INSTANCE}), 1u);
  EXPECT_EQ(paths.count(NestedPath{REF_IMAGE_SEQ, idx(1), REF_SOP_INSTANCE}), 0u);
}

// ---- repeating groups ----

struct Repeater {
  std::string name;
  bool any_depth;
  // nullopt when the name is not a repeating-group form.
  std::optional<std::string> pattern;
};

void PrintTo(const Repeater& r, std::ostream* os) {
  *os << '"' << r.name << "\" " << r.any_depth;
}

class RepeaterTest : public testing::TestWithParam<Repeater> {};

TEST_P(RepeaterTest, Pattern) {
  const Repeater& r = GetParam();
  EXPECT_EQ(build_repeater_pattern(r.name, r.any_depth), r.pattern);
}

// The two group digits after 50 or 60 become a hex class. any_depth swaps the leading "^" for ".*"
// so the pattern can match at the end of a nested path. The "xx" is matched in any case, and the
// rest is copied as given. Rejected forms: "xx" in the element part, group 70xx, seven characters,
// a doubled or upper-case prefix, a trailing newline, a keyword, and empty text.
INSTANTIATE_TEST_SUITE_P(
    FieldPath, RepeaterTest,
    testing::Values(Repeater{"60xx3000", false, "^60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"0x60xx3000", false, "^60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"(60xx,3000)", false, "^60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"50xx3000", false, "^50[0-9A-Fa-f]{2}3000$"},
                    Repeater{"50xx3000", true, ".*50[0-9A-Fa-f]{2}3000$"},
                    Repeater{"(60XX,3000)", true, ".*60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"60Xx3000", false, "^60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"( 60xx , 0010 )", false, "^60[0-9A-Fa-f]{2}0010$"},
                    Repeater{"Seq.(60xx,3000).x", true, ".*60[0-9A-Fa-f]{2}3000$"},
                    Repeater{"60xx30AB", false, "^60[0-9A-Fa-f]{2}30AB$"},  // upper case copied as given
                    Repeater{"6000xx00", false, std::nullopt}, Repeater{"70xx3000", false, std::nullopt},
                    Repeater{"60xx300", false, std::nullopt}, Repeater{"0x0x60xx3000", false, std::nullopt},
                    Repeater{"0X60xx3000", false, std::nullopt}, Repeater{"60xx3000\n", false, std::nullopt},
                    Repeater{"OverlayData", false, std::nullopt}, Repeater{"", true, std::nullopt}));

// The anchored pattern rejects a nested path. The deep one accepts both a nested path and a
// top-level tag. Lower-case hex such as "60fe" matches because the class includes a-f.
TEST(FieldPath, RepeaterPatternMatchesHexPaths) {
  auto top = support::Regex::compile(*build_repeater_pattern("60xx3000", false));
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_TRUE(top->is_match("60023000"));
  EXPECT_TRUE(top->is_match("60fe3000"));
  EXPECT_FALSE(top->is_match("60023001"));
  EXPECT_FALSE(top->is_match("00081140.0.60023000"));
  auto deep = support::Regex::compile(*build_repeater_pattern("60xx3000", true));
  ASSERT_TRUE(deep.ok()) << deep.error();
  EXPECT_TRUE(deep->is_match("00081140.0.60023000"));
  EXPECT_TRUE(deep->is_match("60003000"));
}

// ---- the constant expressions ----

TEST(FieldPath, ConstantExpressions) {
  // The groups hold the group, the creator without its quotes, and the element byte. Spaces around
  // the parts fall outside the groups.
  std::string text = "( 0029 , \"SIEMENS CSA HEADER\" , 1a )";
  auto whole = PRIVATE_TAG_RE->match_whole(text);
  ASSERT_TRUE(whole.has_value());
  support::Regex::Match m = *whole;
  EXPECT_EQ(m.group(text, 1), "0029");
  EXPECT_EQ(m.group(text, 2), "SIEMENS CSA HEADER");
  EXPECT_EQ(m.group(text, 3), "1a");

  // find locates the tuple inside other text. The two groups hold its parts without the spaces.
  text = "x (60xx , 3000) y";
  auto t = REPEATER_TUPLE_RE->find(text);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->group(text, 1), "60xx");
  EXPECT_EQ(t->group(text, 2), "3000");

  // The prefix is outside group 1, and "XX" keeps its case.
  text = "0x50XX0010";
  whole = REPEATER_HEX_RE->match_whole(text);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->group(text, 1), "50XX0010");

  // The tuple is found after a dotted step. Each part needs exactly four hex digits, so
  // "(0010,001)" does not match.
  text = "Seq.( 0010 ,0010 )";
  auto d = DICOM_TAG_TUPLE_RE->find(text);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->group(text, 1), "0010");
  EXPECT_EQ(d->group(text, 2), "0010");
  EXPECT_FALSE(DICOM_TAG_TUPLE_RE->is_match("(0010,001)"));
}

// ---- the integer parser behind the messages ----

struct IntCase {
  const char* text;
  unsigned radix;
  std::uint64_t max;
  // When value is set, the parse must succeed with that number. Otherwise it must fail with error
  // as its exact text.
  std::optional<std::uint64_t> value;
  const char* error;
};

// One leading '+' is allowed, but not two, not '-', and not a space. Values above max are too
// large. For example, "100" in radix 16 is 256, which exceeds 0xFF. Empty text has its own
// message.
TEST(IntParse, RustLikeTexts) {
  for (const IntCase& c : {
           IntCase{"1f", 16, 0xFFFF, 31, nullptr},
           IntCase{"+1F", 16, 0xFFFF, 31, nullptr},
           IntCase{"FFFF", 16, 0xFFFF, 0xFFFF, nullptr},
           IntCase{"0000000FFFF", 16, 0xFFFF, 0xFFFF, nullptr},
           IntCase{"18446744073709551615", 10, UINT64_MAX, UINT64_MAX, nullptr},
           IntCase{"", 16, 0xFFFF, std::nullopt, "cannot parse integer from empty string"},
           IntCase{"+", 16, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{"++1", 16, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{"-1", 16, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{" 1", 16, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{"1g", 16, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{"1a", 10, 0xFFFF, std::nullopt, "invalid digit found in string"},
           IntCase{"10000", 16, 0xFFFF, std::nullopt, "number too large to fit in target type"},
           IntCase{"100", 16, 0xFF, std::nullopt, "number too large to fit in target type"},
           IntCase{"18446744073709551616", 10, UINT64_MAX, std::nullopt,
                   "number too large to fit in target type"},
       }) {
    auto r = support::parse_unsigned_strict(c.text, c.radix, c.max);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace morva::dcm
