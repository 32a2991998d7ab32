// Fuzz target: DICOM synthesis from arbitrary names and values.
// The input is split at 0xFF bytes into fields; each field's first byte picks the value kind, the
// rest is the name up to a NUL and the payload after it. create_dcm_as_bytes either fails with
// "Invalid tag: " or "Write error: " or gives a file that the strict reader reads and the flexible
// reader reads back with one element per tag.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codec/dictionary.h"
#include "codec/part10.h"
#include "codec/tag.h"
#include "dcm/reader.h"
#include "dcm/synth.h"

namespace {

using morva::dcm::CreateDicomValue;

CreateDicomValue make_value(std::uint8_t kind, const std::string& p) {
  std::vector<std::int64_t> ints;
  std::vector<double> floats;
  for (std::size_t i = 0; i + 8 <= p.size(); i += 8) {
    std::int64_t v;
    std::memcpy(&v, p.data() + i, 8);
    ints.push_back(v);
    double d;
    std::memcpy(&d, p.data() + i, 8);
    floats.push_back(d);
  }
  switch (kind % 6) {
    case 0:
      return CreateDicomValue::integer(ints.empty() ? static_cast<std::int64_t>(p.size()) : ints[0]);
    case 1:
      return CreateDicomValue::floating(floats.empty() ? 0.5 : floats[0]);
    case 2:
      return CreateDicomValue::str(p);
    case 3: {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= p.size(); ++i)
        if (i == p.size() || p[i] == ',') {
          parts.push_back(p.substr(start, i - start));
          start = i + 1;
        }
      return CreateDicomValue::strs(parts);
    }
    case 4:
      return CreateDicomValue::ints(ints);
    default:
      return CreateDicomValue::floats(floats);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morva::dcm::CreateTagMap tags;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    if (i > start) {
      std::string field(reinterpret_cast<const char*>(data + start + 1), i - start - 1);
      std::size_t nul = field.find('\0');
      std::string name = field.substr(0, nul);
      std::string payload = nul == std::string::npos ? "" : field.substr(nul + 1);
      tags.emplace_back(name, make_value(data[start], payload));
    }
    start = i + 1;
  }
  auto out = morva::dcm::create_dcm_as_bytes(tags);
  if (!out) {
    // A bad name, or an integer that does not fit its element's VR.
    if (out.error().rfind("Invalid tag: ", 0) != 0 && out.error().rfind("Write error: ", 0) != 0)
      std::abort();
    return 0;
  }
  std::set<std::uint32_t> distinct;
  for (const auto& [name, value] : tags) {
    auto t = morva::codec::parse_tag_text(name);
    if (!t) {
      const auto* e = morva::codec::lookup_keyword(name);
      if (e == nullptr) std::abort();  // an invalid name must have failed
      t = morva::codec::entry_tag(*e);
    }
    distinct.insert(t->value());
  }
  // What is written reads back: the strict reader takes the whole file.
  if (!morva::codec::read_part10(*out)) std::abort();
  auto back = morva::dcm::from_reader_flexible(*out);
  if (distinct.empty()) return 0;  // an empty data set: the flexible reader may refuse it
  if (!back) std::abort();
  // Every element is there at the top level unless a caller's group 0002 or FFFE tag or a sequence
  // keyword with text makes the data set unusual; count only when none of those is present.
  for (std::uint32_t t : distinct) {
    std::uint16_t g = static_cast<std::uint16_t>(t >> 16);
    if (g == 0x0002 || g == 0xFFFE || g <= 0x0001) return 0;
    const auto* e = morva::codec::lookup_tag(morva::codec::Tag::from_u32(t));
    if (e != nullptr && std::string(e->vr) == "SQ") return 0;
  }
  if (back->dataset.size() != distinct.size()) std::abort();
  return 0;
}
