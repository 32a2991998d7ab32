// Files come from anywhere: random bytes under profiles that exercise every action must give output
// or an error, never a crash, a hang or an exception. The plain and the reporting run of the
// deterministic profile agree byte for byte, and every output reads back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dcm/reader.h"
#include "deid/profile.h"
#include "deid_fixture.h"

namespace {

const morva::deid::DeidProfile& profile(std::string_view yaml) {
  auto p = morva::deid::DeidProfile::from_yaml(yaml);
  if (!p) std::abort();
  return *new morva::deid::DeidProfile(std::move(*p));  // lives for the whole process
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const morva::deid::DeidProfile& fixed = profile(morva::fuzz::DETERMINISTIC_PROFILE);
  static const morva::deid::DeidProfile& random = profile(morva::fuzz::RANDOM_PROFILE);
  const std::span<const std::uint8_t> bytes(data, size);

  auto plain = fixed.deid_dcm(bytes);
  auto reported = fixed.deid_dcm_with_report(bytes);
  if (plain.ok() != reported.ok()) std::abort();
  if (plain) {
    if (*plain != reported->first) std::abort();
    if (!morva::dcm::from_reader_flexible(*plain)) std::abort();
  } else if (plain.error() != reported.error()) {
    std::abort();
  }

  if (auto out = random.deid_dcm(bytes)) {
    if (!morva::dcm::from_reader_flexible(*out)) std::abort();
  }
  (void)random.deid_dcm_with_report(bytes);
  return 0;
}
