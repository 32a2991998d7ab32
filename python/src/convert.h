// Value conversions between Python objects and the core's values, both ways, each written once.
// Functions making objects return new references (nullptr with an exception on failure).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/part10.h"
#include "dcm/group.h"
#include "dcm/header.h"
#include "dcm/meta.h"
#include "dcm/value.h"
#include "deid/common.h"
#include "ownership.h"

namespace morva::py {

// UTF-8 view of a str (nullopt + exception on failure).
std::optional<std::string_view> str_view(PyObject* o);
PyObject* new_str(std::string_view s);  // invalid UTF-8 is replaced, never an error
PyObject* new_bytes(std::span<const std::uint8_t> b);
// An encoded file as one new bytes object, filled without the interpreter lock (nobody else can see
// the object yet); the file's views must stay valid meanwhile.
PyObject* encoded_to_bytes(const codec::EncodedFile& f);
// A new list of str.
PyObject* new_str_list(std::span<const std::string> items);

PyObject* dicom_value_to_py(const dcm::DicomValue& v);
// Never fails except on memory exhaustion (then returns nullopt with MemoryError set). The exact
// built-in types most headers hold take a direct path with the same result.
std::optional<dcm::DicomValue> py_to_dicom_value(PyObject* o);

// Header map and rows as Python objects.
// parse_header's dict: the keys and values of parsed.to_map(), in its order.
PyObject* parsed_header_to_dict(const dcm::ParsedHeader& parsed);
PyObject* header_rows_to_list(const dcm::HeaderRows& rows);
// A metadata map as a new dict from str to str (keys interned once, in the module state).
PyObject* morva_meta_to_dict(const dcm::MorvaMeta& meta);
// {"warnings": [...], "errors": [...]}, keys in that order.
PyObject* validation_report_to_pydict(const deid::ValidationReport& report);

// A text in double quotes with quotes, backslashes and control characters escaped (the diagnostic
// form of an error message: "a \"b\"\n").
std::string debug_quoted(std::string_view s);

}  // namespace morva::py
