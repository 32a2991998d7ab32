// parse_header(bytes, include_tags=None) and parse_header_full(bytes)
#include "dcm/header.h"
#include "module.h"

namespace morva::py {

PyObject* header_map_to_dict(const dcm::HeaderMap& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : map) {
    Ref k = Ref::steal(new_str(key));
    Ref v = Ref::steal(dicom_value_to_py(value));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* header_rows_to_list(const std::vector<dcm::DicomHeaderRow>& rows) {
  // Interned once: hashing six fresh key strings per row was a good part of the cost. A failed
  // interning is retried on the next call rather than cached.
  static PyObject* KEYS[6] = {};
  static const char* const NAMES[6] = {"path", "keyword", "tag", "depth", "is_sq", "value"};
  for (int k = 0; k < 6; ++k) {
    if (KEYS[k] == nullptr) KEYS[k] = PyUnicode_InternFromString(NAMES[k]);
    if (KEYS[k] == nullptr) return nullptr;
  }
  // Each row dict is a copy of one holding the six keys: a new dict has room for five entries and
  // would be resized on the sixth; the copy already has its table and key order.
  Ref row_template = Ref::steal(PyDict_New());
  if (!row_template) return nullptr;
  for (PyObject* k : KEYS)
    if (PyDict_SetItem(row_template.get(), k, Py_None) < 0) return nullptr;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    Ref d = Ref::steal(PyDict_Copy(row_template.get()));
    if (!d) return nullptr;
    Ref path = Ref::steal(new_str(r.path)), kw = Ref::steal(new_str(r.keyword)), tag = Ref::steal(new_str(r.tag)),
        depth = Ref::steal(PyLong_FromSize_t(r.depth)), value = Ref::steal(new_str(r.value));
    if (!path || !kw || !tag || !depth || !value) return nullptr;
    PyObject* vals[6] = {path.get(), kw.get(), tag.get(), depth.get(), r.is_sq ? Py_True : Py_False, value.get()};
    for (int k = 0; k < 6; ++k)
      if (PyDict_SetItem(d.get(), KEYS[k], vals[k]) < 0) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), d.release());
  }
  return list.release();
}

namespace {

PyObject* parse_header(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes", "include_tags"};
    PyObject* a[2];
    if (!parse_args("parse_header", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    std::vector<std::string> tags;
    if (a[1] != nullptr) {
      auto t = arg_str_list(a[1], "include_tags");
      if (!t) return nullptr;
      tags = std::move(*t);
    }
    auto r = dcm::parse_header(*bytes, tags);
    if (!r) return raise(PyExc_ValueError, "get_dcm_meta failed: " + r.error());
    return header_map_to_dict(*r);
  });
}

PyObject* parse_header_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args("parse_header_full", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    auto r = dcm::parse_header_full(*bytes);
    if (!r) return raise(PyExc_ValueError, "parse_header_full failed: " + r.error());
    return header_rows_to_list(*r);
  });
}

}  // namespace

PyMethodDef PARSE_HEADER_DEF = {"parse_header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_header)),
                                METH_FASTCALL | METH_KEYWORDS, "parse_header(bytes, include_tags=None)\n--\n\n"};
PyMethodDef PARSE_HEADER_FULL_DEF = {
    "parse_header_full", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_header_full)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_header_full(bytes)\n--\n\n"
    "Walk every element in the DICOM header bytes in document order,\n"
    "including sequences and their nested items.\n"
    "\n"
    "Returns a list of dicts with keys:\n"
    "  path, keyword, tag, depth, is_sq, value"};

}  // namespace morva::py
