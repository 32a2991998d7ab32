// Argument parsing: every module function is METH_FASTCALL | METH_KEYWORDS and starts with
// parse_args, then converts each argument with an arg_* reader:
//
//   PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static const char* const NAMES[] = {"bytes", "include_tags"};
//     PyObject* a[2];
//     if (!parse_args("parse_header", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
//     ...
//   }
//
// Readers raise TypeError "argument '{name}': {reason}" and return nullopt on mismatch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/tag.h"
#include "dcm/header.h"
#include "dcm/value.h"
#include "ownership.h"

namespace morva::py {

// Fills out[0..names.size()) from positional and keyword arguments; absent optional ones are
// nullptr (None given for an optional one counts as absent; None given for a required one is kept,
// so that its reader reports the wrong type). Raises the usual TypeErrors for missing/surplus
// arguments.
bool parse_args(const char* fname, std::span<const char* const> names, int required, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Raises TypeError "argument '{name}': {reason}".
void raise_arg_error(const char* name, const std::string& reason);
// "expected bytes, got bytearray" style reason.
std::string expected_got(const char* expected, PyObject* got);

// A bytes object's contents (only exact bytes or subclasses; no other buffers). The view lives as
// long as the object.
std::optional<std::span<const std::uint8_t>> arg_bytes(PyObject* o, const char* name);
std::optional<std::string_view> arg_str(PyObject* o, const char* name);
// A file path as the operating system takes it, the file name's bytes: a str (encoded as open()
// encodes it, so a surrogate-escaped name from os.listdir names its file) or an os.PathLike (whose
// __fspath__ may give str or bytes). Plain bytes are refused: in this API bytes are file contents.
std::optional<std::string> arg_path(PyObject* o, const char* name);
// A path handed back to Python: decoded as os.fsdecode does, so a name that came in
// surrogate-escaped goes out the same.
PyObject* new_path_str(std::string_view path);
// The length of a sequence argument. A __len__ that raises is the argument's TypeError (a
// MemoryError stays one); the length may still lie, so reservations go through capped_reserve.
std::optional<Py_ssize_t> arg_sequence_length(PyObject* o, const char* name, const char* expected);
// At most this many elements are reserved ahead from a length that Python code reported.
inline constexpr std::size_t MAX_RESERVE = 4096;
template <typename V>
void capped_reserve(V& v, Py_ssize_t claimed) {
  if (claimed > 0) v.reserve(std::min(static_cast<std::size_t>(claimed), MAX_RESERVE));
}
// A sequence (list, tuple, or any other) of str; a str itself is rejected.
std::optional<std::vector<std::string>> arg_str_list(PyObject* o, const char* name);
// The entries of a real dict with str keys, each value with a reference of its own (converting one
// may run Python code that changes the dict).
std::optional<std::vector<std::pair<std::string, Ref>>> arg_dict_items(PyObject* o, const char* name);
std::optional<bool> arg_bool(PyObject* o, const char* name);
// A list/tuple of (group, element) pairs, each pair a tuple or list of two ints. Wrong types raise
// TypeError, numbers outside 0..65535 OverflowError, both as "argument '{name}': {reason}".
std::optional<std::vector<codec::Tag>> arg_tag_pairs(PyObject* o, const char* name);

// A header dict (a real dict with str keys, else TypeError naming `name`) with only the entries under
// `wanted` converted: values under other keys cannot change the result of an operation that never
// reads them, and converting them would only cost time. Keys that are not valid UTF-8 are skipped.
std::optional<dcm::HeaderMap> arg_header_keys(PyObject* o, const char* name,
                                              std::span<const std::string_view> wanted);

}  // namespace morva::py
