// create_dcm_as_bytes(tags)
#include "dcm/synth.h"

#include "module.h"

namespace morva::py {

namespace {

PyObject* create_dcm_as_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"tags"};
    PyObject* a[1];
    if (!parse_args("create_dcm_as_bytes", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto dict = arg_header_dict(a[0], "tags");
    if (!dict) return nullptr;
    dcm::CreateTagMap tags;
    tags.reserve(dict->size());
    for (auto& [name, value] : *dict) {
      auto v = dcm::CreateDicomValue::from_dicom_value(value);
      if (!v) return raise(PyExc_ValueError, "Unsupported value type");
      tags.emplace_back(std::move(name), std::move(*v));
    }
    auto r = dcm::create_dcm_as_bytes(tags);
    if (!r)
      return raise(PyExc_RuntimeError,
                   "Failed to create DCM: Custom { kind: Other, error: " + debug_quoted(r.error()) + " }");
    return new_bytes(*r);
  });
}

}  // namespace

PyMethodDef CREATE_DCM_AS_BYTES_DEF = {"create_dcm_as_bytes", as_cfunction(create_dcm_as_bytes),
                                       METH_FASTCALL | METH_KEYWORDS, "create_dcm_as_bytes(tags)\n--\n\n"};

}  // namespace morva::py
