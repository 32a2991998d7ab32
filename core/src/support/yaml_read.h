// Typed reading of YAML nodes for loaders: each reader takes the node and the key (or path) it was
// found under, and fails with a message that names both the key and what was expected:
//
//   "jitter-range: invalid type: string \"a\", expected a number"
//   "version: invalid value: integer -1, expected an unsigned 32-bit integer"
//
// The error's mark is the node's. Optional readers give nullopt for a null node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/yaml.h"

namespace morva::support {

template <typename T>
using YamlRead = Result<T, YamlError>;

// "{key}: invalid type: {found}, expected {expected}" at the node.
YamlError invalid_type(const YamlNode& n, std::string_view key, std::string_view expected);
// "{key}: invalid value: {found}, expected {expected}" at the node.
YamlError invalid_value(const YamlNode& n, std::string_view key, std::string_view expected);
// "{key}: {message}" at the node.
YamlError error_at(const YamlNode& n, std::string_view key, std::string_view message);

// A YAML boolean (true/false); no other scalar counts.
YamlRead<bool> read_bool(const YamlNode& n, std::string_view key);
// A YAML string (quoted, or plain that resolves to no other type).
YamlRead<std::string> read_string(const YamlNode& n, std::string_view key);
// An integer or a float, as a 64-bit float.
YamlRead<double> read_f64(const YamlNode& n, std::string_view key);
// A non-negative integer within the type's range.
YamlRead<std::uint64_t> read_u64(const YamlNode& n, std::string_view key);
YamlRead<std::uint32_t> read_u32(const YamlNode& n, std::string_view key);

YamlRead<std::optional<bool>> read_opt_bool(const YamlNode& n, std::string_view key);
YamlRead<std::optional<std::string>> read_opt_string(const YamlNode& n, std::string_view key);
YamlRead<std::optional<double>> read_opt_f64(const YamlNode& n, std::string_view key);
YamlRead<std::optional<std::uint64_t>> read_opt_u64(const YamlNode& n, std::string_view key);

// The text of a mapping key: a string's value, the source text of another scalar; nullopt for a
// sequence or mapping used as a key.
std::optional<std::string> key_text(const YamlNode& key);

}  // namespace morva::support
