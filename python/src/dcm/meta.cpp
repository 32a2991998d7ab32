// get_morva_meta(header, _mappings=None)
#include "dcm/meta.h"

#include <string_view>
#include <utility>
#include <vector>

#include "module.h"

namespace morva::py {

namespace {

// The metadata keys as interned str objects, made once: every result dict uses the same few keys.
PyObject* key_object(std::string_view key) {
  static std::vector<std::pair<std::string_view, PyObject*>> cache;
  for (const auto& [text, obj] : cache)
    if (text == key) return Py_NewRef(obj);
  PyObject* obj = new_str(key);
  if (obj == nullptr) return nullptr;
  PyUnicode_InternInPlace(&obj);
  cache.emplace_back(key, Py_NewRef(obj));  // kept for the life of the process
  return obj;
}

}  // namespace

PyObject* morva_meta_to_dict(const dcm::MorvaMeta& meta) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& e : meta) {
    Ref k = Ref::steal(key_object(e.key));
    Ref v = Ref::steal(new_str(e.value));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

namespace {

PyObject* get_morva_meta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"header", "_mappings"};
    PyObject* a[2];
    if (!parse_args("get_morva_meta", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto header = arg_header_keys(a[0], "header", dcm::MORVA_META_KEYWORDS);
    if (!header) return nullptr;
    // Accepted for the caller's convenience and checked, but the mapping is fixed.
    if (a[1] != nullptr && !arg_str_list(a[1], "_mappings")) return nullptr;
    return morva_meta_to_dict(dcm::get_morva_meta(dcm::HeaderFields(*header)));
  });
}

}  // namespace

PyMethodDef GET_MORVA_META_DEF = {
    "get_morva_meta", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_morva_meta)),
    METH_FASTCALL | METH_KEYWORDS, "get_morva_meta(header, _mappings=None)\n--\n\n"};

}  // namespace morva::py
