// Ownership and the exception boundary of the binding: owned references, raising, and the wrapper
// every entry point runs in so that no C++ exception reaches the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "support/long_work.h"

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

// Raises `type` with `msg` and returns nullptr.
inline std::nullptr_t raise(PyObject* type, const std::string& msg) {
  PyErr_SetString(type, msg.c_str());
  return nullptr;
}

// Raises the OSError subclass that Python picks for error number `code` (FileNotFoundError for
// ENOENT, PermissionError for EACCES, ...), with .errno set and `msg` as its whole text; returns nullptr.
inline std::nullptr_t raise_os_error(int code, const std::string& msg) {
  // OSError(code, "") chooses the subclass as open() would; the exception raised is made from the
  // message alone so that its text stays the message (an OSError with a strerror prints "[Errno n]").
  Ref probe = Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", code, ""));
  if (!probe) return nullptr;
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(probe.get()));
  Ref exc = Ref::steal(PyObject_CallFunction(type, "s", msg.c_str()));
  if (!exc) return nullptr;
  Ref number = Ref::steal(PyLong_FromLong(code));
  if (!number || PyObject_SetAttrString(exc.get(), "errno", number.get()) < 0) return nullptr;
  PyErr_SetObject(type, exc.get());
  return nullptr;
}

// Runs f() without the interpreter lock and takes the lock back however f() ends (an exception
// included). f() must not touch Python objects; the data it reads must not change while it runs
// (immutable bytes, a loaded profile, a settings snapshot).
template <typename F>
decltype(auto) without_gil(F&& f) {
  struct Restore {
    PyThreadState* state;
    ~Restore() { PyEval_RestoreThread(state); }
  } restore{PyEval_SaveThread()};
  return f();
}

// Runs f() as without_gil does when its work proves long: the lock is kept through the first
// `budget` units of work the core reports (LongWork: about one element read each) and given up there. A call
// of a few microseconds then costs no hand-over, which with another thread waiting for the lock is two thread
// switches, more than such a call takes. f() obeys without_gil's rules throughout.
template <typename F>
decltype(auto) without_gil_when_long(std::size_t budget, F&& f) {
  struct Restore {
    PyThreadState* state = nullptr;
    ~Restore() {
      if (state != nullptr) PyEval_RestoreThread(state);
    }
  } restore;
  support::LongWork work(
      budget, [](void* r) { static_cast<Restore*>(r)->state = PyEval_SaveThread(); }, &restore);
  return f();
}

// Header reads keep the lock through this many elements read (5 to 20 us of reading): most files'
// headers, not a multi-frame file's functional groups.
inline constexpr std::size_t HEADER_WORK_BUDGET = 1024;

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

// An entry point of any signature in a PyMethodDef.
template <typename F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace morva::py
