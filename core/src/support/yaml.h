// YAML reading: libyaml's event stream turned into a small node tree with line and column marks.
//
//   auto doc = parse_yaml("dicom:\n  salt: abc\n");
//   if (!doc) return format(doc.error());          // "1:7: mapping values are not allowed ..."
//   const YamlNode* salt = doc->find("dicom")->find("salt");   // String "abc" at 2:9
//
// Plain scalars are resolved with the YAML 1.2 core schema: null (~, null, empty), booleans (true,
// false in three spellings; "yes" stays a string), integers (decimal, 0o octal, 0x hex; outside the
// signed and unsigned 64-bit ranges they become floats), floats (.inf, .nan included); quoted
// scalars are strings. Tags are looked through: !!str forces a string, !!int/!!float/!!bool/!!null
// require the matching plain value, any other tag is ignored. Mapping keys keep their document
// order; a key given twice is an error at its second occurrence. Anchors and aliases are expanded
// into copies, with budgets instead of exponential growth: at most YamlOptions::max_alias_nodes
// nodes come from aliases and no node lies deeper than YamlOptions::max_depth collections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morva::support {

// A position in the YAML text; line and column counted from 1 (columns in characters).
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// A failure of the YAML reader or of a typed read of its nodes: the reader's own text and, when
// known, where it happened.
struct YamlError {
  std::string message;
  std::optional<Mark> mark;
};

class YamlNode {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Sequence, Mapping };

  YamlNode() = default;
  static YamlNode null(Mark m = {}, std::string text = {});
  static YamlNode boolean(bool b, std::string text, Mark m = {});
  // An integer of magnitude `magnitude`, negative when `negative` (-0 is 0).
  static YamlNode integer(bool negative, std::uint64_t magnitude, std::string text, Mark m = {});
  static YamlNode floating(double f, std::string text, Mark m = {});
  static YamlNode string(std::string s, Mark m = {});
  static YamlNode sequence(Mark m = {});
  static YamlNode mapping(Mark m = {});

  Kind kind() const { return kind_; }
  Mark mark() const { return mark_; }
  void set_mark(Mark m) { mark_ = m; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_scalar() const { return kind_ != Kind::Sequence && kind_ != Kind::Mapping; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }

  // Scalars: the string's value, or the source text of any other scalar ("0x1F", "~", "True").
  const std::string& text() const { return text_; }
  // Precondition: kind() == Bool.
  bool as_bool() const { return bool_; }
  // The integer when kind() == Int and it fits; nullopt otherwise.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  bool int_negative() const { return kind_ == Kind::Int && negative_ && magnitude_ != 0; }
  // Int or Float as a double; 0 for other kinds.
  double as_f64() const;

  // Sequences.
  const std::vector<YamlNode>& items() const { return children_; }
  void push_item(YamlNode n) { children_.push_back(std::move(n)); }

  // Mappings: entries in document order.
  std::size_t map_size() const { return children_.size() / 2; }
  const YamlNode& key(std::size_t i) const { return children_[2 * i]; }
  const YamlNode& value(std::size_t i) const { return children_[2 * i + 1]; }
  void push_entry(YamlNode k, YamlNode v);
  // The value of the first entry whose key is the string `key`; nullptr if none (or not a mapping).
  const YamlNode* find(std::string_view key) const;

  // Short description for messages: `string "abc"`, `integer 5`, `float 1.5`, `boolean true`,
  // `null`, `a sequence`, `a mapping`.
  std::string describe() const;
  // A text that two nodes share iff they are equal as YAML values (kind and value; marks ignored).
  std::string canonical() const;

  // Equal YAML values (marks and source spellings ignored).
  friend bool operator==(const YamlNode& a, const YamlNode& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
  double float_ = 0;
  Mark mark_;
  std::string text_;
  // Sequence items, or mapping keys and values interleaved (k0, v0, k1, v1, ...).
  std::vector<YamlNode> children_;

  void append_canonical(std::string& out) const;
};

// Budgets of the reader. Defaults: max_depth 128 nested collections, max_alias_nodes 100,000.
struct YamlOptions {
  std::size_t max_depth = 128;
  std::size_t max_alias_nodes = 100'000;
};

// Parses one YAML document (an empty text gives a null node). A stream with several documents is
// an error at the start of the second one.
Result<YamlNode, YamlError> parse_yaml(std::string_view text, const YamlOptions& options);
Result<YamlNode, YamlError> parse_yaml(std::string_view text);

}  // namespace morva::support
