// Character sets: (0008,0005) terms, decoding to UTF-8, encoding back, and how the Part 10 reader
// applies the set to a data set and its items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/part10.h"
#include "codec/values.h"
#include "codec_bytes.h"

namespace morva::codec {
namespace {

using test::Bytes;

Charset cs_of(std::vector<std::string> terms) {
  return charset_from_terms(terms);
}

struct DecodeCase {
  std::string name;
  std::vector<std::string> terms;
  std::string bytes;
  std::string utf8;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ToUtf8) {
  const DecodeCase& c = GetParam();
  std::string got = decode_text(c.bytes, cs_of(c.terms));
  EXPECT_EQ(got, c.utf8);
  EXPECT_TRUE(is_valid_utf8(got));
}

// Expected texts are pydicom's decoding of the same bytes (its charset_files samples).
const std::vector<DecodeCase> DECODE_CASES = {
    DecodeCase{"latin1", {"ISO_IR 100"}, "Buc^J\xE9r\xF4me", "Buc^J\xC3\xA9r\xC3\xB4me"},
    DecodeCase{"latin1_german",
               {"ISO_IR 100"},
               "\xC4neas^R\xFC"
               "diger",
               "\xC3\x84neas^R\xC3\xBC"
               "diger"},
    DecodeCase{"latin1_code_extension_spelling", {"ISO 2022 IR 100"}, "J\xE9r", "J\xC3\xA9r"},
    DecodeCase{"utf8",
               {"ISO_IR 192"},
               "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1",
               "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1"},
    DecodeCase{"utf8_invalid_falls_back_to_latin1", {"ISO_IR 192"}, "a\xE9z", "a\xC3\xA9z"},
    DecodeCase{"cyrillic",
               {"ISO_IR 144"},
               "\xBB\xEE\xDA\x63\x65\xDC\xD1\x79\x70\xD3",
               "\xD0\x9B\xD1\x8E\xD0\xBA\x63\x65\xD0\xBC\xD0\xB1\x79\x70\xD0\xB3"},
    DecodeCase{"greek",
               {"ISO_IR 126"},
               "\xC4\xE9\xEF\xED\xF5\xF3\xE9\xEF\xF2",
               "\xCE\x94\xCE\xB9\xCE\xBF\xCE\xBD\xCF\x85\xCF\x83\xCE\xB9\xCE\xBF\xCF\x82"},
    DecodeCase{"default_keeps_ascii", {}, "Doe^John", "Doe^John"},
    DecodeCase{"default_keeps_utf8", {""}, "J\xC3\xA9r", "J\xC3\xA9r"},
    DecodeCase{"default_reads_other_bytes_as_latin1", {"ISO_IR 6"}, "J\xE9r\xFF", "J\xC3\xA9r\xC3\xBF"},
    DecodeCase{"unknown_term_is_default", {"NOT A CHARSET"}, "J\xE9r", "J\xC3\xA9r"},
    DecodeCase{"term_with_padding", {" ISO_IR 100 "}, "J\xE9r", "J\xC3\xA9r"},
    DecodeCase{"first_term_empty", {"", "ISO_IR 100"}, "J\xE9r", "J\xC3\xA9r"},
    DecodeCase{"undecodable_falls_back", {"ISO_IR 166"}, "\xFF\xFE", "\xC3\xBF\xC3\xBE"},
    // ISO 2022 code extensions (pydicom's chrH31, chrH32, chrKoreanMulti, chrI2).
    DecodeCase{"iso2022_japanese_g0",
               {"", "ISO 2022 IR 87"},
               "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
               "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE"
               "\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
    DecodeCase{"iso2022_katakana_g1_and_kanji",
               {"ISO 2022 IR 13", "ISO 2022 IR 87"},
               "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^"
               "\x1B$B$?$m$&\x1B(J",
               "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
               "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^"
               "\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
    DecodeCase{"iso2022_korean_g1",
               {"", "ISO 2022 IR 149"},
               "\x1B$)C\xB1\xE8\xC8\xF1\xC1\xDF\x1B(B",
               "\xEA\xB9\x80\xED\x9D\xAC\xEC\xA4\x91"},
    DecodeCase{"iso2022_korean_components",
               {"", "ISO 2022 IR 149"},
               "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
               "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99"},
    DecodeCase{"iso2022_cut_escape_does_not_fail", {"", "ISO 2022 IR 87"}, "ab\x1B$", "ab\x1B$"},
    DecodeCase{
        "iso2022_odd_multibyte_tail", {"", "ISO 2022 IR 87"}, "\x1B$B;", ";"},  // half a character kept
};

INSTANTIATE_TEST_SUITE_P(Charset, Decode, testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return info.param.name; });

// A thread reuses its converters: whatever was decoded before (a cut multibyte character, a shift
// left open, another set), the next text decodes as it does first.
TEST(Charset, DecodesAlikeAfterAnyOtherText) {
  for (const DecodeCase& before : DECODE_CASES) {
    for (const DecodeCase& c : DECODE_CASES) {
      decode_text(before.bytes, cs_of(before.terms));
      EXPECT_EQ(decode_text(c.bytes, cs_of(c.terms)), c.utf8) << c.name << " after " << before.name;
    }
  }
}

// Text decodes to itself when it is ASCII without ESC: every byte value at every place of texts
// shorter and longer than the eight bytes the check takes at a time.
TEST(Charset, DecodesToItself) {
  for (std::size_t n = 1; n <= 19; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string text(n, 'a');
        text[at] = static_cast<char>(c);
        EXPECT_EQ(decodes_to_itself(text), c < 0x80 && c != 0x1B) << n << " " << at << " " << c;
      }
    }
  }
  EXPECT_TRUE(decodes_to_itself(""));
}

TEST(Charset, Encode) {
  const std::string jerome = "J\xC3\xA9r\xC3\xB4me";
  EXPECT_EQ(encode_text(jerome, cs_of({"ISO_IR 100"})), "J\xE9r\xF4me");
  EXPECT_EQ(encode_text(jerome, cs_of({"ISO_IR 192"})), jerome);
  EXPECT_EQ(encode_text(jerome, DEFAULT_CHARSET), jerome);  // the default repertoire keeps UTF-8
  EXPECT_EQ(encode_text("Doe", cs_of({"ISO_IR 144"})), "Doe");
  // A character the set lacks does not fail.
  std::string han = encode_text("A\xE7\x8E\x8B", cs_of({"ISO_IR 100"}));
  EXPECT_FALSE(han.empty());
  EXPECT_EQ(han[0], 'A');
  // Decoding what was encoded gives the text back.
  for (const char* term : {"ISO_IR 100", "ISO_IR 192"}) {
    Charset cs = cs_of({term});
    EXPECT_EQ(decode_text(encode_text(jerome, cs), cs), jerome) << term;
  }
  // Cyrillic has no accented Latin letters: they are replaced, the rest stays.
  std::string cyr = encode_text(jerome, cs_of({"ISO_IR 144"}));
  EXPECT_EQ(cyr.substr(0, 1), "J");
  EXPECT_EQ(cyr.substr(cyr.size() - 2), "me");
}

// A text that fails to encode halfway can leave the converter shifted to another set; the next text
// must not start there.
TEST(Charset, EncodesAlikeAfterAFailedText) {
  const Charset jis = cs_of({"ISO 2022 IR 87"});
  const std::string text = "A\xE6\x97\xA5";  // "A" and a kanji
  const std::string first = encode_text(text, jis);
  EXPECT_NE(first, text);
  EXPECT_EQ(encode_text("\xE6\x97\xA5\xFF", jis), "\xE6\x97\xA5\xFF");  // not UTF-8: kept as given
  EXPECT_EQ(encode_text(text, jis), first);
}

TEST(Charset, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut
}

// The Part 10 reader decodes per (0008,0005); items inherit it unless they name their own.
TEST(Charset, Part10ReaderAppliesTheSetToItems) {
  Bytes item1;
  item1.expl(0x0010, 0x0010, "PN", "J\xE9r\xF4me");
  Bytes item2;
  item2.expl(0x0008, 0x0005, "CS", "ISO_IR 192").expl(0x0010, 0x0010, "PN", "J\xC3\xA9r ");
  Bytes body;
  body.expl(0x0008, 0x0005, "CS", "ISO_IR 100")
      .expl_header(0x0008, 0x1140, "SQ", UNDEFINED_LENGTH)
      .item(UNDEFINED_LENGTH)
      .raw(item1.b)
      .item_end()
      .item(UNDEFINED_LENGTH)
      .raw(item2.b)
      .item_end()
      .seq_end()
      .expl(0x0010, 0x0010, "PN", "Buc^J\xE9r\xF4me ")
      .expl(0x0010, 0x0020, "LO", "\xC4neas");
  const auto file = test::part10(EXPLICIT_VR_LE_UID, body.b);  // the data set views it
  auto fo = read_part10(file);
  ASSERT_TRUE(fo.ok()) << fo.error();
  const DataSet& ds = fo->dataset;
  using S = std::vector<std::string>;
  EXPECT_EQ(to_strings(*ds.get(Tag(0x0010, 0x0010)), ds), (S{"Buc^J\xC3\xA9r\xC3\xB4me"}));
  EXPECT_EQ(to_strings(*ds.get(Tag(0x0010, 0x0020)), ds), (S{"\xC3\x84neas"}));
  const auto& items = ds.get(Tag(0x0008, 0x1140))->sequence()->items;
  EXPECT_EQ(to_strings(*items[0].data->get(Tag(0x0010, 0x0010)), *items[0].data),
            (S{"J\xC3\xA9r\xC3\xB4me"}));
  EXPECT_EQ(to_strings(*items[1].data->get(Tag(0x0010, 0x0010)), *items[1].data), (S{"J\xC3\xA9r"}));
  // The raw bytes are untouched: writing back gives the input.
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, body.b);
}

}  // namespace
}  // namespace morva::codec
