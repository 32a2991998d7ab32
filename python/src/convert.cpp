#include "convert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "types.h"

namespace morva::py {

std::optional<std::string_view> str_view(PyObject* o) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (p == nullptr) return std::nullopt;
  return std::string_view(p, static_cast<std::size_t>(n));
}

PyObject* new_str(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* new_str_list(std::span<const std::string> items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = new_str(items[i]);
    if (s == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s);  // steals s
  }
  return list.release();
}

PyObject* new_bytes(std::span<const std::uint8_t> b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                   static_cast<Py_ssize_t>(b.size()));
}

PyObject* encoded_to_bytes(const codec::EncodedFile& f) {
  const std::size_t size = f.size();
  if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  Ref result = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!result) return nullptr;
  auto* dst = reinterpret_cast<std::uint8_t*>(PyBytes_AsString(result.get()));
  without_gil([&] { f.copy_to(dst); });
  return result.release();
}

// ---- core values to Python ----

PyObject* dicom_value_to_py(const dcm::DicomValue& v) {
  using K = dcm::DicomValue::Kind;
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
    case K::Int:
      return PyLong_FromLongLong(v.as_int());
    case K::Float:
      return PyFloat_FromDouble(v.as_float());
    case K::Str:
      return new_str(v.as_str());
    case K::StrList:
      return new_str_list(v.as_str_list());
    case K::IntList:
      return list_of(v.as_int_list(), [](std::int64_t i) { return PyLong_FromLongLong(i); });
    case K::FloatList:
      return list_of(v.as_float_list(), [](double d) { return PyFloat_FromDouble(d); });
    case K::None:
      Py_RETURN_NONE;
    case K::Unsupported:
      return new_str(v.unsupported_text());
  }
  Py_RETURN_NONE;
}

// ---- Python to core values ----

namespace {

// The common exact built-in types converted directly, with the result the general path below gives
// them; nullopt leaves the object to that path.
std::optional<dcm::DicomValue> convert_plain(PyObject* v) {
  if (v == Py_None) return dcm::DicomValue::none();
  if (PyUnicode_CheckExact(v)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v, &n);
    if (p == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return dcm::DicomValue::str(std::string(p, static_cast<std::size_t>(n)));
  }
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0 || (i == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return dcm::DicomValue::integer(i);
  }
  if (PyFloat_CheckExact(v)) return dcm::DicomValue::floating(PyFloat_AsDouble(v));
  // Non-empty lists and tuples of exact floats only (positions and orientations); anything else
  // goes the general way.
  bool list = PyList_CheckExact(v);
  if (!list && !PyTuple_CheckExact(v)) return std::nullopt;
  Py_ssize_t n = list ? PyList_Size(v) : PyTuple_Size(v);
  if (n <= 0) return std::nullopt;
  std::vector<double> floats;
  floats.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = list ? PyList_GetItem(v, i) : PyTuple_GetItem(v, i);  // borrowed
    if (item == nullptr || !PyFloat_CheckExact(item)) {
      PyErr_Clear();
      return std::nullopt;
    }
    floats.push_back(PyFloat_AsDouble(item));
  }
  return dcm::DicomValue::float_list(std::move(floats));
}

bool memory_error_pending() {
  return PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError);
}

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

std::optional<dcm::DicomValue> py_to_dicom_value(PyObject* o) {
  if (auto plain = convert_plain(o)) return plain;
  if (o == Py_None) return dcm::DicomValue::none();
  if (auto i = as_int64(o)) return dcm::DicomValue::integer(*i);
  if (auto d = as_double(o)) return dcm::DicomValue::floating(*d);
  if (PyUnicode_Check(o)) {
    if (auto s = str_view(o)) return dcm::DicomValue::str(std::string(*s));
    PyErr_Clear();
  } else if (PySequence_Check(o) && !PyDict_Check(o)) {
    Py_ssize_t n = PySequence_Size(o);
    if (n >= 0) {
      std::vector<Ref> items;
      items.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), 4096));  // __len__ may lie
      bool ok = true;
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        Ref it = Ref::steal(PySequence_GetItem(o, i));
        if (!it)
          ok = false;
        else
          items.push_back(std::move(it));
      }
      if (ok) {
        bool all_str = true;
        std::vector<std::string> strs;
        for (auto& it : items) {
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
  Ref r = Ref::steal(PyObject_Repr(o));
  std::string text;
  if (r) {
    if (auto s = str_view(r.get())) text = *s;
  }
  if (memory_error_pending()) return std::nullopt;
  PyErr_Clear();
  return dcm::DicomValue::unsupported("Unsupported type: " + text);
}

// ---- results as Python objects ----

namespace {

// Sets the map's keys into `dict` in order (a key already there keeps its place and takes the value).
bool set_header_entries(PyObject* dict, const dcm::HeaderMap& map) {
  // The default keywords (most keys of every dict) are interned strings with their hash computed
  // once.
  const auto& interned = module_state().header_keys;
  for (const auto& [key, value] : map) {
    Ref fresh;
    PyObject* k = nullptr;  // borrowed
    if (const int i = dcm::default_keyword_index(key); i >= 0) {
      k = interned[static_cast<std::size_t>(i)];
    } else {
      fresh = Ref::steal(new_str(key));
      if (!fresh) return false;
      k = fresh.get();
    }
    Ref v = Ref::steal(dicom_value_to_py(value));
    if (!v || PyDict_SetItem(dict, k, v.get()) < 0) return false;
  }
  return true;
}

PyObject* header_slot_to_py(const dcm::ParsedHeader& parsed, const dcm::HeaderSlot& slot) {
  using K = dcm::HeaderSlot::Kind;
  switch (slot.kind) {
    case K::Int:
      return PyLong_FromLongLong(slot.int_value);
    case K::Float:
      return PyFloat_FromDouble(slot.float_value);
    case K::Text:
      return new_str(slot.text);
    case K::Converted:
      return dicom_value_to_py(parsed.converted[slot.converted]);
    default:
      Py_RETURN_NONE;
  }
}

// Dicts of default keys with None values, one for each set of keys present lately: a copy of one
// (a copy of its key table) takes the values in place, where inserting the keys one by one grows
// and rebuilds a new dict's table three times. Direct-mapped, so that it cannot grow with what is
// read; touched only with the interpreter lock held, and kept for the life of the process.
class HeaderTemplates {
 public:
  // A new dict holding the keys of `present` (bit i: DEFAULT_HEADER_KEYWORDS[i]) in that order,
  // each None.
  PyObject* copy(std::uint32_t present) {
    Slot& s = slots_[(present * 0x9E3779B1u) >> (32 - SLOT_BITS)];
    if (s.dict == nullptr || s.present != present) {
      Ref fresh = Ref::steal(PyDict_New());
      if (!fresh) return nullptr;
      const auto& keys = module_state().header_keys;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if ((present >> i) & 1u && PyDict_SetItem(fresh.get(), keys[i], Py_None) < 0) return nullptr;
      PyObject* old = s.dict;
      s.dict = fresh.release();
      s.present = present;
      Py_XDECREF(old);
    }
    return PyDict_Copy(s.dict);
  }

 private:
  static constexpr unsigned SLOT_BITS = 6;
  struct Slot {
    std::uint32_t present = 0;
    PyObject* dict = nullptr;
  };
  std::array<Slot, std::size_t(1) << SLOT_BITS> slots_{};
};

static_assert(dcm::DEFAULT_HEADER_KEYWORDS.size() <= 32, "HeaderTemplates keeps the keys present in 32 bits");

}  // namespace

PyObject* parsed_header_to_dict(const dcm::ParsedHeader& parsed) {
  // The keys and values of parsed.to_map(), made straight from the slots.
  const auto& interned = module_state().header_keys;
  std::uint32_t present = 0;
  for (std::size_t i = 0; i < parsed.defaults.size(); ++i)
    if (parsed.defaults[i].kind != dcm::HeaderSlot::Kind::Absent) present |= 1u << i;
  Ref dict;
  if (parsed.identified.empty()) {
    static HeaderTemplates templates;
    dict = Ref::steal(templates.copy(present));
    if (!dict) return nullptr;
  } else {
    // The identifiers' keys come first.
    dict = Ref::steal(PyDict_New());
    if (!dict || !set_header_entries(dict.get(), parsed.identified)) return nullptr;
  }
  for (std::size_t i = 0; i < parsed.defaults.size(); ++i) {
    if (!((present >> i) & 1u)) continue;
    Ref v = Ref::steal(header_slot_to_py(parsed, parsed.defaults[i]));
    if (!v || PyDict_SetItem(dict.get(), interned[i], v.get()) < 0) return nullptr;
  }
  return dict.release();
}

namespace {

// A direct-mapped cache of Python strings: a slot holds the last string made for a key of its
// hash, so the same keywords and tags, which come back in every file, are made once, and the cache
// cannot grow with what is read. Touched only with the interpreter lock held; its strings live as
// long as the process, like the module state.
template <typename Key>
class StrCache {
 public:
  template <typename Make>
  PyObject* get(Key key, std::size_t hash, Make make) {
    Slot& s = slots_[hash & (SLOTS - 1)];
    if (s.str != nullptr && s.key == key) return Py_NewRef(s.str);
    PyObject* str = make();
    if (str == nullptr) return nullptr;
    PyObject* old = s.str;
    s.str = Py_NewRef(str);
    s.key = key;
    Py_XDECREF(old);
    return str;
  }

 private:
  static constexpr std::size_t SLOTS = 4096;
  struct Slot {
    Key key{};
    PyObject* str = nullptr;
  };
  std::array<Slot, SLOTS> slots_{};
};

// Static texts (dictionary keywords, private names, fixed words) by their address.
PyObject* fixed_str(const char* text, std::size_t size) {
  static StrCache<const char*> cache;
  const auto addr = reinterpret_cast<std::uintptr_t>(text);
  return cache.get(text, (addr ^ (addr >> 12)) * 0x9E3779B97F4A7C15u >> 52,
                   [&] { return new_str(std::string_view(text, size)); });
}

// "(gggg,eeee)" by tag.
PyObject* tag_str(const dcm::HeaderRows& rows, const dcm::HeaderRow& r) {
  static StrCache<std::uint32_t> cache;
  return cache.get(r.tag, (r.tag * 0x9E3779B1u) >> 20, [&] { return new_str(rows.tag_text(r)); });
}

PyObject* row_text(const dcm::HeaderRows& rows, const dcm::RowText& t) {
  if (t.fixed != nullptr) return fixed_str(t.fixed, t.size);
  return new_str(rows.view(t));
}

enum RowKey { PATH, KEYWORD, TAG, DEPTH, IS_SQ, VALUE };

// A dict with the six row keys, all None: every row dict is a copy of one (a new dict has room for
// five entries and would be resized on the sixth; a copy has its table and key order already).
PyObject* blank_row() {
  static PyObject* blank = [] {
    PyObject* d = PyDict_New();
    for (PyObject* k : module_state().row_keys)
      if (d != nullptr && PyDict_SetItem(d, k, Py_None) < 0) Py_CLEAR(d);
    return d;
  }();
  if (blank == nullptr) PyErr_NoMemory();
  return blank;
}

// Sets row key k of d to v (a new reference, or nullptr with an exception), consuming v.
bool set_row(PyObject* d, RowKey k, PyObject* v) {
  if (v == nullptr) return false;
  const int rc = PyDict_SetItem(d, module_state().row_keys[k], v);
  Py_DECREF(v);
  return rc == 0;
}

// True when the str s holds the UTF-8 text v.
bool same_text(PyObject* s, std::string_view v) {
  const auto text = str_view(s);  // an ASCII str's own bytes, no copy
  if (!text) PyErr_Clear();
  return text == v;
}

// Row dicts of elements the dictionaries know, with everything but the value filled in: most rows
// of a file are such an element, and copying one costs less than setting six keys. The path is the
// one of the row the template was made for; a row with another path (an item's element) sets its
// own. Direct-mapped like StrCache, so it cannot grow with the files read.
class RowTemplates {
 public:
  struct Template {
    PyObject* dict = nullptr;
    PyObject* path = nullptr;  // borrowed from dict
  };

  // The template for r (whose keyword is static text); nullptr with an exception.
  const Template* get(const dcm::HeaderRows& rows, const dcm::HeaderRow& r, bool path_is_keyword) {
    const Key key{r.tag, r.depth, r.keyword.fixed, r.is_sq, path_is_keyword};
    const auto addr = reinterpret_cast<std::uintptr_t>(key.keyword);
    const std::size_t h = ((addr ^ (std::uint64_t(r.tag) << 20) ^ (std::uint64_t(r.depth) << 8) ^
                            (r.is_sq ? 1 : 0) ^ (path_is_keyword ? 2 : 0)) *
                           0x9E3779B97F4A7C15u) >>
                          52;
    Slot& s = slots_[h];
    if (s.t.dict != nullptr && s.key == key) return &s.t;
    PyObject* blank = blank_row();
    if (blank == nullptr) return nullptr;
    Ref d = Ref::steal(PyDict_Copy(blank));
    if (!d) return nullptr;
    Ref kw = Ref::steal(fixed_str(r.keyword.fixed, r.keyword.size));
    Ref path = !kw || path_is_keyword ? Ref::borrow(kw.get()) : Ref::steal(row_text(rows, r.path));
    const bool ok = kw && path && set_row(d.get(), PATH, Py_NewRef(path.get())) &&
                    set_row(d.get(), KEYWORD, kw.release()) && set_row(d.get(), TAG, tag_str(rows, r)) &&
                    set_row(d.get(), DEPTH, PyLong_FromUnsignedLong(r.depth)) &&
                    set_row(d.get(), IS_SQ, Py_NewRef(r.is_sq ? Py_True : Py_False));
    if (!ok) return nullptr;
    PyObject* old = s.t.dict;
    s.t = Template{d.release(), path.get()};  // the dict holds the path
    s.key = key;
    Py_XDECREF(old);
    return &s.t;
  }

 private:
  struct Key {
    std::uint32_t tag = 0;
    std::uint32_t depth = 0;
    const char* keyword = nullptr;
    bool is_sq = false;
    bool path_is_keyword = false;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key;
    Template t;
  };
  std::array<Slot, 4096> slots_{};
};

// One row as a new dict; nullptr with an exception.
PyObject* row_dict(const dcm::HeaderRows& rows, const dcm::HeaderRow& r, PyObject* empty) {
  static RowTemplates templates;
  // A top-level element of the dictionary has its keyword for path: one string serves both.
  const bool path_is_keyword = r.path == r.keyword;
  if (r.keyword.fixed != nullptr && !r.is_item) {
    const RowTemplates::Template* t = templates.get(rows, r, path_is_keyword);
    if (t == nullptr) return nullptr;
    Ref d = Ref::steal(PyDict_Copy(t->dict));
    if (!d) return nullptr;
    if (!path_is_keyword && !same_text(t->path, rows.view(r.path)) &&
        !set_row(d.get(), PATH, row_text(rows, r.path)))
      return nullptr;
    if (!set_row(d.get(), VALUE, r.value.size == 0 ? Py_NewRef(empty) : row_text(rows, r.value)))
      return nullptr;
    return d.release();
  }
  PyObject* blank = blank_row();
  if (blank == nullptr) return nullptr;
  Ref d = Ref::steal(PyDict_Copy(blank));
  if (!d) return nullptr;
  Ref kw = Ref::steal(row_text(rows, r.keyword));
  if (!kw) return nullptr;
  const bool ok = set_row(d.get(), PATH, path_is_keyword ? Py_NewRef(kw.get()) : row_text(rows, r.path)) &&
                  set_row(d.get(), KEYWORD, kw.release()) &&
                  set_row(d.get(), TAG, r.is_item ? Py_NewRef(empty) : tag_str(rows, r)) &&
                  set_row(d.get(), DEPTH, PyLong_FromUnsignedLong(r.depth)) &&
                  set_row(d.get(), IS_SQ, Py_NewRef(r.is_sq ? Py_True : Py_False)) &&
                  set_row(d.get(), VALUE, r.value.size == 0 ? Py_NewRef(empty) : row_text(rows, r.value));
  return ok ? d.release() : nullptr;
}

}  // namespace

PyObject* header_rows_to_list(const dcm::HeaderRows& rows) {
  Ref empty = Ref::steal(new_str(""));
  if (!empty) return nullptr;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    PyObject* d = row_dict(rows, rows.rows[i], empty.get());
    if (d == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), d);
  }
  return list.release();
}

PyObject* morva_meta_to_dict(const dcm::MorvaMeta& meta) {
  const auto& keys = module_state().meta_keys;
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& e : meta) {
    PyObject* k = nullptr;  // borrowed from the module state
    for (std::size_t i = 0; i < std::size(dcm::MORVA_META_KEYS) && k == nullptr; ++i)
      if (dcm::MORVA_META_KEYS[i] == e.key) k = keys[i];
    Ref fresh;
    if (k == nullptr) {  // not a listed key: a fresh str rather than a wrong one
      fresh = Ref::steal(new_str(e.key));
      if (!fresh) return nullptr;
      k = fresh.get();
    }
    Ref v = Ref::steal(new_str(e.value));
    if (!v || PyDict_SetItem(dict.get(), k, v.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* validation_report_to_pydict(const deid::ValidationReport& report) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  Ref warnings = Ref::steal(new_str_list(report.warnings));
  if (!warnings || PyDict_SetItemString(dict.get(), "warnings", warnings.get()) < 0) return nullptr;
  Ref errors = Ref::steal(new_str_list(report.errors));
  if (!errors || PyDict_SetItemString(dict.get(), "errors", errors.get()) < 0) return nullptr;
  return dict.release();
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(s[++i]);  // C1 control, U+0080..U+009F
    } else {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out.push_back('"');
  return out;
}

}  // namespace morva::py
