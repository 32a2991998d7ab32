// The class DeidProfile: a loaded de-identification profile, its validation report and the schema
// of the profile format.
#include <memory>
#include <new>
#include <string>

#include "deid/profile.h"
#include "module.h"

namespace morva::py {

namespace {

struct DeidProfileObject {
  PyObject_HEAD
      // Shared with a Context that hands out its profile; never changed after creation.
      std::shared_ptr<const deid::DeidProfile>
          profile;
};

PyObject* g_type = nullptr;  // the class, created once per process with the module

// Instances come only from from_yaml (and a Context); calling the class is refused.
PyObject* tp_new_refused(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for DeidProfile");
  return nullptr;
}

void dealloc(PyObject* self) {
  auto* o = reinterpret_cast<DeidProfileObject*>(self);
  o->profile.~shared_ptr();
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* from_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"yaml"};
    PyObject* a[1];
    if (!parse_args("from_yaml", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto yaml = arg_str(a[0], "yaml");
    if (!yaml) return nullptr;
    auto p = deid::DeidProfile::from_yaml(*yaml);
    if (!p) return raise(PyExc_ValueError, p.error().display());
    return wrap_deid_profile(std::make_shared<const deid::DeidProfile>(std::move(*p)));
  });
}

PyObject* validate_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"yaml"};
    PyObject* a[1];
    if (!parse_args("validate_yaml", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto yaml = arg_str(a[0], "yaml");
    if (!yaml) return nullptr;
    return validation_report_to_pydict(deid::DeidProfile::validate_yaml(*yaml));
  });
}

PyObject* validate(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const auto& profile = reinterpret_cast<DeidProfileObject*>(self)->profile;
    return validation_report_to_pydict(profile->validate());
  });
}

PyObject* schema(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    try {
      return new_str(deid::DeidProfile::schema_text());
    } catch (const nlohmann::json::exception& e) {
      return raise(PyExc_ValueError, e.what());
    }
  });
}

template <typename F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef METHODS[] = {
    {"from_yaml", as_cfunction(from_yaml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_yaml(yaml)\n--\n\n"},
    {"validate_yaml", as_cfunction(validate_yaml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "validate_yaml(yaml)\n--\n\nValidate raw profile YAML directly, without parsing it yourself first."},
    {"validate", as_cfunction(validate), METH_NOARGS,
     "validate($self)\n--\n\nReturns a dict with `warnings: list[str]` and `errors: list[str]`."},
    {"schema", as_cfunction(schema), METH_NOARGS | METH_STATIC, "schema()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(tp_new_refused)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, METHODS},
    {0, nullptr},
};

PyType_Spec SPEC = {"DeidProfile", sizeof(DeidProfileObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, SLOTS};

// Appends `items` to `dict` under `key` as a list of str.
bool set_str_list(PyObject* dict, const char* key, const std::vector<std::string>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = new_str(items[i]);
    if (s == nullptr) return false;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s);  // steals s
  }
  return PyDict_SetItemString(dict, key, list.get()) == 0;
}

}  // namespace

PyObject* make_deid_profile_type() {
  if (g_type == nullptr) {
    g_type = type_without_module(&SPEC);
    if (g_type == nullptr) return nullptr;
  }
  return Py_NewRef(g_type);
}

PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile) {
  if (g_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the DeidProfile class is not initialised");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(g_type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<DeidProfileObject*>(self)->profile)
      std::shared_ptr<const deid::DeidProfile>(std::move(profile));
  return self;
}

PyObject* validation_report_to_pydict(const deid::ValidationReport& report) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  if (!set_str_list(dict.get(), "warnings", report.warnings)) return nullptr;
  if (!set_str_list(dict.get(), "errors", report.errors)) return nullptr;
  return dict.release();
}

}  // namespace morva::py
