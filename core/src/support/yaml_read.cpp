/*
 * Implements the typed YAML readers. Each reader first checks the node's kind, then takes the
 * value through a YamlNode accessor. On a mismatch it returns an error built by keyed, which puts
 * the key in front and carries the node's mark. The integer readers go through as_u64 and report a
 * missing result, or a too-large one for 32 bits, as an invalid value rather than an invalid type.
 * The optional readers wrap the plain ones through optional_of, so a null node yields an empty
 * optional before any type check.
 */
#include "support/yaml_read.h"

#include <limits>

namespace morva::support {

namespace {

// Joins key and body as "key: body"; for example, key "version" with body "invalid value: integer
// -1, ..." gives "version: invalid value: integer -1, ...". The mark is taken from the node, so
// the error points at the offending value.
YamlError keyed(const YamlNode& n, std::string_view key, std::string_view body) {
  std::string msg(key);
  msg += ": ";
  msg += body;
  return YamlError{std::move(msg), n.mark()};
}

// Null is tested first, so an explicit null never reaches read and never fails. Any other node
// goes through read unchanged, and read's error propagates through the assign-or-return macro.
template <typename T, typename F>
YamlRead<std::optional<T>> optional_of(const YamlNode& n, std::string_view key, F read) {
  if (n.is_null()) return std::optional<T>();
  MORVA_ASSIGN_OR_RETURN(T value, read(n, key));
  return std::optional<T>(std::move(value));
}

}  // namespace

// invalid_type and invalid_value differ only in their prefix; n.describe() supplies the "found"
// part between it and "expected".
YamlError invalid_type(const YamlNode& n, std::string_view key, std::string_view expected) {
  return keyed(n, key, "invalid type: " + n.describe() + ", expected " + std::string(expected));
}

YamlError invalid_value(const YamlNode& n, std::string_view key, std::string_view expected) {
  return keyed(n, key, "invalid value: " + n.describe() + ", expected " + std::string(expected));
}

YamlError error_at(const YamlNode& n, std::string_view key, std::string_view message) {
  return keyed(n, key, message);
}

YamlRead<bool> read_bool(const YamlNode& n, std::string_view key) {
  // Only a node of Bool kind passes; a node of any other kind, Int included, fails as an invalid
  // type.
  if (n.kind() != YamlNode::Kind::Bool) return Unexpected{invalid_type(n, key, "a boolean (true or false)")};
  return n.as_bool();
}

YamlRead<std::string> read_string(const YamlNode& n, std::string_view key) {
  if (!n.is_string()) return Unexpected{invalid_type(n, key, "a string")};
  return n.text();
}

YamlRead<double> read_f64(const YamlNode& n, std::string_view key) {
  if (!n.is_number()) return Unexpected{invalid_type(n, key, "a number")};
  return n.as_f64();
}

YamlRead<std::uint64_t> read_u64(const YamlNode& n, std::string_view key) {
  constexpr std::string_view what = "an unsigned 64-bit integer";
  // A wrong kind is an invalid type; an Int that as_u64 cannot represent, such as -1, is an
  // invalid value instead.
  if (n.kind() != YamlNode::Kind::Int) return Unexpected{invalid_type(n, key, what)};
  auto v = n.as_u64();
  if (!v) return Unexpected{invalid_value(n, key, what)};
  return *v;
}

YamlRead<std::uint32_t> read_u32(const YamlNode& n, std::string_view key) {
  constexpr std::string_view what = "an unsigned 32-bit integer";
  if (n.kind() != YamlNode::Kind::Int) return Unexpected{invalid_type(n, key, what)};
  auto v = n.as_u64();
  // The range check comes before the narrowing cast: 4294967296 passes as_u64 but exceeds the
  // 32-bit maximum, so it is reported rather than wrapped to 0 by the cast.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return Unexpected{invalid_value(n, key, what)};
  return static_cast<std::uint32_t>(*v);
}

YamlRead<std::optional<bool>> read_opt_bool(const YamlNode& n, std::string_view key) {
  return optional_of<bool>(n, key, read_bool);
}
YamlRead<std::optional<std::string>> read_opt_string(const YamlNode& n, std::string_view key) {
  return optional_of<std::string>(n, key, read_string);
}
YamlRead<std::optional<double>> read_opt_f64(const YamlNode& n, std::string_view key) {
  return optional_of<double>(n, key, read_f64);
}
YamlRead<std::optional<std::uint64_t>> read_opt_u64(const YamlNode& n, std::string_view key) {
  return optional_of<std::uint64_t>(n, key, read_u64);
}

std::optional<std::string> key_text(const YamlNode& key) {
  // Sequences and mappings have no key text and give nullopt; every scalar, a number or boolean
  // key included, yields its text().
  if (!key.is_scalar()) return std::nullopt;
  return key.text();
}

}  // namespace morva::support
