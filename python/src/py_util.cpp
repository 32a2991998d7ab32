/*
 * Shared helpers of the binding: argument parsing for fastcall entry points, typed argument
 * readers, and conversions between Python objects and dcm::DicomValue in both directions.
 * parse_args fills one slot per parameter name, with absent arguments and None both left as
 * nullptr. The readers check one slot each; on failure they set a Python exception (mostly
 * TypeError of the form "argument 'name': ...") and return nullopt, and callers pass that on by
 * returning nullptr. Returned string_views and spans point into the Python object's own buffer and
 * hold only while that object stays alive.
 */
#include "py_util.h"

#include <algorithm>

namespace morva::py {

// Returns nullptr so that an entry point can raise and return in one statement: `return
// raise(...)`.
std::nullptr_t raise(PyObject* type, const std::string& msg) {
  PyErr_SetString(type, msg.c_str());
  return nullptr;
}

// `out` must have room for names.size() slots. Vectorcall passes positional values first and then
// keyword values, in the order of kwnames, at args[nargs + k]. For example, with names {"a", "b"}
// the call f(1, a=2) fails with "argument for f() given by name ('a') and position (1)".
bool parse_args(const char* fname, std::span<const char* const> names, int required, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(names.size());
  // Every slot starts empty, so any parameter that is not given reads as absent.
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = nullptr;
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", fname, n, n == 1 ? "" : "s",
                 nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      Py_ssize_t idx = -1;
      for (Py_ssize_t i = 0; i < n; ++i) {
        // Keywords are matched by a linear compare against the ASCII names, which is enough for
        // the two or three parameters each entry point has.
        if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
          idx = i;
          break;
        }
      }
      if (idx < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
        return false;
      }
      if (out[idx] != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)", fname,
                     names[idx], idx + 1);
        return false;
      }
      out[idx] = args[nargs + k];
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    // None counts as absent for every parameter, so passing None for a required one reports it as
    // missing rather than as a wrong type.
    if (out[i] == Py_None) out[i] = nullptr;
    if (out[i] == nullptr && i < required) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", fname, names[i], i + 1);
      return false;
    }
  }
  return true;
}

// For example, name "bytes" with reason "'bytes' expected, got 'int'" becomes the TypeError
// "argument 'bytes': 'bytes' expected, got 'int'".
void raise_arg_error(const char* name, const std::string& reason) {
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, reason.c_str());
}

// Builds "'str' expected, got 'int'". The prefix for "str" is 20 characters long, so substr(20) of
// the result is "'int'", which is how the dict-key messages are made. If the type name cannot be
// read, its error is cleared and the quotes are left empty.
std::string expected_got(const char* expected, PyObject* got) {
  std::string s = std::string("'") + expected + "' expected, got '";
  Ref tname = Ref::steal(PyType_GetName(Py_TYPE(got)));
  if (tname) {
    if (auto v = str_view(tname.get())) s.append(*v);
  } else {
    PyErr_Clear();
  }
  return s + "'";
}

// Fails with an exception set for text that has no UTF-8 form, such as a lone surrogate. The view
// reads the str object's cached UTF-8 copy.
std::optional<std::string_view> str_view(PyObject* o) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (p == nullptr) return std::nullopt;
  return std::string_view(p, static_cast<std::size_t>(n));
}

PyObject* new_str(std::string_view s) {
  // Bytes that are not valid UTF-8 become U+FFFD instead of raising, so the text of a malformed
  // header still comes back.
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* new_bytes(std::span<const std::uint8_t> b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

// Only bytes and its subclasses are accepted; bytearray and memoryview are refused. The span
// points into the object's own storage.
std::optional<std::span<const std::uint8_t>> arg_bytes(PyObject* o, const char* name) {
  if (o == nullptr || !PyBytes_Check(o)) {
    raise_arg_error(name, o ? expected_got("bytes", o) : "'bytes' expected");
    return std::nullopt;
  }
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &p, &n) < 0) return std::nullopt;
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n));
}

// When the encoding fails, `v` is already nullopt, so returning it reports the argument error that
// was just raised.
std::optional<std::string_view> arg_str(PyObject* o, const char* name) {
  if (o == nullptr || !PyUnicode_Check(o)) {
    raise_arg_error(name, o ? expected_got("str", o) : "'str' expected");
    return std::nullopt;
  }
  auto v = str_view(o);
  if (!v) {
    // Lone surrogates cannot be UTF-8: report them as a bad argument, not an internal error.
    PyErr_Clear();
    raise_arg_error(name, "string is not valid UTF-8");
  }
  return v;
}

// Any sequence is accepted, but a str is refused even though it is a sequence of str.
std::optional<std::vector<std::string>> arg_str_list(PyObject* o, const char* name) {
  // Any sequence, not only list and tuple; a str is a sequence of str but never a list of names.
  if (o == nullptr || PyUnicode_Check(o) || !PySequence_Check(o)) {
    raise_arg_error(name, o ? expected_got("Sequence[str]", o) : "'Sequence[str]' expected");
    return std::nullopt;
  }
  Py_ssize_t n = PySequence_Size(o);
  // A len() that fails gives the same message as a non-sequence, except that a MemoryError is kept
  // as it is.
  if (n < 0) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return std::nullopt;
    PyErr_Clear();
    raise_arg_error(name, expected_got("Sequence[str]", o));
    return std::nullopt;
  }
  std::vector<std::string> out;
  // The reserve is capped at 4096 entries, so a huge __len__ cannot force a huge allocation before
  // the items are read.
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), 4096));  // a sequence's __len__ may lie
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) return std::nullopt;
    if (!PyUnicode_Check(item.get())) {
      raise_arg_error(name, expected_got("str", item.get()) + " at index " + std::to_string(i));
      return std::nullopt;
    }
    auto v = str_view(item.get());
    if (!v) {
      PyErr_Clear();
      raise_arg_error(name, "string is not valid UTF-8 at index " + std::to_string(i));
      return std::nullopt;
    }
    out.emplace_back(*v);
  }
  return out;
}

// Only True and False are accepted; 0 and 1 are refused.
std::optional<bool> arg_bool(PyObject* o, const char* name) {
  if (o == nullptr || !PyBool_Check(o)) {
    raise_arg_error(name, o ? expected_got("bool", o) : "'bool' expected");
    return std::nullopt;
  }
  return o == Py_True;
}

// Takes a list or tuple of 2-item tuples or lists of ints; for example [(8, 16)] becomes one
// Tag(8, 16).
std::optional<std::vector<codec::Tag>> arg_tag_pairs(PyObject* o, const char* name) {
  if (o == nullptr || !(PyList_Check(o) || PyTuple_Check(o))) {
    raise_arg_error(name, o ? expected_got("Sequence[tuple[int, int]]", o) : "'Sequence[tuple[int, int]]' expected");
    return std::nullopt;
  }
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return std::nullopt;
  std::vector<codec::Tag> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const std::string at = " at index " + std::to_string(i);
    Ref pair = Ref::steal(PySequence_GetItem(o, i));
    if (!pair) return std::nullopt;
    if (!(PyTuple_Check(pair.get()) || PyList_Check(pair.get())) || PySequence_Size(pair.get()) != 2) {
      raise_arg_error(name, expected_got("tuple[int, int]", pair.get()) + at);
      return std::nullopt;
    }
    std::uint16_t parts[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
      Ref item = Ref::steal(PySequence_GetItem(pair.get(), k));
      if (!item) return std::nullopt;
      if (!PyLong_Check(item.get())) {
        raise_arg_error(name, expected_got("int", item.get()) + at);
        return std::nullopt;
      }
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(item.get(), &overflow);
      if (v == -1 && PyErr_Occurred()) return std::nullopt;
      // A negative value, or a value above 65535, raises OverflowError rather than TypeError; the
      // message ends with the index of the pair.
      if (overflow != 0 || v < 0 || v > 0xFFFF) {
        PyErr_Format(PyExc_OverflowError, "argument '%s': %s", name,
                     ("group and element must be within 0 to 65535" + at).c_str());
        return std::nullopt;
      }
      parts[k] = static_cast<std::uint16_t>(v);
    }
    out.emplace_back(parts[0], parts[1]);
  }
  return out;
}

// Unlike arg_header_keys, this converts every value in the dict, and it rejects a key with no
// UTF-8 form instead of skipping it.
std::optional<std::vector<std::pair<std::string, dcm::DicomValue>>> arg_header_dict(PyObject* o, const char* name) {
  if (o == nullptr || !PyDict_Check(o)) {
    raise_arg_error(name, o ? expected_got("dict", o) : "'dict' expected");
    return std::nullopt;
  }
  std::vector<std::pair<std::string, dcm::DicomValue>> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(o)));
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(o, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) {
      raise_arg_error(name, "dict keys must be str, got " + expected_got("str", k).substr(20));
      return std::nullopt;
    }
    auto key = str_view(k);
    if (!key) {
      PyErr_Clear();
      raise_arg_error(name, "dict key is not valid UTF-8");
      return std::nullopt;
    }
    // Values may run Python code (__index__, __repr__); keep the key and value alive meanwhile.
    Ref kref = Ref::borrow(k), vref = Ref::borrow(v);
    auto val = py_to_dicom_value(v);
    if (!val) return std::nullopt;
    out.emplace_back(std::string(*key), std::move(*val));
  }
  return out;
}

PyObject* dicom_value_to_py(const dcm::DicomValue& v) {
  using K = dcm::DicomValue::Kind;
  // Each item is stored as soon as it is made; if one item fails, the partly filled list is
  // dropped through its Ref.
  auto list_of = [](const auto& items, auto make) -> PyObject* {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = make(items[i]);
      if (item == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
  };
  switch (v.kind()) {
    case K::Int: return PyLong_FromLongLong(v.as_int());
    case K::Float: return PyFloat_FromDouble(v.as_float());
    case K::Str: return new_str(v.as_str());
    case K::StrList: return list_of(v.as_str_list(), [](const std::string& s) { return new_str(s); });
    case K::IntList: return list_of(v.as_int_list(), [](std::int64_t i) { return PyLong_FromLongLong(i); });
    case K::FloatList: return list_of(v.as_float_list(), [](double d) { return PyFloat_FromDouble(d); });
    case K::None: Py_RETURN_NONE;
    case K::Unsupported: return new_str(v.unsupported_text());
  }
  // Reached only for a kind outside the enumerators listed above; such a value becomes None.
  Py_RETURN_NONE;
}

namespace {

// The fallbacks below clear ordinary errors and try the next conversion, but a pending MemoryError
// makes the whole conversion fail.
bool memory_error_pending() {
  return PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError);
}

// Accepts anything with __index__, bool included (True gives 1). A value outside the int64 range
// gives nullopt with no error set, so that the float path can try next.
std::optional<std::int64_t> as_int64(PyObject* o) {
  if (!PyIndex_Check(o)) return std::nullopt;
  Ref idx = Ref::steal(PyNumber_Index(o));
  if (!idx) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// Accepts only int and float, including their subclasses. An int too large for a double overflows;
// that error is cleared and the result is nullopt.
std::optional<double> as_double(PyObject* o) {
  if (!PyFloat_Check(o) && !PyLong_Check(o)) return std::nullopt;
  double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

}  // namespace

// The conversions are tried in order: None, int-like, float, str, and then any non-dict sequence
// as a str list, an int list or a float list. Anything left becomes Unsupported with its repr. For
// example, 2**70 fails as_int64 and becomes a float. [1, 2.5] fails the str and int passes, and
// becomes FloatList [1.0, 2.5]. An empty sequence passes the all-str check and becomes an empty
// StrList.
std::optional<dcm::DicomValue> py_to_dicom_value(PyObject* o) {
  if (o == Py_None) return dcm::DicomValue::none();
  if (auto i = as_int64(o)) return dcm::DicomValue::integer(*i);
  if (auto d = as_double(o)) return dcm::DicomValue::floating(*d);
  if (PyUnicode_Check(o)) {
    // A str with no UTF-8 form does not fail here; it falls through to the repr fallback at the
    // end.
    if (auto s = str_view(o)) return dcm::DicomValue::str(std::string(*s));
    PyErr_Clear();
  } else if (PySequence_Check(o) && !PyDict_Check(o)) {
    Py_ssize_t n = PySequence_Size(o);
    if (n >= 0) {
      std::vector<Ref> items;
      items.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), 4096));  // __len__ may lie
      bool ok = true;
      // All items are fetched first, so each of the three list passes below reads the same
      // objects.
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        Ref it = Ref::steal(PySequence_GetItem(o, i));
        if (!it) ok = false;
        else items.push_back(std::move(it));
      }
      if (ok) {
        bool all_str = true;
        std::vector<std::string> strs;
        for (auto& it : items) {
          // A str item with no UTF-8 form ends the str pass the same way a non-str item does; the
          // error it sets is cleared just after.
          auto s = PyUnicode_Check(it.get()) ? str_view(it.get()) : std::nullopt;
          if (!s) {
            all_str = false;
            break;
          }
          strs.emplace_back(*s);
        }
        if (all_str) return dcm::DicomValue::str_list(std::move(strs));
        PyErr_Clear();
        std::vector<std::int64_t> ints;
        for (auto& it : items) {
          auto i = as_int64(it.get());
          if (!i) break;
          ints.push_back(*i);
        }
        if (ints.size() == items.size()) return dcm::DicomValue::int_list(std::move(ints));
        std::vector<double> floats;
        for (auto& it : items) {
          auto i = as_int64(it.get());
          // Int-like items are converted through int64 first, so an int inside the range keeps its
          // exact value before the cast to double.
          auto d = i ? std::optional<double>(static_cast<double>(*i)) : as_double(it.get());
          if (!d) break;
          floats.push_back(*d);
        }
        if (floats.size() == items.size()) return dcm::DicomValue::float_list(std::move(floats));
      } else if (memory_error_pending()) {
        return std::nullopt;
      }
    }
    if (memory_error_pending()) return std::nullopt;
    PyErr_Clear();
  }
  // If repr fails, the text stays empty and the result is "Unsupported type: ".
  Ref r = Ref::steal(PyObject_Repr(o));
  std::string text;
  if (r) {
    if (auto s = str_view(r.get())) text = *s;
  }
  if (memory_error_pending()) return std::nullopt;
  PyErr_Clear();
  return dcm::DicomValue::unsupported("Unsupported type: " + text);
}

// Creates the type from `spec` while DeprecationWarning is ignored, and then restores the warning
// filters. The result is a new reference, or nullptr with an exception set.
PyObject* type_without_module(PyType_Spec* spec) {
  // with warnings.catch_warnings(): warnings.simplefilter("ignore", DeprecationWarning); make the type
  Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return nullptr;
  Ref guard = Ref::steal(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  if (!guard) return nullptr;
  Ref entered = Ref::steal(PyObject_CallMethod(guard.get(), "__enter__", nullptr));
  if (!entered) return nullptr;
  Ref ignored = Ref::steal(
      PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore", PyExc_DeprecationWarning));
  Ref type;
  // The type is created only when the filter was set; otherwise the simplefilter error is the one
  // reported.
  if (ignored) type = Ref::steal(PyType_FromSpec(spec));
  // Restore the filters whatever happened; keep the first error.
  PyObject *et, *ev, *tb;
  // The pending error is taken out so that __exit__ runs with no exception set; if __exit__ were
  // called with an error pending, its result could not be trusted.
  PyErr_Fetch(&et, &ev, &tb);
  Ref exited = Ref::steal(PyObject_CallMethod(guard.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  // An earlier error is put back after __exit__ and takes precedence over any error from __exit__
  // itself.
  if (et != nullptr) {
    PyErr_Restore(et, ev, tb);
    return nullptr;
  }
  // If only __exit__ failed, its error is reported and the type that was made is released.
  if (!exited) return nullptr;
  return type.release();
}

}  // namespace morva::py
