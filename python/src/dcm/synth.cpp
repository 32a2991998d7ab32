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
    auto items = arg_dict_items(a[0], "tags");
    if (!items) return nullptr;
    // bytes values are viewed, not converted: `items` keeps their objects until the file is made.
    dcm::CreateTagMap tags;
    tags.reserve(items->size());
    bool unsupported = false;
    for (auto& [key, ref] : *items) {
      PyObject* v = ref.get();
      if (PyBytes_Check(v)) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(v));
        tags.emplace_back(key, dcm::CreateDicomValue::bytes({p, static_cast<std::size_t>(PyBytes_Size(v))}));
        continue;
      }
      auto value = py_to_dicom_value(v);
      if (!value) return nullptr;
      auto c = dcm::CreateDicomValue::from_dicom_value(*value);
      if (!c)
        unsupported = true;  // reported once every value has been converted, as before
      else
        tags.emplace_back(key, std::move(*c));
    }
    if (unsupported) return raise(PyExc_ValueError, "Unsupported value type");
    // Everything the core reads is C++ data or an immutable bytes object kept above.
    auto r = without_gil([&] { return dcm::create_dcm_encoded(tags); });
    if (!r)
      return raise(PyExc_RuntimeError,
                   "Failed to create DCM: Custom { kind: Other, error: " + debug_quoted(r.error()) + " }");
    return encoded_to_bytes(*r);
  });
}

}  // namespace

PyMethodDef CREATE_DCM_AS_BYTES_DEF = {"create_dcm_as_bytes", as_cfunction(create_dcm_as_bytes),
                                       METH_FASTCALL | METH_KEYWORDS, "create_dcm_as_bytes(tags)\n--\n\n"};

}  // namespace morva::py
