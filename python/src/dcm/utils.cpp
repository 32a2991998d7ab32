// is_dicom_part10(path)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dcm/reader.h"
#include "module.h"

namespace morva::py {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

PyObject* is_dicom_part10(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path"};
    PyObject* a[1];
    if (!parse_args("is_dicom_part10", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto path = arg_str(a[0], "path");
    if (!path) return nullptr;
    std::string p(*path);
    if (p.find('\0') != std::string::npos) return raise(PyExc_OSError, "Could not open file: " + os_error_text(EINVAL));
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "rb"), std::fclose);
    if (!f) return raise(PyExc_OSError, "Could not open file: " + os_error_text(errno));
    auto r = dcm::is_dicom_part10(f.get());
    if (!r) return raise(PyExc_OSError, "Failed to read file: " + r.error());
    return PyBool_FromLong(*r ? 1 : 0);
  });
}

}  // namespace

PyMethodDef IS_DICOM_PART10_DEF = {"is_dicom_part10", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(is_dicom_part10)),
                                   METH_FASTCALL | METH_KEYWORDS, "is_dicom_part10(path)\n--\n\n"};

}  // namespace morva::py
