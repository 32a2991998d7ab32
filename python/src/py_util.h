// Small RAII and conversion helpers for the binding layer (CPython limited API 3.11).
//
// Every module function is METH_FASTCALL | METH_KEYWORDS and starts with ArgParser:
//
//   static PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static const char* const NAMES[] = {"bytes", "include_tags"};
//     PyObject* a[2];
//     if (!parse_args("parse_header", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
//     ...
//   }
//
// Converters raise TypeError "argument '{name}': {reason}" and return false/nullopt on mismatch.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/tag.h"
#include "dcm/value.h"

namespace morva::py {

// An owned reference. Construct with steal() or borrow(); release() hands the reference back.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// Fills out[0..names.size()) from positional and keyword arguments; absent optional ones are
// nullptr (None counts as absent). Raises the usual TypeErrors for missing/surplus arguments.
bool parse_args(const char* fname, std::span<const char* const> names, int required, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Raises TypeError "argument '{name}': {reason}".
void raise_arg_error(const char* name, const std::string& reason);
// "expected bytes, got bytearray" style reason.
std::string expected_got(const char* expected, PyObject* got);

// A bytes object's contents (only exact bytes or subclasses; no other buffers). The view lives as
// long as the object.
std::optional<std::span<const std::uint8_t>> arg_bytes(PyObject* o, const char* name);
std::optional<std::string_view> arg_str(PyObject* o, const char* name);
// A sequence (list, tuple, or any other) of str; a str itself is rejected.
std::optional<std::vector<std::string>> arg_str_list(PyObject* o, const char* name);
// A real dict with str keys; values converted with py_to_dicom_value.
std::optional<std::vector<std::pair<std::string, dcm::DicomValue>>> arg_header_dict(PyObject* o, const char* name);
std::optional<bool> arg_bool(PyObject* o, const char* name);
// A list/tuple of (group, element) pairs, each pair a tuple or list of two ints. Wrong types raise
// TypeError, numbers outside 0..65535 OverflowError, both as "argument '{name}': {reason}".
std::optional<std::vector<codec::Tag>> arg_tag_pairs(PyObject* o, const char* name);

// UTF-8 view of a str (nullptr + exception on failure).
std::optional<std::string_view> str_view(PyObject* o);
PyObject* new_str(std::string_view s);  // invalid UTF-8 is replaced, never an error
PyObject* new_bytes(std::span<const std::uint8_t> b);

PyObject* dicom_value_to_py(const dcm::DicomValue& v);
// Never fails except on memory exhaustion (then returns nullopt with MemoryError set).
std::optional<dcm::DicomValue> py_to_dicom_value(PyObject* o);

// A heap type whose name carries no module (spec->name without a dot). CPython warns about such
// types with a DeprecationWarning at creation; the warning is silenced here so that callers running
// with warnings as errors can still use the type.
PyObject* type_without_module(PyType_Spec* spec);

// Raises `type` with `msg` and returns nullptr.
std::nullptr_t raise(PyObject* type, const std::string& msg);

// Runs f() without the interpreter lock and takes the lock back however f() ends (an exception
// included). f() must not touch Python objects; the data it reads must be immutable while it runs.
template <typename F>
decltype(auto) without_gil(F&& f) {
  struct Restore {
    PyThreadState* state;
    ~Restore() { PyEval_RestoreThread(state); }
  } restore{PyEval_SaveThread()};
  return f();
}

// Runs f() and turns stray C++ exceptions into Python ones, so that none escapes into the interpreter.
template <typename F>
PyObject* guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unexpected internal error");
    return nullptr;
  }
}

}  // namespace morva::py
