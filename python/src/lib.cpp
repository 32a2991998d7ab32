// Module initialisation: morva_file_rs._native, the compiled core of the morva_file_rs package, with its
// submodule dcm (registered in sys.modules as morva_file_rs.dcm).
#include <vector>

#include "module.h"

namespace morva::py {
namespace {

// m_size 0, not -1: with -1 CPython re-imports by copying the first module's dict without calling
// the initialisation again, which would hand our module objects to a sub-interpreter and make a
// re-import a different object. With 0 every import runs init(), which decides both.
PyModuleDef TOP_DEF = {
    PyModuleDef_HEAD_INIT, "morva_file_rs._native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

std::vector<PyMethodDef>& dcm_methods() {
  // The public order of the functions.
  static std::vector<PyMethodDef> methods = {
      PARSE_HEADER_DEF,    PARSE_HEADER_FULL_DEF, GET_MORVA_META_DEF,      READ_UNTIL_PIXELS_DEF,
      IS_DICOM_PART10_DEF, GROUP_SERIES_DEF,      CREATE_DCM_AS_BYTES_DEF, {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

PyModuleDef DCM_DEF = {PyModuleDef_HEAD_INIT, "dcm", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyObject* g_module = nullptr;  // the module of the first initialisation

PyObject* init() {
  // The interpreter check comes first: the cached module belongs to the main interpreter.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
    PyErr_SetString(PyExc_ImportError, "morva_file_rs does not support sub-interpreters");
    return nullptr;
  }
  if (g_module != nullptr) return Py_NewRef(g_module);
  if (!init_module_state()) return nullptr;
  Ref top = Ref::steal(PyModule_Create(&TOP_DEF));
  if (!top) return nullptr;
  DCM_DEF.m_methods = dcm_methods().data();
  Ref dcm = Ref::steal(PyModule_Create(&DCM_DEF));
  if (!dcm) return nullptr;
  Ref sys = Ref::steal(PyImport_ImportModule("sys"));
  if (!sys) return nullptr;
  Ref modules = Ref::steal(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules) return nullptr;
  if (PyObject_SetItem(modules.get(), Ref::steal(PyUnicode_FromString("morva_file_rs.dcm")).get(),
                       dcm.get()) < 0)
    return nullptr;
  auto* deid_profile = reinterpret_cast<PyObject*>(module_state().deid_profile_type);
  if (PyModule_AddObjectRef(dcm.get(), "DeidProfile", deid_profile) < 0) return nullptr;
  auto* context = reinterpret_cast<PyObject*>(module_state().context_type);
  if (PyModule_AddObjectRef(dcm.get(), "Context", context) < 0) return nullptr;
  if (PyModule_AddObjectRef(top.get(), "dcm", dcm.get()) < 0) return nullptr;
  g_module = Py_NewRef(top.get());
  return top.release();
}

}  // namespace
}  // namespace morva::py

PyMODINIT_FUNC PyInit__native(void) {
  return morva::py::guarded([] { return morva::py::init(); });
}
