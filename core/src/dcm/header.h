// Header extraction: elements → DicomValue, identifiers → keys, whole data sets → flat rows.
//
//   auto map = parse_header(bytes, {"(0010,0010)", "StudyDate"});   // + the 26 default keywords
//   auto rows = parse_header_full(bytes);                            // every element, document order
//
// Per-element problems never fail these operations: unconvertible values become Unsupported,
// unresolvable identifiers are skipped. Only the reader's failure is an error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codec/dataset.h"
#include "dcm/field_path.h"
#include "dcm/value.h"
#include "support/result.h"

namespace morva::dcm {

inline constexpr std::array<std::string_view, 26> DEFAULT_HEADER_KEYWORDS = {
    "AcquisitionDate",
    "AcquisitionDateTime",
    "AcquisitionTime",
    "Columns",
    "ImageOrientationPatient",
    "ImagePositionPatient",
    "InstanceNumber",
    "OperatorsName",
    "PatientAge",
    "PatientBirthDate",
    "PatientID",
    "PatientName",
    "PatientSex",
    "PatientWeight",
    "ProtocolName",
    "Rows",
    "SeriesDate",
    "SeriesDescription",
    "SeriesInstanceUID",
    "SeriesNumber",
    "SeriesTime",
    "StudyDate",
    "StudyDescription",
    "StudyInstanceUID",
    "StudyTime",
    "TimezoneOffsetFromUTC",
};
static_assert(std::is_sorted(DEFAULT_HEADER_KEYWORDS.begin(), DEFAULT_HEADER_KEYWORDS.end()),
              "DEFAULT_HEADER_KEYWORDS: callers find a keyword by binary search");

// The place of `keyword` in DEFAULT_HEADER_KEYWORDS, or -1 (one probe of a hash table, mostly).
int default_keyword_index(std::string_view keyword);

// The header value of one element of `owner` (its VR decides the conversion).
DicomValue element_value(const codec::Element& e, const codec::DataSet& owner);
// The element (group, element) of this data set (not of its items); "Missing element: {}" when absent.
Result<DicomValue> get_dcm_value(const codec::DataSet& ds, std::uint16_t group, std::uint16_t element);

// A resolved identifier: a plain tag or a private tag with its creator.
using TagAddress = std::variant<codec::Tag, PrivateTag>;
Result<std::pair<TagAddress, DicomValue>> resolve_tag_and_value(const codec::DataSet& ds,
                                                                std::string_view identifier);
// (key, value): the keyword for known plain tags, else the identifier as written.
Result<std::pair<std::string, DicomValue>> extract_dcm_values(const codec::DataSet& ds,
                                                              std::string_view identifier);

// Keys in first-insertion order; a later value for the same key replaces the earlier one.
using HeaderMap = std::vector<std::pair<std::string, DicomValue>>;

// A default key's value as found, before it is made a DicomValue. Most header values are one number
// or one text that needs no decoding: those are kept as they stand, the text a view of the element's
// bytes; any other value is converted (element_value) and kept apart.
struct HeaderSlot {
  enum class Kind : std::uint8_t { Absent, None, Int, Float, Text, Converted };
  Kind kind = Kind::Absent;
  std::int64_t int_value = 0;
  double float_value = 0;
  std::string_view text;
  std::size_t converted = 0;  // Kind::Converted: the value's place in ParsedHeader::converted
};

// What parse_header finds, before its keys and values are made (a caller that builds its own map,
// such as the Python binding, builds it from this): the identifiers' entries, then one slot per
// default key, with the data set whose bytes the slots' texts view.
struct ParsedHeader {
  HeaderMap identified;
  std::array<HeaderSlot, DEFAULT_HEADER_KEYWORDS.size()> defaults;  // DEFAULT_HEADER_KEYWORDS order
  std::vector<DicomValue> converted;
  codec::DataSet dataset;  // keeps the bytes the texts view (an inflated data set's among them)

  // A slot's value as element_value gives it (an absent slot's is none).
  DicomValue value(const HeaderSlot& slot) const;
  // parse_header's map: the identified keys, then each default key present; a default key that an
  // identifier already gave takes the default's value in its place.
  HeaderMap to_map() const;
};

// Reads `bytes` with the flexible reader and finds the identifiers' values and the defaults'.
Result<ParsedHeader> read_header(std::span<const std::uint8_t> bytes,
                                 std::span<const std::string> identifiers);
// read_header's map.
Result<HeaderMap> parse_header(std::span<const std::uint8_t> bytes, std::span<const std::string> identifiers);
// The same on an already read data set.
HeaderMap extract_header(const codec::DataSet& ds, std::span<const std::string> identifiers);

// A growable text buffer that is not cleared before it is written: the rows' texts (a pixel value's
// text alone can be megabytes) are written once, straight into it.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  TextBuffer& operator=(TextBuffer&& o) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  // Room for n more bytes at the end (throws std::bad_alloc); the pointer stays valid until the
  // next call that grows the buffer.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  // Keeps n bytes written at room().
  void commit(std::size_t n) { size_ += n; }
  // Drops what was written after the first n bytes.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  void append(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room(s.size()), s.data(), s.size());
    size_ += s.size();
  }
  // Appends a copy of [offset, offset + n) of this buffer.
  void append_own(std::size_t offset, std::size_t n) {
    char* p = room(n);
    std::memcpy(p, data_ + offset, n);
    size_ += n;
  }
  std::size_t size() const { return size_; }
  const char* data() const { return data_; }

 private:
  void grow(std::size_t n);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One text of a row: static text (dictionary keywords, private names, fixed words), which stays
// valid for the process and so may be cached by its address, or a slice of the rows' buffer.
struct RowText {
  const char* fixed = nullptr;  // nullptr: [offset, offset + size) of HeaderRows::text
  std::size_t offset = 0;
  std::size_t size = 0;

  bool operator==(const RowText&) const = default;
};

struct HeaderRow {
  std::uint32_t tag = 0;  // group << 16 | element; none for an item row
  std::uint32_t depth = 0;
  RowText path;
  RowText keyword;
  RowText value;
  bool is_sq = false;
  bool is_item = false;  // an item of the sequence row above: its tag text is empty
};

// The rows of a walk, in document order, with their texts in one buffer.
struct HeaderRows {
  std::vector<HeaderRow> rows;
  TextBuffer text;

  std::string_view view(const RowText& t) const {
    if (t.size == 0) return {};
    return {t.fixed != nullptr ? t.fixed : text.data() + t.offset, t.size};
  }
  // "(gggg,eeee)" for an element's row, "" for an item's.
  std::string tag_text(const HeaderRow& r) const;
};

Result<HeaderRows> parse_header_full(std::span<const std::uint8_t> bytes);
// Appends the rows of `ds` (elements in tag order, each sequence followed by its items' rows);
// `prefix` is the path of the item that holds `ds` with its "." (empty at the top).
void walk_dataset(const codec::DataSet& ds, RowText prefix, std::size_t depth, HeaderRows& out);

}  // namespace morva::dcm
