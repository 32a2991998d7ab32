// read_until_pixels(path, stop_tags=None)
#include "dcm/partial.h"

#include "module.h"

namespace morva::py {
namespace {

PyObject* read_until_pixels(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path", "stop_tags"};
    PyObject* a[2];
    // Only path is required; a stop_tags of None means only the default stop tags apply.
    if (!parse_args("read_until_pixels", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto path = arg_path(a[0], "path");
    if (!path) return nullptr;
    std::vector<codec::Tag> tags;
    if (a[1] != nullptr) {
      auto t = arg_tag_pairs(a[1], "stop_tags");
      if (!t) return nullptr;
      tags = std::move(*t);
    }
    // The defaults follow the caller's tags (the core adds them again, which changes nothing).
    tags.insert(tags.end(), dcm::STOP_TAGS.begin(), dcm::STOP_TAGS.end());
    // Opening and reading both run without the interpreter lock; the descriptor comes from
    // open_and_read's result.
    auto o = open_and_read(*path, [&](int fd) { return dcm::read_until_pixels(fd, tags, std::nullopt); });
    // An open failure raises the OSError subclass that matches its errno.
    if (!o.fd) return raise_os_error(o.fd.error().code, "Could not open file: " + o.fd.error().text());
    // A read failure becomes a RuntimeError carrying the core's message.
    if (!o.bytes) return raise(PyExc_RuntimeError, o.bytes.error());
    return new_bytes(*o.bytes);
  });
}

}  // namespace

PyMethodDef READ_UNTIL_PIXELS_DEF = {"read_until_pixels", as_cfunction(read_until_pixels),
                                     METH_FASTCALL | METH_KEYWORDS,
                                     "read_until_pixels(path, stop_tags=None)\n--\n\n"};

}  // namespace morva::py
