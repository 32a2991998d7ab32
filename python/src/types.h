// Type creation and the module state: the one place that holds every class of the module and the
// interned key strings, all created at init (init_module_state) and kept for the life of the process
// (the module is initialised once; see lib.cpp).
//
// A class lives in the file of its idea (dcm/group.cpp: DCMGroup, dcm/deid.cpp: DeidProfile): its
// object layout, its slots and its methods table, and a *_type_def() function that hands its type
// definition to init_module_state. Making instances goes through the state's type:
//
//   PyObject* self = new_instance(module_state().deid_profile_type);
#pragma once

#include <array>
#include <iterator>

#include "dcm/header.h"
#include "dcm/meta.h"
#include "ownership.h"

namespace morva::py {

struct ModuleState {
  PyTypeObject* dcm_group_type = nullptr;
  PyTypeObject* deid_profile_type = nullptr;
  PyTypeObject* context_type = nullptr;
  // The keys of a change report entry, in entry order: path, action, selector, value_before, value_after.
  std::array<PyObject*, 5> report_keys{};
  // The keys of a parse_header_full row, in row order: path, keyword, tag, depth, is_sq, value.
  std::array<PyObject*, 6> row_keys{};
  // dcm::DEFAULT_HEADER_KEYWORDS, at the same places: the keys of every parse_header dict.
  std::array<PyObject*, dcm::DEFAULT_HEADER_KEYWORDS.size()> header_keys{};
  // dcm::MORVA_META_KEYS, at the same places.
  std::array<PyObject*, std::size(dcm::MORVA_META_KEYS)> meta_keys{};
};

// Creates every class and interned key once; false with an exception when one cannot be made (the
// next import tries again).
bool init_module_state();
// Precondition: init_module_state() succeeded.
const ModuleState& module_state();

// A heap type whose name carries no module (spec->name without a dot). CPython warns about such
// types with a DeprecationWarning at creation; the warning is silenced here so that callers running
// with warnings as errors can still use the type.
PyObject* type_without_module(PyType_Spec* spec);

// A new, uninitialised instance of `type` (its C++ fields still to be constructed in place).
PyObject* new_instance(PyTypeObject* type);
// Frees an instance whose C++ fields were destroyed, and its reference to its heap type.
void free_instance(PyObject* self);

// The classes' type definitions (in their files).
PyType_Spec* dcm_group_type_def();
PyType_Spec* deid_profile_type_def();
PyType_Spec* context_type_def();

}  // namespace morva::py
