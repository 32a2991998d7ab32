// The class Context: settings configured once (builders that return the same object) and the file
// operations that use them.
//
// The object holds an immutable settings snapshot; a builder installs a new one. An operation takes
// the snapshot it starts with and works on it without the interpreter lock, so one Context serves a
// thread pool and a builder on another thread never shows it half-made settings.
#include "dcm/context.h"

#include <memory>
#include <new>

#include "dcm/meta.h"
#include "module.h"
#include "support/file.h"

namespace morva::py {

namespace {

struct ContextObject {
  PyObject_HEAD
  // Replaced whole by builders; never changed in place.
  std::shared_ptr<const dcm::Context> ctx;
  // Re-entrance guard for Python code run during argument conversion: operations converting their
  // arguments count as shared borrows, a builder converting its argument as the exclusive one.
  int shared_borrows;
  bool exclusive;
};

// Casts without a check, which is valid only because PyObject_HEAD is the first member and only
// Context instances reach these functions.
ContextObject* as_ctx(PyObject* self) {
  return reinterpret_cast<ContextObject*>(self);
}

// A shared borrow for the length of an operation's argument conversion.
class SharedBorrow {
 public:
  // Refused with RuntimeError while a builder holds the exclusive borrow. For example, Python code
  // that runs while max_size converts its argument and calls group_series on the same object.
  // Otherwise the counter rises, and builders are refused until the destructor lowers it.
  explicit SharedBorrow(PyObject* self) : o_(as_ctx(self)) {
    if (o_->exclusive) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      o_ = nullptr;
      return;
    }
    ++o_->shared_borrows;
  }
  // Only a borrow that was granted gives its count back, so a refused one never takes the counter
  // below zero.
  ~SharedBorrow() {
    if (o_) --o_->shared_borrows;
  }
  // Copying is deleted, so each granted borrow is released exactly once.
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  explicit operator bool() const { return o_ != nullptr; }
  // The snapshot the operation works on.
  std::shared_ptr<const dcm::Context> snapshot() const { return o_->ctx; }

 private:
  ContextObject* o_;
};

// Exclusive access for a builder: refused while the object is in use.
class ExclusiveBorrow {
 public:
  // Refused while any operation is converting its arguments (shared_borrows > 0) or another
  // builder runs. For example, an operation's argument conversion that calls max_size gets
  // RuntimeError "Already borrowed".
  explicit ExclusiveBorrow(PyObject* self) : o_(as_ctx(self)) {
    if (o_->exclusive || o_->shared_borrows > 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      o_ = nullptr;
      return;
    }
    o_->exclusive = true;
  }
  // Clears the flag only if this borrow set it, so a refused builder cannot unlock one still
  // running.
  ~ExclusiveBorrow() {
    if (o_) o_->exclusive = false;
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  explicit operator bool() const { return o_ != nullptr; }

 private:
  ContextObject* o_;
};

// Gives a fresh instance default settings. The shared pointer is built by placement new because
// the instance's storage has not been constructed, and dealloc destroys it by hand to match.
// Returns nullptr when new_instance fails.
PyObject* alloc_context(PyTypeObject* type) {
  PyObject* self = new_instance(type);
  if (self == nullptr) return nullptr;
  ContextObject* o = as_ctx(self);
  new (&o->ctx) std::shared_ptr<const dcm::Context>(std::make_shared<const dcm::Context>());
  o->shared_borrows = 0;
  o->exclusive = false;
  return self;
}

// Counts positional and keyword arguments together and refuses any. For example, Context(1, a=2)
// reports "(2 given)". Null args or kwargs count as zero.
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    Py_ssize_t n = (args ? PyTuple_Size(args) : 0) + (kwargs ? PyDict_Size(kwargs) : 0);
    if (n > 0) {
      PyErr_Format(PyExc_TypeError, "Context() takes no arguments (%zd given)", n);
      return nullptr;
    }
    return alloc_context(type);
  });
}

// Drops only this object's reference to the snapshot before freeing the memory; an operation still
// holding a copy keeps that snapshot alive.
void dealloc(PyObject* self) {
  as_ctx(self)->ctx.~shared_ptr();
  free_instance(self);
}

// Static method with the same result as Context(); the type comes from the module state because no
// type is passed in.
PyObject* default_(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* { return alloc_context(module_state().context_type); });
}

// Runs a builder: `change` converts the argument and edits a copy of the settings; only when it
// succeeds is the copy installed. Returns the same object.
template <typename Change>
PyObject* build(PyObject* self, const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                const char* argname, Change change) {
  // Order matters: arguments are parsed first, then the exclusive borrow is held across the
  // conversion in change. Code run during conversion therefore cannot start an operation or
  // builder on this object. When change fails, the exception stays set and the old snapshot
  // remains installed.
  return guarded([&]() -> PyObject* {
    const char* const names[] = {argname};
    PyObject* a[1];
    if (!parse_args(fname, names, 1, args, nargs, kwnames, a)) return nullptr;
    ExclusiveBorrow borrow(self);
    if (!borrow) return nullptr;
    // Edits go to a copy of the current settings, never to the shared snapshot, which may be in
    // use by operations running without the lock.
    dcm::ContextSettings s = as_ctx(self)->ctx->settings();
    if (!change(a[0], s)) return nullptr;
    // Replacing the pointer leaves earlier snapshots alive for operations that copied them, so
    // they finish on the settings they started with.
    as_ctx(self)->ctx = std::make_shared<const dcm::Context>(std::move(s));
    // A new reference to self lets builders chain, as in
    // Context().max_size(10).split_localizer(True).
    return Py_NewRef(self);
  });
}

PyObject* max_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "max_size", args, nargs, kwnames, "size", [](PyObject* o, dcm::ContextSettings& s) {
    // PyLong_Check accepts int subclasses, so max_size(True) sets 1.
    if (!PyLong_Check(o)) {
      raise_arg_error("size", expected_got("int", o));
      return false;
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(o);  // OverflowError for negative or too large
    // -1 cast to unsigned is both the error sentinel and a valid value (18446744073709551615).
    // Only PyErr_Occurred tells them apart, so that largest value is accepted.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    s.max_size = static_cast<std::uint64_t>(v);
    return true;
  });
}

PyObject* include_tags(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "include_tags", args, nargs, kwnames, "tags", [](PyObject* o, dcm::ContextSettings& s) {
    // A conversion failure leaves its exception set; returning false makes build keep the previous
    // settings.
    auto tags = arg_str_list(o, "tags");
    if (!tags) return false;
    s.include_tags = std::move(*tags);
    return true;
  });
}

PyObject* stop_at_tags(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "stop_at_tags", args, nargs, kwnames, "tags", [](PyObject* o, dcm::ContextSettings& s) {
    auto tags = arg_tag_pairs(o, "tags");
    if (!tags) return false;
    s.stop_at_tags = std::move(*tags);
    return true;
  });
}

PyObject* group_by_tags(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "group_by_tags", args, nargs, kwnames, "tags", [](PyObject* o, dcm::ContextSettings& s) {
    auto tags = arg_str_list(o, "tags");
    if (!tags) return false;
    s.group_by_tags = std::move(*tags);
    return true;
  });
}

PyObject* split_localizer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "split_localizer", args, nargs, kwnames, "flag",
               [](PyObject* o, dcm::ContextSettings& s) {
                 auto flag = arg_bool(o, "flag");
                 if (!flag) return false;
                 s.split_localizer = *flag;
                 return true;
               });
}

PyObject* deid_profile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(self, "deid_profile", args, nargs, kwnames, "yaml", [](PyObject* o, dcm::ContextSettings& s) {
    auto yaml = arg_str(o, "yaml");
    if (!yaml) return false;
    // The YAML is parsed inside the builder, so invalid text raises ValueError with the parser's
    // display text and leaves any earlier profile installed.
    auto p = deid::DeidProfile::from_yaml(*yaml);
    if (!p) {
      raise(PyExc_ValueError, p.error().display());
      return false;
    }
    // The profile is stored immutable behind a shared pointer, so get_deid_profile and running
    // operations can hold it without copying.
    s.set_deid_profile(std::make_shared<const deid::DeidProfile>(std::move(*p)));
    return true;
  });
}

PyObject* get_deid_profile(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    // The profile is immutable and a builder replaces it rather than changing it: handing out the
    // same loaded profile is as independent as a copy.
    const auto& p = as_ctx(self)->ctx->settings().deid_profile;
    // None when no profile was ever installed.
    if (!p) Py_RETURN_NONE;
    return wrap_deid_profile(p);
  });
}

// Converts one argument under a shared borrow and returns the snapshot to work on, or nullptr.
template <typename Convert>
std::shared_ptr<const dcm::Context> borrow_and_convert(PyObject* self, Convert convert) {
  // The borrow lasts only for this call. The snapshot returned is the one current while the
  // argument was converted, or nullptr with an exception set.
  SharedBorrow borrow(self);
  // Short-circuit: convert never runs when the borrow is refused.
  if (!borrow || !convert()) return nullptr;
  return borrow.snapshot();
}

// Copies the snapshot's shared pointer before the work, so a builder replacing the settings
// meanwhile cannot free the Context in use.
PyObject* parse_header(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args("parse_header", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    std::shared_ptr<const dcm::Context> ctx = as_ctx(self)->ctx;
    // read_header may run without the interpreter lock depending on HEADER_WORK_BUDGET, so it may
    // touch only ctx and the bytes view.
    auto r = without_gil_when_long(HEADER_WORK_BUDGET, [&] { return ctx->read_header(*bytes); });
    if (!r) return raise(PyExc_ValueError, "parse_header failed: " + r.error());
    return parsed_header_to_dict(*r);
  });
}

// Shared by deid_header and deid_header_with_report. with_report selects both whether a report is
// collected and whether the result is bytes alone or a (bytes, report list) tuple.
PyObject* run_deid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   const char* fname, bool with_report) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"bytes"};
    PyObject* a[1];
    if (!parse_args(fname, NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto bytes = arg_bytes(a[0], "bytes");
    if (!bytes) return nullptr;
    std::shared_ptr<const dcm::Context> ctx = as_ctx(self)->ctx;
    // A reference into ctx's settings, valid while the local ctx keeps that snapshot alive.
    const auto& profile = ctx->settings().deid_profile;
    if (!profile)
      return raise(PyExc_ValueError, std::string(fname) + " failed: " + std::string(dcm::NO_PROFILE_TEXT));
    dcm::deid::DeidReport report;
    Ref data = Ref::steal(
        deid_to_bytes(*profile, *bytes, with_report ? &report : nullptr, std::string(fname) + " failed: "));
    // A null data result already carries deid_to_bytes's exception, so release passes nullptr
    // straight up.
    if (!data || !with_report) return data.release();
    Ref list = Ref::steal(deid_report_to_pylist(report));
    if (!list) return nullptr;
    // PyTuple_Pack takes its own references; the Refs drop theirs on return.
    return PyTuple_Pack(2, data.get(), list.get());
  });
}

PyObject* deid_header(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_deid(self, args, nargs, kwnames, "deid_header", false);
}

PyObject* deid_header_with_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return run_deid(self, args, nargs, kwnames, "deid_header_with_report", true);
}

// The header is converted under a shared borrow, keeping only the keys in MORVA_META_KEYWORDS. The
// result is a new dict from str to str, filled in the order meta iterates.
PyObject* get_morva_meta(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"header"};
    PyObject* a[1];
    if (!parse_args("get_morva_meta", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    std::optional<dcm::HeaderMap> header;
    auto ctx = borrow_and_convert(self, [&] {
      header = arg_header_keys(a[0], "header", dcm::MORVA_META_KEYWORDS);
      return header.has_value();
    });
    if (!ctx) return nullptr;
    auto meta = ctx->get_morva_meta(dcm::HeaderFields(*header));
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [k, v] : meta) {
      Ref key = Ref::steal(new_str(k));
      Ref value = Ref::steal(new_str(v));
      // Any failed conversion or insertion returns nullptr; the Refs free the key, value and
      // partial dict. PyDict_SetItem does not steal.
      if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

// Three outcomes: the core's error becomes ValueError, an empty result becomes None, and otherwise
// the new name is returned as a path string.
PyObject* rename_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"filename", "bytes"};
    PyObject* a[2];
    if (!parse_args("rename_file", NAMES, 2, args, nargs, kwnames, a)) return nullptr;
    auto filename = arg_path(a[0], "filename");
    if (!filename) return nullptr;
    auto bytes = arg_bytes(a[1], "bytes");
    if (!bytes) return nullptr;
    std::shared_ptr<const dcm::Context> ctx = as_ctx(self)->ctx;
    auto r = without_gil([&] { return ctx->rename_file(*filename, *bytes); });
    if (!r) return raise(PyExc_ValueError, "rename_file failed: " + r.error());
    if (!*r) Py_RETURN_NONE;
    return new_path_str(**r);
  });
}

// Converting the pairs needs the settings to know which header keys to extract. The snapshot taken
// under the borrow is therefore also the one that groups them, so both steps see the same
// settings.
PyObject* group_series(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path_header_pairs"};
    PyObject* a[1];
    if (!parse_args("group_series", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    std::optional<std::vector<dcm::PathHeader>> pairs;
    std::shared_ptr<const dcm::Context> ctx;
    {
      SharedBorrow borrow(self);
      // Refused while a builder on this object is converting its argument.
      if (!borrow) return nullptr;
      ctx = borrow.snapshot();
      const auto& s = ctx->settings();
      pairs = arg_path_header_pairs(a[0], "path_header_pairs",
                                    dcm::group_series_keys(s.group_by_tags, s.split_localizer));
      if (!pairs) return nullptr;
    }
    // The borrow ended with the block above, so builders are not locked out during the grouping,
    // which runs without the interpreter lock.
    auto groups = without_gil([&] { return ctx->group_series(*pairs); });
    return groups_to_list(std::move(groups));
  });
}

PyObject* read_until_pixels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"path"};
    PyObject* a[1];
    if (!parse_args("read_until_pixels", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto path = arg_path(a[0], "path");
    if (!path) return nullptr;
    std::shared_ptr<const dcm::Context> ctx = as_ctx(self)->ctx;
    // open_and_read reports two failures separately, opening the file (fd) and reading it (bytes),
    // and each gets its own message below.
    auto o = open_and_read(*path, [&](int fd) { return ctx->read_until_pixels(fd); });
    if (!o.fd) return raise(PyExc_ValueError, "Could not open file: " + o.fd.error().text());
    if (!o.bytes) return raise(PyExc_ValueError, "read_until_pixels failed: " + o.bytes.error());
    return new_bytes(*o.bytes);
  });
}

PyObject* matches_file_filter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"filename"};
    PyObject* a[1];
    if (!parse_args("matches_file_filter", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto filename = arg_path(a[0], "filename");
    if (!filename) return nullptr;
    // Runs with the lock held and reads the current snapshot directly.
    return PyBool_FromLong(as_ctx(self)->ctx->matches_file_filter(*filename));
  });
}

// Static: takes no self and depends on no settings.
PyObject* is_dcm_filename(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"filename"};
    PyObject* a[1];
    if (!parse_args("is_dcm_filename", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto filename = arg_path(a[0], "filename");
    if (!filename) return nullptr;
    return PyBool_FromLong(dcm::Context::is_dcm_filename(*filename));
  });
}

// The vectorcall convention: an argument array plus a tuple of keyword names, matching what
// parse_args takes.
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

// Each docstring starts with "signature\n--\n\n", the form CPython reads as the text signature
// shown by help and inspect. The all-null row ends the table.
PyMethodDef METHODS[] = {
    {"default", as_cfunction(default_), METH_NOARGS | METH_STATIC, "default()\n--\n\n"},
    {"max_size", as_cfunction(max_size), FAST, "max_size($self, size)\n--\n\n"},
    {"include_tags", as_cfunction(include_tags), FAST, "include_tags($self, tags)\n--\n\n"},
    {"stop_at_tags", as_cfunction(stop_at_tags), FAST, "stop_at_tags($self, tags)\n--\n\n"},
    {"group_by_tags", as_cfunction(group_by_tags), FAST, "group_by_tags($self, tags)\n--\n\n"},
    {"split_localizer", as_cfunction(split_localizer), FAST, "split_localizer($self, flag)\n--\n\n"},
    {"deid_profile", as_cfunction(deid_profile), FAST, "deid_profile($self, yaml)\n--\n\n"},
    {"get_deid_profile", as_cfunction(get_deid_profile), METH_NOARGS, "get_deid_profile($self)\n--\n\n"},
    {"parse_header", as_cfunction(parse_header), FAST, "parse_header($self, bytes)\n--\n\n"},
    {"deid_header", as_cfunction(deid_header), FAST, "deid_header($self, bytes)\n--\n\n"},
    {"deid_header_with_report", as_cfunction(deid_header_with_report), FAST,
     "deid_header_with_report($self, bytes)\n--\n\nDe-identify DICOM bytes and return `(result_bytes, "
     "report)`.\n\n"
     "`report` is a `list[dict]` with one entry per touched field.\n"
     "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`."},
    {"get_morva_meta", as_cfunction(get_morva_meta), FAST, "get_morva_meta($self, header)\n--\n\n"},
    {"rename_file", as_cfunction(rename_file), FAST, "rename_file($self, filename, bytes)\n--\n\n"},
    {"group_series", as_cfunction(group_series), FAST, "group_series($self, path_header_pairs)\n--\n\n"},
    {"read_until_pixels", as_cfunction(read_until_pixels), FAST, "read_until_pixels($self, path)\n--\n\n"},
    {"matches_file_filter", as_cfunction(matches_file_filter), FAST,
     "matches_file_filter($self, filename)\n--\n\n"},
    {"is_dcm_filename", as_cfunction(is_dcm_filename), FAST | METH_STATIC,
     "is_dcm_filename(filename)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, METHODS},
    {Py_tp_doc, const_cast<char*>("Context()\n--\n\n")},
    {0, nullptr},
};

// Py_TPFLAGS_IMMUTABLETYPE forbids setting attributes on the class. Without Py_TPFLAGS_BASETYPE,
// Python code cannot subclass it.
PyType_Spec SPEC = {"Context", sizeof(ContextObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                    SLOTS};

}  // namespace

// Returns static storage, so the spec stays valid for the module's lifetime.
PyType_Spec* context_type_def() {
  return &SPEC;
}

}  // namespace morva::py
