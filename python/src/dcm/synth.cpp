// create_dcm_as_bytes(tags)
#include <cstdio>

#include "dcm/synth.h"
#include "module.h"

namespace morva::py {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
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

namespace {

PyObject* create_dcm_as_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const NAMES[] = {"tags"};
    PyObject* a[1];
    if (!parse_args("create_dcm_as_bytes", NAMES, 1, args, nargs, kwnames, a)) return nullptr;
    auto dict = arg_header_dict(a[0], "tags");
    if (!dict) return nullptr;
    dcm::CreateTagMap tags;
    tags.reserve(dict->size());
    for (auto& [name, value] : *dict) {
      auto v = dcm::CreateDicomValue::from_dicom_value(value);
      if (!v) return raise(PyExc_ValueError, "Unsupported value type");
      tags.emplace_back(std::move(name), std::move(*v));
    }
    auto r = dcm::create_dcm_as_bytes(tags);
    if (!r) return raise(PyExc_RuntimeError, "Failed to create DCM: Custom { kind: Other, error: " + debug_quoted(r.error()) + " }");
    return new_bytes(*r);
  });
}

}  // namespace

PyMethodDef CREATE_DCM_AS_BYTES_DEF = {
    "create_dcm_as_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(create_dcm_as_bytes)),
    METH_FASTCALL | METH_KEYWORDS, "create_dcm_as_bytes(tags)\n--\n\n"};

}  // namespace morva::py
