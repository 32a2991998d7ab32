// Fuzz target: partial reading on arbitrary bytes.
// The first two bytes pick a caller's stop tag from the input itself. Every prefix answer that the
// small first read would keep must be the whole buffer's answer, and read_until_pixels over the
// bytes must give what one scan of all of them gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "dcm/partial.h"

namespace {

class MemorySource final : public morva::dcm::ReadSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> b) : b_(b) {}
  morva::Result<std::uint64_t> size() override { return std::uint64_t(b_.size()); }
  morva::Status rewind() override {
    pos_ = 0;
    return {};
  }
  morva::Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    std::size_t k = std::min(n, b_.size() - pos_);
    if (k) std::memcpy(dst, b_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morva::codec::Tag;
  std::span<const std::uint8_t> bytes(data, size);
  std::vector<Tag> extra;
  if (size >= 4)
    extra.push_back(Tag(static_cast<std::uint16_t>(data[0] | (data[1] << 8)),
                        static_cast<std::uint16_t>(data[2] | (data[3] << 8))));
  morva::dcm::StopTagSet stops(extra);
  auto whole = morva::dcm::parse_dicom_until_stop_tags(bytes, stops);
  if (whole && *whole > size) std::abort();

  for (std::size_t k : {size / 2, size > 12 ? size - 12 : 0, size > 1 ? size - 1 : 0, size * 3 / 4}) {
    auto prefix = bytes.first(k);
    auto r = morva::dcm::parse_dicom_until_stop_tags(prefix, stops);
    if (r && morva::dcm::detail::prefix_answer_is_final(prefix, *r) && (!whole || *whole != *r)) std::abort();
  }

  MemorySource src(bytes);
  auto got = morva::dcm::read_until_pixels(src, extra, std::nullopt);
  if (whole) {
    if (!got || got->size() != *whole || std::memcmp(got->data(), data, *whole) != 0) std::abort();
  } else if (whole.error() == morva::dcm::NEED_MORE_DATA) {
    if (!got || got->size() != size || (size && std::memcmp(got->data(), data, size) != 0)) std::abort();
  } else if (got || got.error() != whole.error()) {
    std::abort();
  }
  return 0;
}
