// group_series(path_meta_pairs, group_by_tags, split_localizer) and the class DCMGroup.
#include "dcm/group.h"

#include <new>

#include "module.h"

namespace morva::py {

namespace {

// A DCMGroup instance: the core record, constructed in place after the object header.
struct GroupObject {
  // The object header comes first, so a PyObject* to an instance can be cast to GroupObject*.
  // `group` is constructed with placement new in new_group and destroyed by hand in group_dealloc.
  PyObject_HEAD
  dcm::DCMGroup group;
};

// The cast is valid only for objects of the DCMGroup type.
GroupObject* as_group(PyObject* self) {
  return reinterpret_cast<GroupObject*>(self);
}

// Every direct construction from Python raises TypeError, e.g. "No constructor defined for
// DCMGroup"; instances come only from new_group. If the type name cannot be read, that error is
// raised instead.
PyObject* group_new(PyTypeObject* type, PyObject*, PyObject*) {
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

// The destructor runs explicitly to match the placement new in new_group, and it must run before
// the instance's memory is freed.
void group_dealloc(PyObject* self) {
  as_group(self)->group.~DCMGroup();
  free_instance(self);
}

// Builds a new list on each access, so changing the returned list leaves the group unchanged. If a
// path fails to convert, the partly filled list is dropped through its Ref.
PyObject* group_paths(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const auto& paths = as_group(self)->group.paths;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(paths.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      PyObject* p = new_path_str(paths[i]);
      if (p == nullptr) return nullptr;
      // The result is not checked, since the index is always within the fresh list.
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), p);  // steals p
    }
    return list.release();
  });
}

PyObject* group_is_localizer(PyObject* self, void*) {
  return PyBool_FromLong(as_group(self)->group.is_localizer);
}

// No entry has a setter, so both attributes are read-only from Python.
PyGetSetDef GROUP_GETSET[] = {
    {"paths", group_paths, nullptr, nullptr, nullptr},
    {"is_localizer", group_is_localizer, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot GROUP_SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(group_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(group_dealloc)},
    {Py_tp_getset, GROUP_GETSET},
    {0, nullptr},
};

// The basic size covers the embedded DCMGroup, so its storage sits inside the object itself.
PyType_Spec GROUP_SPEC = {"DCMGroup", static_cast<int>(sizeof(GroupObject)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, GROUP_SLOTS};

// The group is moved only after the object has been allocated, so if allocation fails, the
// caller's group is left untouched.
PyObject* new_group(dcm::DCMGroup&& group) {
  PyObject* self = new_instance(module_state().dcm_group_type);
  if (self == nullptr) return nullptr;
  new (&as_group(self)->group) dcm::DCMGroup(std::move(group));
  return self;
}

}  // namespace

// The groups are moved out one by one, in order. If one fails, the objects already made are freed
// with the list, and the remaining groups stay in the vector.
PyObject* groups_to_list(std::vector<dcm::DCMGroup>&& groups) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(groups.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    PyObject* g = new_group(std::move(groups[i]));
    if (g == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), g);  // steals g
  }
  return list.release();
}

// The pairs argument: a list or tuple of (str, dict) 2-tuples.
// Only the values under `keys` are converted: grouping reads no others.
std::optional<std::vector<dcm::PathHeader>> arg_path_header_pairs(PyObject* o, const char* name,
                                                                  std::span<const std::string_view> keys) {
  // List and tuple subclasses are accepted; any other sequence is refused before its length is
  // read.
  if (o == nullptr || !(PyList_Check(o) || PyTuple_Check(o))) {
    raise_arg_error(name, o ? expected_got("Sequence[tuple[str, dict]]", o) : "'Sequence' expected");
    return std::nullopt;
  }
  auto n = arg_sequence_length(o, name, "Sequence[tuple[str, dict]]");
  if (!n) return std::nullopt;
  std::vector<dcm::PathHeader> out;
  capped_reserve(out, *n);
  for (Py_ssize_t i = 0; i < *n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) return std::nullopt;
    // The suffix is built once per item, e.g. " at index 3", and appended to every message for
    // that item.
    const std::string at = " at index " + std::to_string(i);
    if (!PyTuple_Check(item.get())) {
      raise_arg_error(name, expected_got("tuple[str, dict]", item.get()) + at);
      return std::nullopt;
    }
    if (PyTuple_Size(item.get()) != 2) {
      raise_arg_error(name, "expected a (str, dict) pair, got a tuple of " +
                                std::to_string(PyTuple_Size(item.get())) + " items" + at);
      return std::nullopt;
    }
    // Both are borrowed references, kept alive by `item`, which owns the tuple.
    PyObject* path = PyTuple_GetItem(item.get(), 0);
    PyObject* header = PyTuple_GetItem(item.get(), 1);
    // The pair keeps the path alive while arg_path may run its __fspath__.
    auto path_text = arg_path(path, name);
    if (!path_text) {
      // Only a TypeError is replaced by a message that carries the index; a str that cannot be
      // encoded gets its own message. Other errors pass through unchanged.
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        raise_arg_error(name,
                        (PyUnicode_Check(path) ? std::string("path cannot be encoded for the file system")
                                               : expected_got("str | os.PathLike", path)) +
                            at);
      }
      return std::nullopt;
    }
    if (!PyDict_Check(header)) {
      raise_arg_error(name, expected_got("dict", header) + at);
      return std::nullopt;
    }
    dcm::PathHeader pair;
    pair.path = std::move(*path_text);
    // Only the wanted keys are read from the header; the order of `out` follows the input order.
    auto h = arg_header_keys(header, name, keys);
    if (!h) return std::nullopt;
    pair.header = std::move(*h);
    out.push_back(std::move(pair));
  }
  return out;
}

namespace {

PyObject* group_series(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path_meta_pairs", "group_by_tags", "split_localizer"};
    PyObject* a[3];
    // All three arguments are required, and None counts as missing.
    if (!parse_args("group_series", NAMES, 3, args, nargs, kwnames, a)) return nullptr;
    // The flag and tags decide which header values matter, so they are read first; a wrong pairs
    // argument is still reported before them.
    if (a[0] == nullptr || !(PyList_Check(a[0]) || PyTuple_Check(a[0]))) {
      raise_arg_error("path_meta_pairs", expected_got("Sequence[tuple[str, dict]]", a[0]));
      return nullptr;
    }
    auto tags = arg_str_list(a[1], "group_by_tags");
    if (!tags) return nullptr;
    auto split = arg_bool(a[2], "split_localizer");
    if (!split) return nullptr;
    // group_series_keys derives, from the tags and the flag, the set of header keys that grouping
    // will read, so no other value is converted.
    auto pairs = arg_path_header_pairs(a[0], "path_meta_pairs", dcm::group_series_keys(*tags, *split));
    if (!pairs) return nullptr;
    return groups_to_list(dcm::group_series(*pairs, *tags, *split));
  });
}

}  // namespace

PyType_Spec* dcm_group_type_def() {
  return &GROUP_SPEC;
}

// The "name(sig)\n--\n\n" form lets CPython take the signature for __text_signature__.
PyMethodDef GROUP_SERIES_DEF = {"group_series", as_cfunction(group_series), METH_FASTCALL | METH_KEYWORDS,
                                "group_series(path_meta_pairs, group_by_tags, split_localizer)\n--\n\n"};

}  // namespace morva::py
