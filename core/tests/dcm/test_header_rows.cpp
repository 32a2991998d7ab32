/*
 * Tests that walk_dataset turns each element of a codec DataSet into a header row whose value text
 * equals element_value(...).display(). Cases cover number texts, random decimals, texts under two
 * charsets, and binary values in both byte orders. Elements are built from raw bytes, so the walk
 * sees each value exactly as given. default_keyword_index is checked against its keyword list.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "dcm/header.h"

namespace morva::dcm {
namespace {

using codec::DataSet;
using codec::Element;
using codec::RawBytes;
using codec::Tag;
using codec::VR;
using namespace std::string_view_literals;

// Copies the text into owned bytes and sets the length to its size, so a value can hold any bytes,
// embedded nulls included.
Element raw_element(Tag t, VR vr, std::string_view text) {
  Element e;
  e.tag = t;
  e.vr = vr;
  e.length = static_cast<std::uint32_t>(text.size());
  e.value = RawBytes::own(std::vector<std::uint8_t>(text.begin(), text.end()));
  return e;
}

// The walk writes values straight into its buffer, by shortcuts for plain texts and numbers; each
// row must read as the element's value shown the general way.
void expect_rows_show_values(const DataSet& ds) {
  HeaderRows rows;
  walk_dataset(ds, {}, 0, rows);
  // One row per element is required, so that rows[i] pairs with elements()[i] in the loop below.
  ASSERT_EQ(rows.rows.size(), ds.size());
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const Element& e = ds.elements()[i];
    const std::string_view raw = e.raw()->text();
    EXPECT_EQ(rows.view(rows.rows[i].value), element_value(e, ds).display())
        << codec::vr_name(e.vr) << " '" << raw << "'";
  }
}

// Each default keyword must map to its own position in the list.
TEST(Header, DefaultKeywordIndex) {
  for (std::size_t i = 0; i < DEFAULT_HEADER_KEYWORDS.size(); ++i)
    EXPECT_EQ(default_keyword_index(DEFAULT_HEADER_KEYWORDS[i]), static_cast<int>(i))
        << DEFAULT_HEADER_KEYWORDS[i];
  // Near misses: prefixes, extensions, another case, other keywords, tags.
  for (std::string_view other :
       {""sv, "Row"sv, "Rowss"sv, "rows"sv, "AcquisitionDat"sv, "AcquisitionDateTimes"sv, "PatientNam"sv,
        "StudyID"sv, "SeriesInstanceUI"sv, "(0010,0010)"sv, "PixelData"sv})
    EXPECT_EQ(default_keyword_index(other), -1) << other;
}

TEST(HeaderRows, NumberTextsShowAsTheirValues) {
  const char* texts[] = {
      "0",
      "-0",
      "0.0",
      "-0.0",
      "00.050",
      "1",
      "1.",
      ".5",
      "-.5",
      "100",
      "120.0",
      "1.50",
      "007",
      " 12 ",
      "+1",
      "1e3",
      "1E-3",
      "-",
      ".",
      "",
      "  ",
      "1\\2",
      "1\\\\2",
      "3.5\\-2",
      "0.976562",
      "-1024",
      "1.2.3",
      "--1",
      "nan",
      "inf",
      "0x10",
      "1 2",
      "\t5",
      "123456789012345",
      "1234567890123456",
      "0.000000000000001",
      "123456789012345678",
      "1234567890123456789",
      "99999999999999999999",
      "0.30000000000000004",
      "100000000000000000000",
      "0.00000000000000000000000000001",
  };
  // Every text is tried as DS and as IS. Increasing element numbers give each text its own tag.
  for (VR vr : {VR::DS, VR::IS}) {
    DataSet ds;
    std::uint16_t element = 0x0010;
    for (const char* t : texts) ds.put(raw_element(Tag(0x0019, element++), vr, t));
    expect_rows_show_values(ds);
  }
}

TEST(HeaderRows, RandomDecimalsShowAsTheirValues) {
  // The fixed seed repeats the same 3000 texts on every run. Repeated "0" and "." make leading
  // zeros and dots common, and one text in four is doubled around a backslash to form two values.
  std::mt19937 rng(12345);
  const std::string alphabet = "0000123456789..-";
  for (VR vr : {VR::DS, VR::IS}) {
    DataSet ds;
    for (std::uint16_t element = 0x1000; element < 0x1000 + 3000; ++element) {
      std::string t;
      const std::size_t len = 1 + rng() % 20;
      for (std::size_t i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
      if (rng() % 4 == 0) t += "\\" + t;
      ds.put(raw_element(Tag(0x0019, element), vr, t));
    }
    expect_rows_show_values(ds);
  }
}

TEST(HeaderRows, TextsShowAsTheirValues) {
  struct Case {
    VR vr;
    std::string_view text;
  };
  const Case cases[] = {
      {VR::LO, "plain"sv},      {VR::LO, " lead and trail  "sv},
      {VR::LO, "a\\b\\\\c "sv}, {VR::LO, "\\"sv},
      {VR::SH, "x\0\0"sv},      {VR::LT, " keeps \\ lead"sv},
      {VR::UT, "a\\b"sv},       {VR::CS, "ORIGINAL\\PRIMARY"sv},
      {VR::PN, "Doe^J\xe9"sv},  {VR::LO, "esc\x1b$B"sv},
      {VR::UI, "1.2.3\0"sv},    {VR::AE, "  "sv},
  };
  // The same cases are run under the default charset and under ISO_IR 100, so the non-ASCII bytes
  // and the escape sequence are compared through both decodings.
  for (codec::Charset cs :
       {codec::DEFAULT_CHARSET, codec::charset_from_terms(std::vector<std::string>{"ISO_IR 100"})}) {
    DataSet ds;
    ds.set_charset(cs);
    std::uint16_t element = 0x0010;
    for (const Case& c : cases) ds.put(raw_element(Tag(0x0019, element++), c.vr, c.text));
    expect_rows_show_values(ds);
  }
}

TEST(HeaderRows, BinaryValuesShowAsTheirNumbers) {
  // Long values are written by a table, at an aligned place of the buffer, numbers one by one;
  // lengths that are no whole number of values are shown the general way, without the alignment's
  // padding.
  std::string bytes;
  // Byte i is i * 37 + 5 cut to a char, and each case takes a prefix of its size.
  for (int i = 0; i < 131; ++i) bytes.push_back(static_cast<char>(i * 37 + 5));
  struct Case {
    VR vr;
    std::size_t size;
  };
  // Sizes mix whole counts of a VR's value, such as OW 64, FL 16 or FD 24, with leftovers such as
  // OW 65, US 3, UL 5, FL 6 or FD 100.
  const Case cases[] = {{VR::OB, 1},  {VR::OB, 3},   {VR::OB, 131}, {VR::OW, 2},   {VR::OW, 64},
                        {VR::OW, 65}, {VR::OW, 130}, {VR::OL, 66},  {VR::OL, 128}, {VR::UN, 70},
                        {VR::UN, 7},  {VR::US, 2},   {VR::US, 6},   {VR::US, 3},   {VR::SS, 4},
                        {VR::UL, 4},  {VR::UL, 5},   {VR::SL, 12},  {VR::FL, 4},   {VR::FL, 16},
                        {VR::FL, 6},  {VR::FD, 8},   {VR::FD, 24},  {VR::FD, 100}, {VR::SS, 128}};
  for (codec::ByteOrder order : {codec::ByteOrder::Little, codec::ByteOrder::Big}) {
    DataSet ds(order, codec::DEFAULT_CHARSET);
    std::uint16_t element = 0x1000;
    for (const Case& c : cases)
      ds.put(raw_element(Tag(0x0019, element++), c.vr, std::string_view(bytes).substr(0, c.size)));
    // A text element after the binary ones checks that the row following the aligned values still
    // shows its own value.
    ds.put(raw_element(Tag(0x0019, element++), VR::LO, "after"));
    expect_rows_show_values(ds);
  }
}

}  // namespace
}  // namespace morva::dcm
