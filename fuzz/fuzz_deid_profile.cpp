// Profiles come from users: any YAML that loads, applied to a fixed small file, must give output or
// an error, never a crash, a hang or an exception, and every output reads back. (Plain and reporting
// runs are not compared: a profile's jitter and relative bounds differ from run to run.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dcm/reader.h"
#include "deid/profile.h"
#include "deid_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t>& file = morva::fuzz::deid_fixture_file();
  if (file.empty()) std::abort();
  auto profile =
      morva::deid::DeidProfile::from_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!profile) return 0;
  auto plain = profile->deid_dcm(file);
  auto reported = profile->deid_dcm_with_report(file);
  if (plain && !morva::dcm::from_reader_flexible(*plain)) std::abort();
  if (reported && !morva::dcm::from_reader_flexible(reported->first)) std::abort();
  return 0;
}
