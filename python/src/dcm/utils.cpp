// is_dicom_part10(path)
#include <cstring>

#include "dcm/reader.h"
#include "module.h"
#include "support/file.h"

namespace morva::py {

namespace {

PyObject* is_dicom_part10(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path"};
    PyObject* a[1];
    if (!parse_args("is_dicom_part10", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto path = arg_path(a[0], "path");
    if (!path) return nullptr;
    // Opening, reading and closing touch no Python object: other threads run meanwhile.
    auto r = without_gil([&]() -> Result<Result<bool, support::OsError>, support::OsError> {
      MORVA_ASSIGN_OR_RETURN(support::FileStream f, support::open_stream_for_reading(*path));
      return dcm::is_dicom_part10(f.get());
    });
    // Raises an OSError subclass that matches the errno of the failed open.
    if (!r) return raise_os_error(r.error().code, "Could not open file: " + r.error().text());
    // A read failure also raises an OSError subclass, with the message taken from strerror of its
    // code.
    if (!*r)
      return raise_os_error(r->error().code,
                            std::string("Failed to read file: ") + std::strerror(r->error().code));
    // True only when the file was read and recognised as DICOM Part 10.
    return PyBool_FromLong(**r ? 1 : 0);
  });
}

}  // namespace

PyMethodDef IS_DICOM_PART10_DEF = {"is_dicom_part10", as_cfunction(is_dicom_part10),
                                   METH_FASTCALL | METH_KEYWORDS, "is_dicom_part10(path)\n--\n\n"};

}  // namespace morva::py
