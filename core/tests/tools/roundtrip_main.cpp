// morva_roundtrip IN OUT: reads IN with the flexible reader and writes the data set back unchanged
// as a Part 10 file OUT. Prints "ERROR: {message}" and exits 1 when reading or writing fails.
// The Python tests use it to compare the codec's output with pydicom's reading of the input.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/part10.h"
#include "dcm/reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: morva_roundtrip IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fo = morva::dcm::from_reader_flexible(bytes);
  if (!fo) {
    std::printf("ERROR: %s\n", fo.error().c_str());
    return 1;
  }
  auto out = morva::codec::write_part10(fo->meta, fo->dataset);
  if (!out) {
    std::printf("ERROR: %s\n", out.error().c_str());
    return 1;
  }
  std::ofstream o(argv[2], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  std::printf("OK %s\n", fo->meta.transfer_syntax.c_str());
  return 0;
}
