// What each binding file contributes to the submodule `dcm`. lib.cpp registers the functions in
// their public order and adds the classes.
#pragma once

#include "py_util.h"

namespace morva::py {

extern PyMethodDef IS_DICOM_PART10_DEF;

// Text of the last OS error as "{text} (os error {n})".
std::string os_error_text(int err);

}  // namespace morva::py
