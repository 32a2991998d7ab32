// Header values reach the metadata mapping and grouping from files and callers: build headers from
// any bytes (one value per line, the first byte of a line choosing the keyword and the value kind),
// derive their metadata and groups, and check that every timestamp written as RFC 3339 reads back as
// the same instant and that normalised values are stable under a second normalisation.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dcm/group.h"
#include "dcm/meta.h"
#include "rules/field.h"
#include "support/datetime.h"

namespace {

using morva::dcm::DicomValue;

DicomValue value_of(unsigned char kind, std::string_view text) {
  switch (kind % 5) {
    case 0:
      return DicomValue::str(std::string(text));
    case 1: {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\') {
          parts.emplace_back(text.substr(start, i - start));
          start = i + 1;
        }
      }
      return DicomValue::str_list(std::move(parts));
    }
    case 2:
      return DicomValue::integer(static_cast<std::int64_t>(std::hash<std::string_view>{}(text)));
    case 3: {
      std::vector<double> v;
      for (unsigned char c : text) v.push_back(static_cast<double>(c) - 64.0);
      return DicomValue::float_list(std::move(v));
    }
    default:
      return DicomValue::floating(static_cast<double>(text.size()) / 3.0);
  }
}

void check_timestamp(std::string_view text) {
  if (auto t = morva::dcm::parse_dicom_datetime(text)) {
    auto back = morva::support::parse_rfc3339(morva::support::to_rfc3339(*t));
    if (!back || back->utc != t->utc || back->offset != t->offset) std::abort();
  }
  if (auto t = morva::rules::parse_timestamp(text)) {
    auto once = morva::rules::load_field_value("session.timestamp", std::string(text));
    if (!once) std::abort();
    auto twice = morva::rules::load_field_value("session.timestamp", *once);
    if (!twice || *twice != *once) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<morva::dcm::PathHeader> files(1);
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      files.emplace_back();  // an empty line starts the next file
      continue;
    }
    auto selector = static_cast<unsigned char>(line[0]);
    std::string_view text = line.substr(1);
    check_timestamp(text);
    for (const char* key : {"acquisition.label", "subject.sex", "session.weight", "session.age", "file.tags",
                            "subject.info.x", "group._id"}) {
      auto once = morva::rules::load_field_value(key, std::string(text));
      // Labels are cut after cleaning, which may leave a trailing dot that a second cleaning removes;
      // info texts parse to JSON once. The other rules are idempotent.
      std::string_view k(key);
      if (once && k != "subject.info.x" && k != "acquisition.label") {
        auto twice = morva::rules::load_field_value(key, *once);
        if (!twice || *twice != *once) std::abort();
      }
    }
    constexpr std::size_t n_keys = std::size(morva::dcm::MORVA_META_KEYWORDS);
    std::string_view keyword = selector % (n_keys + 5) < n_keys
                                   ? morva::dcm::MORVA_META_KEYWORDS[selector % (n_keys + 5)]
                                   : morva::dcm::LOCALIZER_TAGS[selector % (n_keys + 5) - n_keys];
    files.back().header.emplace_back(std::string(keyword), value_of(selector / 32, text));
  }
  for (const auto& f : files) {
    auto meta = morva::dcm::get_morva_meta(morva::dcm::HeaderFields(f.header));
    auto strings = morva::dcm::morva_meta_record(meta).to_string_map();
    (void)strings;
  }
  for (bool split : {false, true}) {
    auto groups = morva::dcm::group_series(files, {}, split);
    std::size_t total = 0;
    for (const auto& g : groups) total += g.paths.size();
    if (total != files.size()) std::abort();
  }
  return 0;
}
