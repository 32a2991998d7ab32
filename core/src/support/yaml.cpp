/*
 * Turns a libyaml event stream into a YamlNode tree. TreeBuilder::run pulls events one at a time:
 * a collection start pushes a Frame, while scalars, aliases and collection ends each yield a Built
 * node that add() attaches to the top frame or makes the root. Plain scalars are typed by
 * resolve_plain under the YAML 1.2 core schema, and tagged ones are checked against it in
 * scalar(). Anchored nodes are kept as shared Built copies, and aliases copy them while a depth
 * budget and an alias-node budget are charged. Duplicate keys are found by comparing canonical()
 * texts, which follow the same value rules as operator==.
 */
#include "support/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "support/number_text.h"

namespace morva::support {

// ---------------------------------------------------------------------------------------------
// Nodes

YamlNode YamlNode::null(Mark m, std::string text) {
  YamlNode n;
  n.kind_ = Kind::Null;
  n.text_ = std::move(text);
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::boolean(bool b, std::string text, Mark m) {
  YamlNode n;
  n.kind_ = Kind::Bool;
  n.bool_ = b;
  n.text_ = std::move(text);
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::integer(bool negative, std::uint64_t magnitude, std::string text, Mark m) {
  YamlNode n;
  n.kind_ = Kind::Int;
  // Folds -0 into 0, so "-0" and "0" compare and canonicalise as equal.
  n.negative_ = negative && magnitude != 0;
  n.magnitude_ = magnitude;
  n.text_ = std::move(text);
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::floating(double f, std::string text, Mark m) {
  YamlNode n;
  n.kind_ = Kind::Float;
  n.float_ = f;
  n.text_ = std::move(text);
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::string(std::string s, Mark m) {
  YamlNode n;
  n.kind_ = Kind::String;
  n.text_ = std::move(s);
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::sequence(Mark m) {
  YamlNode n;
  n.kind_ = Kind::Sequence;
  n.mark_ = m;
  return n;
}

YamlNode YamlNode::mapping(Mark m) {
  YamlNode n;
  n.kind_ = Kind::Mapping;
  n.mark_ = m;
  return n;
}

std::optional<std::int64_t> YamlNode::as_i64() const {
  if (kind_ != Kind::Int) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative_) {
    if (magnitude_ > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude_);
  }
  if (magnitude_ > max + 1) return std::nullopt;
  // 2^63 has no positive int64, so INT64_MIN is returned directly instead of negating the
  // magnitude.
  if (magnitude_ == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude_);
}

std::optional<std::uint64_t> YamlNode::as_u64() const {
  if (kind_ != Kind::Int || negative_) return std::nullopt;
  return magnitude_;
}

double YamlNode::as_f64() const {
  if (kind_ == Kind::Float) return float_;
  if (kind_ == Kind::Int) {
    // Large magnitudes round in the conversion, e.g. 2^64-1 becomes 2^64.
    double d = static_cast<double>(magnitude_);
    return negative_ ? -d : d;
  }
  return 0;
}

void YamlNode::push_entry(YamlNode k, YamlNode v) {
  children_.push_back(std::move(k));
  children_.push_back(std::move(v));
}

// Linear scan; keys that are not strings, such as an integer 5, never match even when their text
// equals key.
const YamlNode* YamlNode::find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (std::size_t i = 0; i < map_size(); ++i) {
    const YamlNode& k = this->key(i);
    if (k.kind_ == Kind::String && k.text_ == key) return &value(i);
  }
  return nullptr;
}

std::string YamlNode::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return bool_ ? "boolean true" : "boolean false";
    case Kind::Int:
      return (negative_ ? "integer -" : "integer ") + std::to_string(magnitude_);
    case Kind::Float: {
      std::string s = "float " + format_float(float_);
      // Keep the float visible as one: 1.0 reads "float 1.0", not "float 1".
      if (std::isfinite(float_) && s.find('.') == std::string::npos) s += ".0";
      return s;
    }
    case Kind::String: {
      std::string s = "string \"";
      s += text_;
      s += '"';
      return s;
    }
    case Kind::Sequence:
      return "a sequence";
    case Kind::Mapping:
      return "a mapping";
  }
  return "";
}

// Each kind starts with its own letter, so different kinds never collide. Strings carry a length
// prefix, so text that contains delimiter characters cannot merge with what follows; e.g. "ab" is
// s2:ab. Numbers end with ';' for the same reason.
void YamlNode::append_canonical(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += 'n';
      return;
    case Kind::Bool:
      out += bool_ ? "b1" : "b0";
      return;
    case Kind::Int:
      out += negative_ ? "i-" : "i+";
      out += std::to_string(magnitude_);
      out += ';';
      return;
    case Kind::Float: {
      out += 'f';
      std::uint64_t bits = 0;
      double f = float_ == 0 ? 0.0 : float_;  // -0.0 and 0.0 are the same key
      // Every NaN gets one bit pattern, so all NaNs make the same key, which matches operator==
      // below.
      if (std::isnan(f)) f = std::numeric_limits<double>::quiet_NaN();
      std::memcpy(&bits, &f, sizeof bits);
      out += std::to_string(bits);
      out += ';';
      return;
    }
    case Kind::String:
      out += 's';
      out += std::to_string(text_.size());
      out += ':';
      out += text_;
      return;
    case Kind::Sequence:
    case Kind::Mapping:
      // Mapping children are keys and values interleaved, so the same entries in another order
      // give a different text.
      out += kind_ == Kind::Sequence ? '[' : '{';
      for (const auto& c : children_) c.append_canonical(out);
      out += kind_ == Kind::Sequence ? ']' : '}';
      return;
  }
}

std::string YamlNode::canonical() const {
  std::string s;
  append_canonical(s);
  return s;
}

// Kind is compared first, so integer 1 and float 1.0 differ. Floats treat any two NaNs as equal
// and, through ==, 0.0 as equal to -0.0, which matches append_canonical.
bool operator==(const YamlNode& a, const YamlNode& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case YamlNode::Kind::Null:
      return true;
    case YamlNode::Kind::Bool:
      return a.bool_ == b.bool_;
    case YamlNode::Kind::Int:
      return a.negative_ == b.negative_ && a.magnitude_ == b.magnitude_;
    case YamlNode::Kind::Float:
      return a.float_ == b.float_ || (std::isnan(a.float_) && std::isnan(b.float_));
    case YamlNode::Kind::String:
      return a.text_ == b.text_;
    case YamlNode::Kind::Sequence:
    case YamlNode::Kind::Mapping:
      return a.children_ == b.children_;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Core schema resolution of plain scalars

namespace {

// The expanded forms of the !!str, !!int, !!float, !!bool and !!null shorthands, compared with the
// tag of each scalar event.
constexpr const char* TAG_STR = "tag:yaml.org,2002:str";
constexpr const char* TAG_INT = "tag:yaml.org,2002:int";
constexpr const char* TAG_FLOAT = "tag:yaml.org,2002:float";
constexpr const char* TAG_BOOL = "tag:yaml.org,2002:bool";
constexpr const char* TAG_NULL = "tag:yaml.org,2002:null";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accumulates digits of `base` into a 64-bit magnitude; false on overflow or a bad digit.
bool parse_magnitude(std::string_view digits, unsigned base, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    // Checks before multiplying: v * base + d overflows exactly when v exceeds (max - d) / base;
    // e.g. in base 10, v = 1844674407370955161 passes with d = 5 (giving 2^64-1) and fails with d
    // = 6.
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) return false;
    v = v * base + static_cast<unsigned>(d);
  }
  out = v;
  return true;
}

// A digit check with no value; resolve_plain uses it so that an all-digit text too long for 64
// bits is still known to be a number.
bool all_of(std::string_view s, unsigned base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
  }
  return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit must come before or after the dot: "." and "+e3" fail, while "5." and ".5"
  // pass.
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The core-schema reading of a plain scalar.
YamlNode resolve_plain(std::string text, Mark m) {
  std::string_view s = text;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return YamlNode::null(m, std::move(text));
  }
  if (s == "true" || s == "True" || s == "TRUE") return YamlNode::boolean(true, std::move(text), m);
  if (s == "false" || s == "False" || s == "FALSE") return YamlNode::boolean(false, std::move(text), m);

  // Integers: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
  {
    std::string_view body = s;
    bool negative = false;
    bool signed_form = !body.empty() && (body[0] == '-' || body[0] == '+');
    if (signed_form) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    std::uint64_t mag = 0;
    if (all_of(body, 10)) {
      // A negative decimal may reach 2^63, the magnitude of INT64_MIN; a positive one may use the
      // whole unsigned range, up to 2^64-1.
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;  // of INT64_MIN
      if (parse_magnitude(body, 10, mag) && (!negative || mag <= min_magnitude))
        return YamlNode::integer(negative, mag, std::move(text), m);
      // Too large for 64 bits: read as a float, as the number it denotes.
      double d = parse_double_trimmed(s).value_or(0);
      return YamlNode::floating(d, std::move(text), m);
    }
    // Octal and hex take no sign, and s.size() > 2 requires at least one character after the
    // prefix, so a bare "0x" falls through to the float and string checks.
    if (!signed_form && s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
      unsigned base = s[1] == 'o' ? 8 : 16;
      std::string_view digits = s.substr(2);
      if (all_of(digits, base)) {
        if (parse_magnitude(digits, base, mag)) return YamlNode::integer(false, mag, std::move(text), m);
        double d = 0;
        // An overflowing octal or hex value is summed in double, which loses low bits but keeps
        // the size; e.g. 0x followed by a 1 and sixteen zeros gives 2^64.
        for (char c : digits) d = d * base + hex_value(c);
        return YamlNode::floating(d, std::move(text), m);
      }
    }
  }

  // Floats.
  if (is_core_float(s)) {
    // Reached only by texts that are not plain signed digits, e.g. "1.5", "-2e3" or ".5".
    double d = parse_double_trimmed(s).value_or(0);
    return YamlNode::floating(d, std::move(text), m);
  }
  {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    // A sign is accepted only on infinities; the .nan test below compares the whole text, so
    // "-.nan" stays a string.
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
      double inf = std::numeric_limits<double>::infinity();
      return YamlNode::floating(negative ? -inf : inf, std::move(text), m);
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
      return YamlNode::floating(std::numeric_limits<double>::quiet_NaN(), std::move(text), m);
  }
  // Everything else, such as "yes", "0b1" or "1_000", stays a string with its text unchanged.
  return YamlNode::string(std::move(text), m);
}

Mark mark_of(const yaml_mark_t& m) {
  // libyaml counts lines and columns from 0; Mark counts from 1.
  return Mark{m.line + 1, m.column + 1};
}

// Line and column of byte `offset` (columns in UTF-8 characters), for reader errors that only
// report an offset.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark m;
  offset = std::min(offset, text.size());
  // Counts newlines for the line and bytes that are not continuation bytes for the column, so a
  // multi-byte character moves the column once; an offset past the end was clamped above.
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++m.line;
      m.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++m.column;
    }
  }
  return m;
}

YamlError libyaml_error(const yaml_parser_t& p, std::string_view text) {
  YamlError e;
  // A memory error gets a fixed message and no mark.
  if (p.error == YAML_MEMORY_ERROR) {
    e.message = "out of memory while reading YAML";
    return e;
  }
  e.message = p.problem != nullptr ? p.problem : "invalid YAML";
  // Reader errors are placed by a byte offset rather than a line mark, so the position is
  // recomputed from the text; a problem_value of -1 adds no byte to the message.
  if (p.error == YAML_READER_ERROR) {
    if (p.problem_value != -1) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " (byte 0x%02X)", static_cast<unsigned>(p.problem_value) & 0xFFu);
      e.message += buf;
    }
    e.mark = mark_at_offset(text, p.problem_offset);
    return e;
  }
  e.mark = mark_of(p.problem_mark);
  // When libyaml names an enclosing construct, it is appended as ", <context> at line L column C",
  // after the problem text.
  if (p.context != nullptr) {
    Mark c = mark_of(p.context_mark);
    e.message += ", ";
    e.message += p.context;
    e.message += " at line " + std::to_string(c.line) + " column " + std::to_string(c.column);
  }
  return e;
}

// Owns the libyaml parser: it is deleted only if initialisation succeeded, and copying is
// forbidden so that the delete runs once.
struct ParserHandle {
  yaml_parser_t parser;
  bool ready;
  ParserHandle() { ready = yaml_parser_initialize(&parser) != 0; }
  ~ParserHandle() {
    if (ready) yaml_parser_delete(&parser);
  }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
};

// Frees the current event before the next parse and on every return; filled is set only after a
// successful parse, so an event that was never filled is never freed.
struct EventHandle {
  yaml_event_t event;
  bool filled = false;
  ~EventHandle() { reset(); }
  void reset() {
    if (filled) yaml_event_delete(&event);
    filled = false;
  }
};

// A node that has been completed, with what the budgets need to know about it.
struct Built {
  YamlNode node;
  std::size_t count = 1;   // nodes in the subtree
  std::size_t height = 0;  // nested collections in the subtree (0 for a scalar)
};

// A collection still being filled.
struct Frame {
  // count starts at 1 for the collection itself and height at 1 for its own level; pending_key
  // holds a mapping key until its value arrives.
  YamlNode node;
  std::string anchor;
  std::size_t count = 1;
  std::size_t height = 1;
  std::optional<YamlNode> pending_key;
  std::unordered_set<std::string> keys;  // canonical texts of the keys seen so far
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const YamlOptions& o) : text_(text), opts_(o) {}

  // Returns at stream end, or at the first libyaml error or the first anchor, budget, tag or
  // duplicate-key failure; a partial tree is never returned.
  Result<YamlNode, YamlError> run() {
    ParserHandle h;
    if (!h.ready) return Unexpected{YamlError{"out of memory while reading YAML", std::nullopt}};
    yaml_parser_set_input_string(&h.parser, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    bool in_document = false;
    int documents = 0;
    EventHandle ev;
    for (;;) {
      ev.reset();
      // The previous event is freed first, so each parse fills an empty event.
      if (!yaml_parser_parse(&h.parser, &ev.event)) return Unexpected{libyaml_error(h.parser, text_)};
      ev.filled = true;
      const yaml_event_t& e = ev.event;
      Mark m = mark_of(e.start_mark);
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          // A stream with no content, as from an empty text, gives a null root marked at the
          // stream end.
          if (!root_) return YamlNode::null(m);
          return std::move(*root_);
        case YAML_DOCUMENT_START_EVENT:
          // The second document start fails at once, before any of its content is read.
          if (++documents > 1)
            return fail("more than one YAML document in the text; a profile is a single document", m);
          in_document = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          in_document = false;
          break;
        case YAML_SCALAR_EVENT: {
          MORVA_ASSIGN_OR_RETURN(YamlNode n, scalar(e, m));
          std::string anchor =
              e.data.scalar.anchor ? reinterpret_cast<const char*>(e.data.scalar.anchor) : "";
          Built b{std::move(n), 1, 0};
          // The anchor is recorded before add(), so any later alias can copy the scalar; reusing
          // an anchor name replaces the earlier entry.
          if (!anchor.empty()) anchors_[anchor] = std::make_shared<const Built>(b);
          if (auto r = add(std::move(b)); !r) return Unexpected{std::move(r).error()};
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // stack_.size() is the number of open collections, so opening one more at max_depth (128
          // by default) would go past the budget.
          if (stack_.size() >= opts_.max_depth)
            return fail("nesting deeper than " + std::to_string(opts_.max_depth) + " levels", m);
          bool seq = e.type == YAML_SEQUENCE_START_EVENT;
          const yaml_char_t* a = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
          Frame f;
          f.node = seq ? YamlNode::sequence(m) : YamlNode::mapping(m);
          if (a) f.anchor = reinterpret_cast<const char*>(a);
          stack_.push_back(std::move(f));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // Pops the finished frame and passes it up as one Built that carries the count and
          // height gathered from its children.
          Frame f = std::move(stack_.back());
          stack_.pop_back();
          Built b{std::move(f.node), f.count, f.height};
          // A collection's anchor is stored only when the collection ends, so an alias inside it
          // can resolve only to an earlier anchor of that name.
          if (!f.anchor.empty()) anchors_[f.anchor] = std::make_shared<const Built>(b);
          if (auto r = add(std::move(b)); !r) return Unexpected{std::move(r).error()};
          break;
        }
        case YAML_ALIAS_EVENT: {
          std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
          auto it = anchors_.find(name);
          if (it == anchors_.end()) return fail("unknown anchor '" + name + "'", m);
          const Built& src = *it->second;
          // Each alias is charged the anchored subtree's full node count, so aliases of
          // collections that hold aliases grow the total fast; e.g. a 10-node anchor used 10,001
          // times reaches 100,010, past the default 100,000.
          alias_nodes_ += src.count;
          if (alias_nodes_ > opts_.max_alias_nodes)
            return fail("aliases expand to more than " + std::to_string(opts_.max_alias_nodes) + " nodes", m);
          // The copy stacks its own height below the open collections; e.g. an alias of a node of
          // height 3 met with 126 collections open gives 129, past 128.
          if (stack_.size() + src.height > opts_.max_depth)
            return fail("nesting deeper than " + std::to_string(opts_.max_depth) + " levels", m);
          Built b = src;  // the copy the budget above has paid for
          // Only the copy's top node is re-marked at the alias, so messages about it point to
          // where it was used; nodes inside keep the marks of the anchored original.
          b.node.set_mark(m);
          if (auto r = add(std::move(b)); !r) return Unexpected{std::move(r).error()};
          break;
        }
      }
      (void)in_document;
    }
  }

 private:
  std::string_view text_;
  YamlOptions opts_;
  std::vector<Frame> stack_;
  std::optional<YamlNode> root_;
  // Shared so that redefining an anchor never invalidates a copy in progress.
  std::unordered_map<std::string, std::shared_ptr<const Built>> anchors_;
  std::size_t alias_nodes_ = 0;

  static Unexpected<YamlError> fail(std::string msg, Mark m) {
    return Unexpected{YamlError{std::move(msg), m}};
  }

  // !!str and the non-specific "!" force a string in any style. !!int, !!float, !!bool and !!null
  // re-read the value under the core-schema rules even when it is quoted, and fail if the kind
  // differs; e.g. !!int "12" is integer 12, while !!bool yes is an error.
  static Result<YamlNode, YamlError> scalar(const yaml_event_t& e, Mark m) {
    std::string value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    const char* tag = e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : nullptr;
    bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag != nullptr && (std::strcmp(tag, TAG_STR) == 0 || std::strcmp(tag, "!") == 0))
      return YamlNode::string(std::move(value), m);
    if (tag != nullptr) {
      YamlNode::Kind want = YamlNode::Kind::Null;
      const char* name = nullptr;
      if (std::strcmp(tag, TAG_INT) == 0) {
        want = YamlNode::Kind::Int, name = "!!int";
      } else if (std::strcmp(tag, TAG_FLOAT) == 0) {
        want = YamlNode::Kind::Float, name = "!!float";
      } else if (std::strcmp(tag, TAG_BOOL) == 0) {
        want = YamlNode::Kind::Bool, name = "!!bool";
      } else if (std::strcmp(tag, TAG_NULL) == 0) {
        want = YamlNode::Kind::Null, name = "!!null";
      }
      if (name != nullptr) {
        // Resolves a copy, because value is still needed for the error message.
        YamlNode n = resolve_plain(value, m);
        // An integer is also a valid !!float.
        if (want == YamlNode::Kind::Float && n.kind() == YamlNode::Kind::Int)
          return YamlNode::floating(n.as_f64(), n.text(), m);
        if (n.kind() != want)
          return Unexpected{YamlError{"invalid " + std::string(name) + " value \"" + value + "\"", m}};
        return n;
      }
      // Any other tag is looked through.
    }
    // Quoted and block scalars with no recognised tag stay strings, so a quoted "true" is a
    // string.
    if (!plain) return YamlNode::string(std::move(value), m);
    return resolve_plain(std::move(value), m);
  }

  // Each child adds its count and height to the parent as it completes, so a frame's figures are
  // final by its end event. In a mapping, children alternate: the first of a pair is checked for
  // duplicates, then held until the next child arrives as its value.
  Result<bool, YamlError> add(Built b) {
    if (stack_.empty()) {
      root_ = std::move(b.node);
      return true;
    }
    Frame& f = stack_.back();
    f.count += b.count;
    f.height = std::max(f.height, b.height + 1);
    if (f.node.is_sequence()) {
      f.node.push_item(std::move(b.node));
      return true;
    }
    if (!f.pending_key) {
      // Duplicates are found by value, not by spelling: keys 1 and 0x1 are both integer 1 and
      // clash, while 1 and 1.0 differ in kind and do not.
      if (!f.keys.insert(b.node.canonical()).second) {
        // The message shows the source text of scalars other than strings (e.g. 0x1F), a string in
        // quotes, and a description of a collection key.
        std::string what = b.node.is_scalar() && !b.node.is_string() ? b.node.text() : b.node.describe();
        if (b.node.is_string()) what = "\"" + b.node.text() + "\"";
        return Unexpected{YamlError{"duplicate key " + what + " in mapping", b.node.mark()}};
      }
      f.pending_key = std::move(b.node);
      return true;
    }
    f.node.push_entry(std::move(*f.pending_key), std::move(b.node));
    f.pending_key.reset();
    return true;
  }
};

}  // namespace

// Each call uses a fresh TreeBuilder, so anchors and budgets never carry over from one text to the
// next.
Result<YamlNode, YamlError> parse_yaml(std::string_view text, const YamlOptions& options) {
  TreeBuilder b(text, options);
  return b.run();
}

Result<YamlNode, YamlError> parse_yaml(std::string_view text) {
  return parse_yaml(text, YamlOptions{});
}

}  // namespace morva::support
