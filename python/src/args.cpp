/*
 * Turns the Python arguments of the module's fastcall functions into C++ values. parse_args first
 * places positional and keyword objects into a fixed slot array by name; each arg_* reader then
 * checks one slot and converts it, raising TypeError (OverflowError for tag numbers) and returning
 * nullopt on mismatch. expected_got builds the type-mismatch reasons, arg_sequence_length with
 * capped_reserve guards lengths that Python code reports, and each_entry walks real dicts with str
 * keys for arg_dict_items and arg_header_keys. Slots hold borrowed objects, and views from
 * arg_bytes and arg_str point into them.
 */
#include "args.h"

#include <algorithm>

#include "convert.h"

namespace morva::py {

bool parse_args(const char* fname, std::span<const char* const> names, int required, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(names.size());
  // Every slot starts empty so that absent arguments read as nullptr and the check for a name
  // given twice sees only positionally filled slots.
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = nullptr;
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", fname, n,
                 n == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  // In a vectorcall the keyword values follow the positional ones in args, in kwnames order, which
  // is why the value of keyword k is args[nargs + k].
  if (kwnames != nullptr) {
    Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      Py_ssize_t idx = -1;
      // Linear search by name: with names {"bytes", "include_tags"}, the key "include_tags" gives
      // idx 1.
      for (Py_ssize_t i = 0; i < n; ++i) {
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
    // With required = 1, f(b, None) leaves out[1] nullptr, while f(None) keeps out[0] as Py_None
    // so that arg_bytes reports "'bytes' expected, got 'NoneType'".
    if (out[i] == Py_None && i >= required) out[i] = nullptr;
    if (out[i] == nullptr && i < required) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", fname, names[i], i + 1);
      return false;
    }
  }
  return true;
}

void raise_arg_error(const char* name, const std::string& reason) {
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, reason.c_str());
}

std::string expected_got(const char* expected, PyObject* got) {
  std::string s = std::string("'") + expected + "' expected, got '";
  // PyType_GetName gives a new reference; if it fails the exception is cleared and the reason just
  // ends with an empty type name.
  Ref tname = Ref::steal(PyType_GetName(Py_TYPE(got)));
  if (tname) {
    if (auto v = str_view(tname.get())) s.append(*v);
  } else {
    PyErr_Clear();
  }
  return s + "'";
}

std::optional<std::span<const std::uint8_t>> arg_bytes(PyObject* o, const char* name) {
  if (o == nullptr || !PyBytes_Check(o)) {
    raise_arg_error(name, o ? expected_got("bytes", o) : "'bytes' expected");
    return std::nullopt;
  }
  char* p = nullptr;
  Py_ssize_t n = 0;
  // A failure here keeps the exception the conversion set.
  if (PyBytes_AsStringAndSize(o, &p, &n) < 0) return std::nullopt;
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string_view> arg_str(PyObject* o, const char* name) {
  if (o == nullptr || !PyUnicode_Check(o)) {
    raise_arg_error(name, o ? expected_got("str", o) : "'str' expected");
    return std::nullopt;
  }
  auto v = str_view(o);
  // v stays nullopt here, so the caller gets nullopt with the argument error set.
  if (!v) {
    // Lone surrogates cannot be UTF-8: report them as a bad argument, not an internal error.
    PyErr_Clear();
    raise_arg_error(name, "string is not valid UTF-8");
  }
  return v;
}

namespace {

// Whether the file system encoding is UTF-8 (it is unless a legacy locale is forced): then a valid
// str's UTF-8 text, cached in the object, is the file name and needs no encoding call.
bool fs_encoding_is_utf8() {
  // Computed once per process: a two-byte non-ASCII probe is encoded with the file system encoding
  // and compared byte for byte with its UTF-8 form.
  static const bool utf8 = [] {
    Ref probe = Ref::steal(PyUnicode_FromString("\xc3\xa9"));
    Ref enc = probe ? Ref::steal(PyUnicode_EncodeFSDefault(probe.get())) : Ref();
    bool same =
        enc && PyBytes_Size(enc.get()) == 2 && std::string_view(PyBytes_AsString(enc.get()), 2) == "\xc3\xa9";
    // Any error from probing is dropped; the answer is then false, which only sends every path
    // through the encoder.
    PyErr_Clear();
    return same;
  }();
  return utf8;
}

std::string bytes_text(PyObject* b) {
  return std::string(PyBytes_AsString(b), static_cast<std::size_t>(PyBytes_Size(b)));
}

}  // namespace

std::optional<std::string> arg_path(PyObject* o, const char* name) {
  const char* const EXPECTED = "str | os.PathLike";
  // Bytes are refused before PyOS_FSPath, which would otherwise accept them as a path.
  if (o == nullptr || PyBytes_Check(o)) {
    raise_arg_error(name, o ? expected_got(EXPECTED, o) : std::string("'") + EXPECTED + "' expected");
    return std::nullopt;
  }
  Ref fspath;
  if (!PyUnicode_Check(o)) {
    fspath = Ref::steal(PyOS_FSPath(o));
    if (!fspath) {
      // Only TypeError (the object is not path-like) becomes an argument error; anything else
      // raised by __fspath__ propagates unchanged.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::nullopt;
      PyErr_Clear();
      raise_arg_error(name, expected_got(EXPECTED, o));
      return std::nullopt;
    }
    // Bytes from __fspath__ already are the file name and are taken as they are.
    if (PyBytes_Check(fspath.get())) return bytes_text(fspath.get());
    o = fspath.get();
  }
  if (fs_encoding_is_utf8()) {
    if (auto v = str_view(o)) return std::string(*v);
    PyErr_Clear();  // lone surrogates: the encoder below turns escaped bytes back into bytes
  }
  Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(o));
  if (!encoded) {
    // A MemoryError propagates as itself; other encoding failures become the argument's TypeError.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return std::nullopt;
    PyErr_Clear();
    raise_arg_error(name, "path cannot be encoded for the file system");
    return std::nullopt;
  }
  return bytes_text(encoded.get());
}

PyObject* new_path_str(std::string_view path) {
  return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

std::optional<Py_ssize_t> arg_sequence_length(PyObject* o, const char* name, const char* expected) {
  Py_ssize_t n = PySequence_Size(o);
  if (n >= 0) return n;
  // A MemoryError is kept; any other failure of __len__ gives e.g. "'Sequence[str]' expected, got
  // 'Foo' whose length cannot be taken".
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) {
    PyErr_Clear();
    raise_arg_error(name, expected_got(expected, o) + " whose length cannot be taken");
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> arg_str_list(PyObject* o, const char* name) {
  // Any sequence, not only list and tuple; a str is a sequence of str but never a list of names.
  if (o == nullptr || PyUnicode_Check(o) || !PySequence_Check(o)) {
    raise_arg_error(name, o ? expected_got("Sequence[str]", o) : "'Sequence[str]' expected");
    return std::nullopt;
  }
  auto n = arg_sequence_length(o, name, "Sequence[str]");
  if (!n) return std::nullopt;
  std::vector<std::string> out;
  // A claimed length of a billion reserves only 4096 elements; the vector still grows as items
  // arrive.
  capped_reserve(out, *n);
  // A failing GetItem (for example IndexError when the sequence is shorter than its __len__ said)
  // propagates as it is.
  for (Py_ssize_t i = 0; i < *n; ++i) {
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

std::optional<bool> arg_bool(PyObject* o, const char* name) {
  if (o == nullptr || !PyBool_Check(o)) {
    raise_arg_error(name, o ? expected_got("bool", o) : "'bool' expected");
    return std::nullopt;
  }
  return o == Py_True;
}

std::optional<std::vector<codec::Tag>> arg_tag_pairs(PyObject* o, const char* name) {
  // Unlike arg_str_list, only lists and tuples are accepted here.
  if (o == nullptr || !(PyList_Check(o) || PyTuple_Check(o))) {
    raise_arg_error(
        name, o ? expected_got("Sequence[tuple[int, int]]", o) : "'Sequence[tuple[int, int]]' expected");
    return std::nullopt;
  }
  auto n = arg_sequence_length(o, name, "Sequence[tuple[int, int]]");
  if (!n) return std::nullopt;
  std::vector<codec::Tag> out;
  capped_reserve(out, *n);
  for (Py_ssize_t i = 0; i < *n; ++i) {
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
      // -1 with an exception set is a real failure; a plain -1 is a value and is rejected below as
      // negative.
      if (v == -1 && PyErr_Occurred()) return std::nullopt;
      // 65536 or -1 gives OverflowError, as does any value that overflows long long; True passes
      // as 1, since bool is an int subclass.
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

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a character.
std::size_t char_count(std::string_view s) {
  // Bytes of the form 10xxxxxx continue a character, so a two-byte character counts once, matching
  // PyUnicode_GetLength for valid UTF-8.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Calls visit(key, value) for each entry of the real dict `o`, whose keys must all be str; false
// (with the exception set) when `o` is no dict, a key no str, or visit fails.
template <typename F>
bool each_entry(PyObject* o, const char* name, F visit) {
  if (o == nullptr || !PyDict_Check(o)) {
    raise_arg_error(name, o ? expected_got("dict", o) : "'dict' expected");
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  // PyDict_Next yields borrowed references, so visit must take its own before running Python code.
  while (PyDict_Next(o, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) {
      // expected_got("str", k) begins with the 20 characters "'str' expected, got ", so substr(20)
      // keeps only the quoted type name, giving e.g. "dict keys must be str, got 'int'".
      raise_arg_error(name, "dict keys must be str, got " + expected_got("str", k).substr(20));
      return false;
    }
    if (!visit(k, v)) return false;
  }
  return true;
}

// Converts `v` and adds it to `out` under `key`; false with MemoryError when it cannot.
template <typename Out>
bool add_converted(Out& out, PyObject* k, std::string_view key, PyObject* v) {
  // Values may run Python code (__index__, __repr__); keep the key and value alive meanwhile.
  Ref kref = Ref::borrow(k), vref = Ref::borrow(v);
  // py_to_dicom_value falls back to an unsupported value for odd objects and returns nullopt only
  // with a MemoryError pending.
  auto val = py_to_dicom_value(v);
  if (!val) return false;
  out.emplace_back(std::string(key), std::move(*val));
  return true;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, Ref>>> arg_dict_items(PyObject* o, const char* name) {
  std::vector<std::pair<std::string, Ref>> out;
  // Reserve only for a real dict; each_entry raises the TypeError for anything else.
  if (o != nullptr && PyDict_Check(o)) out.reserve(static_cast<std::size_t>(PyDict_Size(o)));
  bool ok = each_entry(o, name, [&](PyObject* k, PyObject* v) {
    auto key = str_view(k);
    if (!key) {
      PyErr_Clear();
      raise_arg_error(name, "dict key is not valid UTF-8");
      return false;
    }
    out.emplace_back(std::string(*key), Ref::borrow(v));
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<dcm::HeaderMap> arg_header_keys(PyObject* o, const char* name,
                                              std::span<const std::string_view> wanted) {
  // Lengths (in characters) of the wanted keys: most other keys are passed over without reading
  // their text. Keys of 64 characters or more are always read.
  std::uint64_t lengths = 0;
  // Bit c of lengths marks a wanted key of c characters: wanted {"PatientName", "Modality"} sets
  // bits 11 and 8, so "StudyDate" (9) is skipped without its UTF-8 being made.
  for (std::string_view w : wanted) {
    std::size_t c = char_count(w);
    if (c < 64) lengths |= std::uint64_t{1} << c;
  }
  dcm::HeaderMap out;
  out.reserve(wanted.size());
  bool ok = each_entry(o, name, [&](PyObject* k, PyObject* v) {
    Py_ssize_t chars = PyUnicode_GetLength(k);
    // A key whose length bit is set or which is 64 characters or longer falls through to the exact
    // comparison below.
    if (chars >= 0 && chars < 64 && ((lengths >> chars) & 1) == 0) return true;
    auto key = str_view(k);
    if (!key) {
      // Lone surrogates: no wanted key (all valid UTF-8) can equal this one.
      PyErr_Clear();
      return true;
    }
    // A linear search over wanted; a length match alone does not admit a key.
    if (std::find(wanted.begin(), wanted.end(), *key) == wanted.end()) return true;
    // Each dict key is distinct, so each wanted key is added at most once.
    return add_converted(out, k, *key, v);
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace morva::py
