// parse_header(bytes, include_tags=None) and parse_header_full(bytes)
#include "dcm/header.h"
#include "module.h"

namespace morva::py {

namespace {

PyObject* parse_header(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes", "include_tags"};
    PyObject* a[2];
    // include_tags is optional; None or leaving it out both give an empty tag list.
    if (!parse_args("parse_header", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    std::vector<std::string> tags;
    if (a[1] != nullptr) {
      auto t = arg_str_list(a[1], "include_tags");
      if (!t) return nullptr;
      tags = std::move(*t);
    }
    // bytes objects are immutable: the core reads them without the interpreter lock.
    auto r = without_gil_when_long(HEADER_WORK_BUDGET, [&] { return dcm::read_header(*bytes, tags); });
    // A core failure becomes a ValueError whose text starts with "get_dcm_meta failed: ".
    if (!r) return raise(PyExc_ValueError, "get_dcm_meta failed: " + r.error());
    return parsed_header_to_dict(*r);
  });
}

PyObject* parse_header_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args("parse_header_full", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    // Unlike parse_header, the lock is given up from the start, however short the header is; this
    // is allowed because a bytes object cannot change while the core reads it.
    auto r = without_gil([&] { return dcm::parse_header_full(*bytes); });
    // A core failure becomes a ValueError that carries the core's error text after the prefix.
    if (!r) return raise(PyExc_ValueError, "parse_header_full failed: " + r.error());
    // The rows come back as a list in the order the core produced them.
    return header_rows_to_list(*r);
  });
}

}  // namespace

PyMethodDef PARSE_HEADER_DEF = {"parse_header", as_cfunction(parse_header), METH_FASTCALL | METH_KEYWORDS,
                                "parse_header(bytes, include_tags=None)\n--\n\n"};
PyMethodDef PARSE_HEADER_FULL_DEF = {"parse_header_full", as_cfunction(parse_header_full),
                                     METH_FASTCALL | METH_KEYWORDS,
                                     "parse_header_full(bytes)\n--\n\n"
                                     "Walk every element in the DICOM header bytes in document order,\n"
                                     "including sequences and their nested items.\n"
                                     "\n"
                                     "Returns a list of dicts with keys:\n"
                                     "  path, keyword, tag, depth, is_sq, value"};

}  // namespace morva::py
