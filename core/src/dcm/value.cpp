/*
 * Builds the display text of a DicomValue by appending to a caller's string, so a caller can
 * assemble several values into one buffer. display() wraps append_display with a fresh string. The
 * three list kinds share one helper that writes the brackets and separators, while a callback per
 * kind formats each item.
 */
#include "dcm/value.h"

#include "support/number_text.h"

namespace morva::dcm {

namespace {
// Writes the brackets and the ", " separators, and each(items[i]) appends the item itself to the
// same string, e.g. {1, 2} gives "[1, 2]" and an empty list gives "[]".
template <typename T, typename F>
void append_list(std::string& out, const std::vector<T>& items, F each) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    each(items[i]);
  }
  out.push_back(']');
}
}  // namespace

void DicomValue::append_display(std::string& out) const {
  switch (kind()) {
    case Kind::Int:
      out += std::to_string(as_int());
      break;
    case Kind::Float:
      support::append_float(out, as_float());
      break;
    case Kind::Str:
      out += as_str();
      break;
    case Kind::StrList:
      append_list(out, as_str_list(), [&](const std::string& s) { out += s; });
      break;
    case Kind::IntList:
      append_list(out, as_int_list(), [&](std::int64_t i) { out += std::to_string(i); });
      break;
    case Kind::FloatList:
      append_list(out, as_float_list(), [&](double d) { support::append_float(out, d); });
      break;
    // None appends nothing, so display() of a none() value is the empty string.
    case Kind::None:
      break;
    case Kind::Unsupported:
      out += "Unsupported(" + unsupported_text() + ")";
      break;
  }
}

std::string DicomValue::display() const {
  std::string s;
  append_display(s);
  return s;
}

}  // namespace morva::dcm
