// What each binding file contributes to the submodule `dcm`. lib.cpp registers the functions in
// their public order and adds the classes.
#pragma once

#include <memory>

#include "dcm/header.h"
#include "deid/profile.h"
#include "py_util.h"

namespace morva::py {

extern PyMethodDef PARSE_HEADER_DEF;
extern PyMethodDef PARSE_HEADER_FULL_DEF;
extern PyMethodDef READ_UNTIL_PIXELS_DEF;
extern PyMethodDef IS_DICOM_PART10_DEF;
extern PyMethodDef CREATE_DCM_AS_BYTES_DEF;

// Header map and rows as Python objects (new references; nullptr with an exception on failure).
PyObject* header_map_to_dict(const dcm::HeaderMap& map);
PyObject* header_rows_to_list(const std::vector<dcm::DicomHeaderRow>& rows);

// The class DeidProfile (dcm/deid.cpp): created once per process (a new reference each call).
PyObject* make_deid_profile_type();
// A new DeidProfile object holding `profile`; the class must exist.
PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile);
// {"warnings": [...], "errors": [...]}, keys in that order.
PyObject* validation_report_to_pydict(const deid::ValidationReport& report);

// A text in double quotes with quotes, backslashes and control characters escaped (the diagnostic
// form of an error message: "a \"b\"\n").
std::string debug_quoted(std::string_view s);

// Text of the last OS error as "{text} (os error {n})".
std::string os_error_text(int err);

}  // namespace morva::py
