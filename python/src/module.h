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

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "dcm/group.h"
#include "deid/profile.h"
#include "ownership.h"
#include "support/file.h"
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
// The profile applied to `bytes` without the interpreter lock, the output copied once into a new
// bytes object; an engine error is raised as ValueError with `error_prefix` in front (dcm/deid.cpp).
PyObject* deid_to_bytes(const deid::DeidProfile& profile, std::span<const std::uint8_t> bytes,
                        dcm::deid::DeidReport* report, const std::string& error_prefix);
// The change report as a new list of dicts with the keys path, action, selector, value_before,
// value_after (None for an absent value), in this order (dcm/deid.cpp).
PyObject* deid_report_to_pylist(const dcm::deid::DeidReport& report);

// Groups as a new list of DCMGroup objects (dcm/group.cpp).
PyObject* groups_to_list(std::vector<dcm::DCMGroup>&& groups);
// The (path, header dict) pairs of a grouping call, a list or tuple of (str, dict) 2-tuples; only
// the values under `keys` are converted (dcm/group.cpp).
std::optional<std::vector<dcm::PathHeader>> arg_path_header_pairs(PyObject* o, const char* name,
                                                                  std::span<const std::string_view> keys);

// A file opened and its start read by `read(fd)` without the interpreter lock (opening and reading
// touch no Python object): the open's failure, or the read's outcome.
struct OpenedRead {
  Result<support::FileDescriptor, support::OsError> fd = support::OsError{0};
  Result<std::vector<std::uint8_t>> bytes = Error{""};
};
template <typename Read>
OpenedRead open_and_read(const std::string& path, Read&& read) {
  OpenedRead o;
  without_gil([&] {
    o.fd = support::open_for_reading(path);
    if (o.fd) o.bytes = read(o.fd->get());
  });
  return o;
}

}  // namespace morva::py
