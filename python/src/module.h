// What each binding file contributes to the submodule `dcm`. lib.cpp registers the functions in
// their public order and adds the classes.
#pragma once

#include <memory>
#include <vector>

#include "dcm/group.h"
#include "dcm/header.h"
#include "dcm/meta.h"
#include "deid/profile.h"
#include "py_util.h"

namespace morva::py {

extern PyMethodDef PARSE_HEADER_DEF;
extern PyMethodDef PARSE_HEADER_FULL_DEF;
extern PyMethodDef READ_UNTIL_PIXELS_DEF;
extern PyMethodDef IS_DICOM_PART10_DEF;
extern PyMethodDef GET_MORVA_META_DEF;
extern PyMethodDef GROUP_SERIES_DEF;
extern PyMethodDef CREATE_DCM_AS_BYTES_DEF;

// Header map and rows as Python objects (new references; nullptr with an exception on failure).
PyObject* header_map_to_dict(const dcm::HeaderMap& map);
PyObject* header_rows_to_list(const std::vector<dcm::DicomHeaderRow>& rows);

// A header dict (a real dict with str keys, else TypeError naming `name`) with only the entries under
// `wanted` converted: values under other keys cannot change the result of an operation that never
// reads them, and converting them would only cost time. Keys that are not valid UTF-8 are skipped.
std::optional<dcm::HeaderMap> arg_header_keys(PyObject* o, const char* name, std::span<const std::string_view> wanted);

// A metadata map as a new dict from str to str.
PyObject* morva_meta_to_dict(const dcm::MorvaMeta& meta);
// Groups as a new list of DCMGroup objects (the type is made on first use).
PyObject* groups_to_list(std::vector<dcm::DCMGroup>&& groups);

// The class DeidProfile (dcm/deid.cpp): created once per process (a new reference each call).
PyObject* make_deid_profile_type();
// A new DeidProfile object holding `profile`; the class must exist.
PyObject* wrap_deid_profile(std::shared_ptr<const deid::DeidProfile> profile);
// {"warnings": [...], "errors": [...]}, keys in that order.
PyObject* validation_report_to_pydict(const deid::ValidationReport& report);

// A text in double quotes with quotes, backslashes and control characters escaped (the diagnostic
// form of an error message: "a \"b\"\n").
std::string debug_quoted(std::string_view s);

}  // namespace morva::py
