// get_morva_meta(header, _mappings=None)
#include "dcm/meta.h"

#include <string_view>
#include <utility>
#include <vector>

#include "module.h"

namespace morva::py {

namespace {

PyObject* get_morva_meta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"header", "_mappings"};
    PyObject* a[2];
    // Only `header` is required; a _mappings of None is the same as leaving it out.
    if (!parse_args("get_morva_meta", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    // Only the values under MORVA_META_KEYWORDS are converted; every other key is skipped.
    auto header = arg_header_keys(a[0], "header", dcm::MORVA_META_KEYWORDS);
    if (!header) return nullptr;
    // Accepted for the caller's convenience and checked, but the mapping is fixed.
    if (a[1] != nullptr && !arg_str_list(a[1], "_mappings")) return nullptr;
    return morva_meta_to_dict(dcm::get_morva_meta(dcm::HeaderFields(*header)));
  });
}

}  // namespace

PyMethodDef GET_MORVA_META_DEF = {"get_morva_meta", as_cfunction(get_morva_meta),
                                  METH_FASTCALL | METH_KEYWORDS,
                                  "get_morva_meta(header, _mappings=None)\n--\n\n"};

}  // namespace morva::py
