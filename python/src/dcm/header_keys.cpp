// Header dicts converted only as far as an operation reads them.
#include <algorithm>
#include <cstdint>

#include "module.h"

namespace morva::py {

std::optional<dcm::HeaderMap> arg_header_keys(PyObject* o, const char* name,
                                              std::span<const std::string_view> wanted) {
  if (o == nullptr || !PyDict_Check(o)) {
    raise_arg_error(name, o ? expected_got("dict", o) : "'dict' expected");
    return std::nullopt;
  }
  // Lengths (in characters) of the wanted keys: most other keys are passed over without reading
  // their text. Keys of 64 characters or more are always read.
  std::uint64_t lengths = 0;
  for (std::string_view w : wanted) lengths |= w.size() < 64 ? std::uint64_t{1} << w.size() : 0;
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
    // A wanted key is ASCII, so its character count is its byte count.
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
    auto val = py_to_dicom_value(v);
    if (!val) return std::nullopt;
    out.emplace_back(std::string(*key), std::move(*val));
  }
  return out;
}

}  // namespace morva::py
