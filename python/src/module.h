// What each entry file (dcm/*.cpp) contributes to the submodule `dcm`: its functions' method
// definitions, and the objects one class hands to another. lib.cpp registers the functions in their
// public order and adds the classes from the module state (types.h).
//
// The binding's files by idea:
//   ownership.h            owned references, raising, the exception boundary (guarded)
//   args.h                 argument parsing and typed argument readers
//   convert.h              value conversions between Python objects and core values, both ways
//   types.h                the module state: every class and interned key, all made at init
//   dcm/*.cpp              the entry points, one file per function or class
#pragma once

#include <memory>

#include "args.h"
#include "convert.h"
#include "deid/profile.h"
#include "ownership.h"
#include "types.h"

namespace morva::py {

extern PyMethodDef PARSE_HEADER_DEF;
extern PyMethodDef PARSE_HEADER_FULL_DEF;
extern PyMethodDef READ_UNTIL_PIXELS_DEF;
extern PyMethodDef IS_DICOM_PART10_DEF;
extern PyMethodDef GET_MORVA_META_DEF;
extern PyMethodDef GROUP_SERIES_DEF;
extern PyMethodDef CREATE_DCM_AS_BYTES_DEF;

// A new DeidProfile object holding `profile` (dcm/deid.cpp).
PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile);

}  // namespace morva::py
