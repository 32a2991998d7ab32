// Profile YAML comes from users: any bytes must give a report, never a crash, an exception or
// runaway memory. Checks the contract between loading and validation on the way: a text that fails
// to load reports exactly the load error; a text that loads reports what validate() reports. The
// file-filter globs of a loaded profile are matched against the input too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deid/profile.h"
#include "support/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const morva::deid::ValidationReport report = morva::deid::DeidProfile::validate_yaml(text);
  auto profile = morva::deid::DeidProfile::from_yaml(text);
  if (!profile.ok()) {
    if (!report.warnings.empty() || report.errors.size() != 1 ||
        report.errors[0] != profile.error().display())
      std::abort();
    return 0;
  }
  if (!(profile->validate() == report)) std::abort();
  const auto& dicom = profile->v1().dicom;
  if (dicom && dicom->file_filter) {
    for (const auto& pattern : *dicom->file_filter) {
      if (auto glob = morva::support::Glob::compile(pattern)) (void)glob->matches(text.substr(0, 256));
    }
  }
  return 0;
}
