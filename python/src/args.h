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
// nullptr (None counts as absent). Raises the usual TypeErrors for missing/surplus arguments.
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
// A sequence (list, tuple, or any other) of str; a str itself is rejected.
std::optional<std::vector<std::string>> arg_str_list(PyObject* o, const char* name);
// A real dict with str keys; values converted with py_to_dicom_value.
std::optional<std::vector<std::pair<std::string, dcm::DicomValue>>> arg_header_dict(PyObject* o,
                                                                                    const char* name);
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
