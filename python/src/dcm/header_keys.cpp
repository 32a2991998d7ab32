// Header dicts converted only as far as an operation reads them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "module.h"

namespace morva::py {

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a character.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The common exact built-in types converted directly, with the result the general conversion
// (py_to_dicom_value) gives them; nullopt leaves the object to that conversion.
std::optional<dcm::DicomValue> convert_plain(PyObject* v) {
  if (v == Py_None) return dcm::DicomValue::none();
  if (PyUnicode_CheckExact(v)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v, &n);
    if (p == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return dcm::DicomValue::str(std::string(p, static_cast<std::size_t>(n)));
  }
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0 || (i == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return dcm::DicomValue::integer(i);
  }
  if (PyFloat_CheckExact(v)) return dcm::DicomValue::floating(PyFloat_AsDouble(v));
  // Non-empty lists and tuples of exact floats only (positions and orientations); anything else
  // goes the general way.
  bool list = PyList_CheckExact(v);
  if (!list && !PyTuple_CheckExact(v)) return std::nullopt;
  Py_ssize_t n = list ? PyList_Size(v) : PyTuple_Size(v);
  if (n <= 0) return std::nullopt;
  std::vector<double> floats;
  floats.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = list ? PyList_GetItem(v, i) : PyTuple_GetItem(v, i);  // borrowed
    if (item == nullptr || !PyFloat_CheckExact(item)) {
      PyErr_Clear();
      return std::nullopt;
    }
    floats.push_back(PyFloat_AsDouble(item));
  }
  return dcm::DicomValue::float_list(std::move(floats));
}

}  // namespace

std::optional<dcm::HeaderMap> arg_header_keys(PyObject* o, const char* name,
                                              std::span<const std::string_view> wanted) {
  if (o == nullptr || !PyDict_Check(o)) {
    raise_arg_error(name, o ? expected_got("dict", o) : "'dict' expected");
    return std::nullopt;
  }
  // Lengths (in characters) of the wanted keys: most other keys are passed over without reading
  // their text. Keys of 64 characters or more are always read.
  std::uint64_t lengths = 0;
  for (std::string_view w : wanted) {
    std::size_t c = char_count(w);
    if (c < 64) lengths |= std::uint64_t{1} << c;
  }
  dcm::HeaderMap out;
  out.reserve(wanted.size());
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(o, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) {
      raise_arg_error(name, "dict keys must be str, got " + expected_got("str", k).substr(20));
      return std::nullopt;
    }
    Py_ssize_t chars = PyUnicode_GetLength(k);
    if (chars >= 0 && chars < 64 && ((lengths >> chars) & 1) == 0) continue;
    auto key = str_view(k);
    if (!key) {
      // Lone surrogates: no wanted key (all valid UTF-8) can equal this one.
      PyErr_Clear();
      continue;
    }
    if (std::find(wanted.begin(), wanted.end(), *key) == wanted.end()) continue;
    // Values may run Python code (__index__, __repr__); keep the key and value alive meanwhile.
    Ref kref = Ref::borrow(k), vref = Ref::borrow(v);
    auto val = convert_plain(v);
    if (!val) val = py_to_dicom_value(v);
    if (!val) return std::nullopt;
    out.emplace_back(std::string(*key), std::move(*val));
  }
  return out;
}

}  // namespace morva::py
