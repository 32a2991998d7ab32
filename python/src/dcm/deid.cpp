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
  std::shared_ptr<const deid::DeidProfile> profile;
};

const deid::DeidProfile& profile_of(PyObject* self) {
  return *reinterpret_cast<DeidProfileObject*>(self)->profile;
}

// ---- the object ----

// Instances come only from from_yaml (and a Context); calling the class is refused.
PyObject* tp_new_refused(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for DeidProfile");
  return nullptr;
}

void dealloc(PyObject* self) {
  auto* o = reinterpret_cast<DeidProfileObject*>(self);
  o->profile.~shared_ptr();
  free_instance(self);
}

// ---- the methods (a new method: a function here and a row of METHODS) ----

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
  return guarded([&]() -> PyObject* { return validation_report_to_pydict(profile_of(self).validate()); });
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

}  // namespace

PyType_Spec* deid_profile_type_def() {
  return &SPEC;
}

PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile) {
  PyObject* self = new_instance(module_state().deid_profile_type);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<DeidProfileObject*>(self)->profile)
      std::shared_ptr<const deid::DeidProfile>(std::move(profile));
  return self;
}

}  // namespace morva::py
