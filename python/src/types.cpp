/*
 * Builds the module's process-wide state, which is the interned key strings and the three heap
 * types, once in init_module_state; module_state then reads it. Construction fills a local
 * ModuleState and copies it into g_state only after every part exists, so a partly built state is
 * never stored. new_instance and free_instance go through the type's alloc and free slots.
 * type_without_module creates a type inside a warnings.catch_warnings block that ignores
 * DeprecationWarning.
 */
#include "types.h"

namespace morva::py {

namespace {

ModuleState g_state;

constexpr const char* ROW_KEYS[] = {"path", "keyword", "tag", "depth", "is_sq", "value"};
constexpr const char* REPORT_KEYS[] = {"path", "action", "selector", "value_before", "value_after"};

}  // namespace

bool init_module_state() {
  // g_state is only ever assigned whole, so a non-null field means every field is set, and a
  // repeat call returns at once.
  if (g_state.deid_profile_type != nullptr) return true;
  ModuleState s;
  // On failure whatever was made is released; a later import starts again.
  auto fail = [&s] {
    Py_XDECREF(reinterpret_cast<PyObject*>(s.dcm_group_type));
    Py_XDECREF(reinterpret_cast<PyObject*>(s.deid_profile_type));
    Py_XDECREF(reinterpret_cast<PyObject*>(s.context_type));
    for (PyObject* k : s.row_keys) Py_XDECREF(k);
    for (PyObject* k : s.report_keys) Py_XDECREF(k);
    for (PyObject* k : s.meta_keys) Py_XDECREF(k);
    for (PyObject* k : s.header_keys) Py_XDECREF(k);
    return false;
  };
  // ROW_KEYS and REPORT_KEYS have exactly as many entries as row_keys (6) and report_keys (5), so
  // the index stays in range.
  for (std::size_t i = 0; i < s.row_keys.size(); ++i)
    if ((s.row_keys[i] = PyUnicode_InternFromString(ROW_KEYS[i])) == nullptr) return fail();
  for (std::size_t i = 0; i < s.report_keys.size(); ++i)
    if ((s.report_keys[i] = PyUnicode_InternFromString(REPORT_KEYS[i])) == nullptr) return fail();
  for (std::size_t i = 0; i < s.meta_keys.size(); ++i) {
    const std::string_view k = dcm::MORVA_META_KEYS[i];
    s.meta_keys[i] = PyUnicode_FromStringAndSize(k.data(), static_cast<Py_ssize_t>(k.size()));
    if (s.meta_keys[i] == nullptr) return fail();
    // Interning may swap the pointer for an existing equal string, which is why the slot's address
    // is passed.
    PyUnicode_InternInPlace(&s.meta_keys[i]);
  }
  for (std::size_t i = 0; i < s.header_keys.size(); ++i) {
    const std::string_view k = dcm::DEFAULT_HEADER_KEYWORDS[i];
    s.header_keys[i] = PyUnicode_FromStringAndSize(k.data(), static_cast<Py_ssize_t>(k.size()));
    if (s.header_keys[i] == nullptr) return fail();
    PyUnicode_InternInPlace(&s.header_keys[i]);
  }
  s.dcm_group_type = reinterpret_cast<PyTypeObject*>(type_without_module(dcm_group_type_def()));
  if (s.dcm_group_type == nullptr) return fail();
  s.deid_profile_type = reinterpret_cast<PyTypeObject*>(type_without_module(deid_profile_type_def()));
  if (s.deid_profile_type == nullptr) return fail();
  s.context_type = reinterpret_cast<PyTypeObject*>(type_without_module(context_type_def()));
  if (s.context_type == nullptr) return fail();
  g_state = s;
  return true;
}

const ModuleState& module_state() {
  return g_state;
}

PyObject* new_instance(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc(type, 0);  // also takes the reference to the type
}

void free_instance(PyObject* self) {
  // The type is read before the free because self is gone afterwards.
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* type_without_module(PyType_Spec* spec) {
  // with warnings.catch_warnings(): warnings.simplefilter("ignore", DeprecationWarning); make the type
  Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return nullptr;
  Ref guard = Ref::steal(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  if (!guard) return nullptr;
  Ref entered = Ref::steal(PyObject_CallMethod(guard.get(), "__enter__", nullptr));
  if (!entered) return nullptr;
  Ref ignored = Ref::steal(
      PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore", PyExc_DeprecationWarning));
  Ref type;
  // If simplefilter failed, type stays empty and its error is carried into the restore step.
  if (ignored) type = Ref::steal(PyType_FromSpec(spec));
  // Restore the filters whatever happened; keep the first error.
  PyObject *et, *ev, *tb;
  // The pending error is taken out so that __exit__ can run with a clear indicator; passing None
  // tells the guard no exception occurred.
  PyErr_Fetch(&et, &ev, &tb);
  Ref exited = Ref::steal(PyObject_CallMethod(guard.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (et != nullptr) {
    // The earlier error replaces any error raised by __exit__.
    PyErr_Restore(et, ev, tb);
    return nullptr;
  }
  // With no earlier error, a failing __exit__ still fails the call, and Ref drops the new type.
  if (!exited) return nullptr;
  return type.release();
}

}  // namespace morva::py
