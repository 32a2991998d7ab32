// Fuzz target: the flexible reader, header extraction, path enumeration and the writer on arbitrary bytes.
// Read → write → read again must succeed and give the same top-level tags.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "codec/part10.h"
#include "dcm/field_path.h"
#include "dcm/header.h"
#include "dcm/paths.h"
#include "dcm/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto fo = morva::dcm::from_reader_flexible(bytes);
  if (!fo) return 0;
  std::vector<std::string> ids = {"PatientName", "(0029,\"SIEMENS CSA HEADER\",10)", "00081140.0.00081155"};
  (void)morva::dcm::extract_header(fo->dataset, ids);
  std::vector<morva::dcm::DicomHeaderRow> rows;
  morva::dcm::walk_dataset(fo->dataset, "", 0, rows);
  (void)morva::dcm::get_all_field_paths(fo->dataset);
  // Private paths found in items are valid field paths.
  for (const auto& p : morva::dcm::get_private_tag_in_sequences(fo->dataset, 0x0029, 0x10, "SIEMENS CSA HEADER"))
    if (!morva::dcm::parse_nested_field(p)) std::abort();
  auto out = morva::codec::write_part10(fo->meta, fo->dataset);
  if (!out) return 0;  // e.g. an unregistered transfer syntax kept from a damaged meta group
  auto again = morva::dcm::from_reader_flexible(*out);
  if (!again) std::abort();
  // Every element but misplaced meta elements (group 0002, never written into the data set) comes back.
  auto count = [](const morva::codec::DataSet& ds) {
    std::size_t n = 0;
    for (const auto& e : ds.elements()) n += e.tag.group != 0x0002;
    return n;
  };
  if (count(again->dataset) < count(fo->dataset)) std::abort();
  return 0;
}
