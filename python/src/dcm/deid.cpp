// The class DeidProfile: a loaded de-identification profile, its validation report and the schema
// of the profile format.
#include <memory>
#include <new>
#include <string>

#include "deid/profile.h"
#include "module.h"

namespace morva::py {

namespace {

// The profile pointer is built by placement new in wrap_deid_profile and destroyed by hand in
// dealloc.
struct DeidProfileObject {
  PyObject_HEAD
  // Shared with a Context that hands out its profile; never changed after creation.
  std::shared_ptr<const deid::DeidProfile> profile;
};

// Dereferences without a check: from_yaml wraps a freshly made profile, and get_deid_profile wraps
// only after checking for null.
const deid::DeidProfile& profile_of(PyObject* self) {
  return *reinterpret_cast<DeidProfileObject*>(self)->profile;
}

// ---- the object ----

// Instances come only from from_yaml (and a Context); calling the class is refused.
PyObject* tp_new_refused(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for DeidProfile");
  return nullptr;
}

// Releases this object's share of the profile before freeing the memory; a Context holding the
// same profile keeps it alive.
void dealloc(PyObject* self) {
  auto* o = reinterpret_cast<DeidProfileObject*>(self);
  o->profile.~shared_ptr();
  free_instance(self);
}

// ---- the methods (a new method: a function here and a row of METHODS) ----

PyObject* from_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Static method. A parse failure raises ValueError with the parser's display text; success wraps
  // a new immutable profile.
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

// Profile problems come back as the report dict rather than as an exception; only bad arguments
// raise.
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

// The empty prefix leaves the core's error text unprefixed, unlike Context's "name failed: "
// messages.
PyObject* run_deid(const deid::DeidProfile& profile, std::span<const std::uint8_t> bytes,
                   dcm::deid::DeidReport* report) {
  return deid_to_bytes(profile, bytes, report, "");
}

PyObject* deid_dcm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args("deid_dcm", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    return run_deid(profile_of(self), *bytes, nullptr);
  });
}

PyObject* deid_dcm_with_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args("deid_dcm_with_report", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    dcm::deid::DeidReport report;
    // The report is filled during the de-identification, so it is complete before the list is
    // built from it.
    Ref data = Ref::steal(run_deid(profile_of(self), *bytes, &report));
    if (!data) return nullptr;
    Ref list = Ref::steal(deid_report_to_pylist(report));
    if (!list) return nullptr;
    return PyTuple_Pack(2, data.get(), list.get());
  });
}

// JSON errors from building the schema become ValueError; other exceptions are left to guarded.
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
    {"deid_dcm", as_cfunction(deid_dcm), METH_FASTCALL | METH_KEYWORDS, "deid_dcm($self, bytes)\n--\n\n"},
    {"deid_dcm_with_report", as_cfunction(deid_dcm_with_report), METH_FASTCALL | METH_KEYWORDS,
     "deid_dcm_with_report($self, bytes)\n--\n\nApply the profile and return `(result_bytes, report)`.\n\n"
     "`report` is a `list[dict]` with one entry per touched field.\n"
     "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`."},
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

// Returns nullptr if allocation fails, and the profile argument is then simply released. Placement
// new is needed because the instance's field storage is unconstructed.
PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile) {
  PyObject* self = new_instance(module_state().deid_profile_type);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<DeidProfileObject*>(self)->profile)
      std::shared_ptr<const deid::DeidProfile>(std::move(profile));
  return self;
}

PyObject* deid_to_bytes(const deid::DeidProfile& profile, std::span<const std::uint8_t> bytes,
                        dcm::deid::DeidReport* report, const std::string& error_prefix) {
  // The input is an immutable bytes object and the profile is only read: no lock needed.
  auto out = without_gil([&] { return profile.deid_encoded(bytes, report); });
  if (!out) return raise(PyExc_ValueError, error_prefix + out.error());
  return encoded_to_bytes(out->encoded);
}

PyObject* deid_report_to_pylist(const dcm::deid::DeidReport& report) {
  const auto& keys = module_state().report_keys;
  // The list is made at full size with empty slots filled below. An early return drops it with
  // whatever slots were filled.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(report.size())));
  if (!list) return nullptr;
  auto opt = [](const std::optional<std::string>& v) -> PyObject* {
    return v ? new_str(*v) : Py_NewRef(Py_None);
  };
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto& e = report[i];
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // All five values are made before any insertion; any of them may be null. keys[k] pairs with
    // values[k], so report_keys must list path, action, selector, value_before, value_after in
    // that order.
    PyObject* values[] = {new_str(e.path), new_str(e.action), new_str(e.selector), opt(e.value_before),
                          opt(e.value_after)};
    bool ok = true;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      Ref v = Ref::steal(values[k]);  // owned whatever happens to the others
      // After the first failure, ok short-circuits further insertions, but each value is still
      // adopted by a Ref so none leaks.
      ok = ok && v && PyDict_SetItem(dict.get(), keys[k], v.get()) == 0;
    }
    if (!ok) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release());  // steals the dict
  }
  return list.release();
}

}  // namespace morva::py
