// is_dicom_part10(path)
#include <fcntl.h>
#include <unistd.h>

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
    // O_NONBLOCK: a FIFO without a writer must not hang the interpreter (it holds the lock);
    // regular files ignore the flag.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return raise(PyExc_OSError, "Could not open file: " + os_error_text(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(fd, "rb"), std::fclose);
    if (!f) {
      int err = errno;
      ::close(fd);
      return raise(PyExc_OSError, "Could not open file: " + os_error_text(err));
    }
    auto r = dcm::is_dicom_part10(f.get());
    if (!r) return raise(PyExc_OSError, "Failed to read file: " + r.error());
    return PyBool_FromLong(*r ? 1 : 0);
  });
}

}  // namespace

PyMethodDef IS_DICOM_PART10_DEF = {"is_dicom_part10", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(is_dicom_part10)),
                                   METH_FASTCALL | METH_KEYWORDS, "is_dicom_part10(path)\n--\n\n"};

}  // namespace morva::py
