// DataSet: the in-memory element tree of one DICOM object.
//
// Elements are kept in ascending tag order; put() replaces an element with the same tag. Values
// read from a buffer are views of it (RawBytes) and are decoded only when asked (values.h); the
// buffer must outlive the data set unless the view holds its owner (deflated input does).
// A sequence value holds item data sets; encapsulated pixel data holds its fragments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codec/charset.h"
#include "codec/tag.h"
#include "codec/transfer_syntax.h"
#include "codec/vr.h"

namespace morva::codec {

inline constexpr std::uint32_t UNDEFINED_LENGTH = 0xFFFFFFFF;

// A view of value bytes, optionally holding the buffer it points into.
struct RawBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> owner;  // null: the caller's buffer

  std::span<const std::uint8_t> span() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
  static RawBytes own(std::vector<std::uint8_t> bytes);
};

class DataSet;

struct Item {
  std::shared_ptr<DataSet> data;  // never null
  bool undefined_length = false;  // written with an item delimitation item
};

struct Sequence {
  std::vector<Item> items;
  bool undefined_length = false;  // written with a sequence delimitation item
  // A UN element of undefined length holds implicit VR little endian items; they are written back so.
  bool implicit_items = false;
};

// Encapsulated pixel data: the basic offset table followed by the fragments, as item values.
struct Fragments {
  std::vector<RawBytes> items;
};

// Typed values made by the program (not read); the writer encodes them for the element's VR.
struct Strings {
  std::vector<std::string> values;  // UTF-8; encoded with the data set's character set
};
struct Ints {
  std::vector<std::int64_t> values;
};
struct Floats {
  std::vector<double> values;
};

using Value = std::variant<RawBytes, Sequence, Fragments, Strings, Ints, Floats>;

struct Element {
  Tag tag;
  VR vr = VR::UN;
  std::uint32_t length = 0;  // the length as read (UNDEFINED_LENGTH possible); recomputed on write
  Value value;

  bool is_sequence() const { return std::holds_alternative<Sequence>(value); }
  const Sequence* sequence() const { return std::get_if<Sequence>(&value); }
  Sequence* sequence() { return std::get_if<Sequence>(&value); }
  const RawBytes* raw() const { return std::get_if<RawBytes>(&value); }
  // A value that is neither a sequence nor fragments.
  bool is_primitive() const {
    return !std::holds_alternative<Sequence>(value) && !std::holds_alternative<Fragments>(value);
  }
};

class DataSet {
 public:
  DataSet() = default;
  DataSet(ByteOrder order, Charset cs) : order_(order), charset_(cs) {}

  // Ascending tag order.
  const std::vector<Element>& elements() const { return elems_; }
  std::vector<Element>& elements() { return elems_; }
  std::size_t size() const { return elems_.size(); }
  bool empty() const { return elems_.empty(); }

  const Element* get(Tag t) const;
  Element* get(Tag t);
  // Inserts in tag order, replacing an element with the same tag.
  void put(Element e);
  // Appends when `e` sorts after every element (the common case while reading), else put().
  void put_back(Element e);
  // Appends without keeping the order (readers: input may be out of order); restore_order() must
  // follow before the data set is used. Keeps reading linear on hostile, descending input.
  void append_unordered(Element e);
  // The same for a value read as a view, built in place (readers: one per element read).
  void append_unordered(Tag t, VR vr, std::uint32_t length, const RawBytes& value) {
    if (!elems_.empty() && !(elems_.back().tag < t)) unordered_ = true;
    Element& e = elems_.emplace_back();
    e.tag = t;
    e.vr = vr;
    e.length = length;
    std::get<RawBytes>(e.value) = value;  // a new Element holds an empty RawBytes
  }
  // Sorts by tag (stable); of elements with the same tag the last appended stays, as put() would.
  void restore_order();
  // Removes the element; returns whether it was present.
  bool remove(Tag t);

  // The block byte bb of the private creator `creator` in `group`: the first (group,00bb),
  // bb in 0x10..0xFF, whose text value with trailing spaces and NULs removed equals `creator`.
  std::optional<std::uint8_t> find_private_creator(std::uint16_t group, std::string_view creator) const;
  // The element (group, bb<<8 | element_byte) of the creator's block, or nullptr.
  const Element* get_private(std::uint16_t group, std::string_view creator, std::uint8_t element_byte) const;
  // Reserves the creator's block (the first free one when absent) and returns its byte, or nullopt
  // when all blocks 0x10..0xFF are taken by other creators or `group` is even.
  std::optional<std::uint8_t> reserve_private_block(std::uint16_t group, std::string_view creator);

  ByteOrder byte_order() const { return order_; }
  void set_byte_order(ByteOrder o) { order_ = o; }
  Charset charset() const { return charset_; }
  void set_charset(Charset c) { charset_ = c; }

 private:
  std::vector<Element> elems_;
  bool unordered_ = false;
  ByteOrder order_ = ByteOrder::Little;
  Charset charset_ = DEFAULT_CHARSET;
};

}  // namespace morva::codec
