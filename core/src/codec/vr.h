// VR: the 34 value representations of DICOM and their encoding properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morva::codec {

enum class VR : std::uint8_t {
  AE,
  AS,
  AT,
  CS,
  DA,
  DS,
  DT,
  FD,
  FL,
  IS,
  LO,
  LT,
  OB,
  OD,
  OF,
  OL,
  OV,
  OW,
  PN,
  SH,
  SL,
  SQ,
  SS,
  ST,
  SV,
  TM,
  UC,
  UI,
  UL,
  UN,
  UR,
  US,
  UT,
  UV,
};
inline constexpr int VR_COUNT = 34;

// Two-letter name ("PN").
std::string_view vr_name(VR vr);
// The VR whose name is these two bytes, or nullopt.
std::optional<VR> vr_from_bytes(std::uint8_t a, std::uint8_t b);
std::optional<VR> vr_from_name(std::string_view s);
// Explicit VR encoding uses a 32-bit length (after two reserved bytes) for these VRs.
bool vr_has_long_length(VR vr);
// Values are character strings (backslash-separated multi-values).
bool vr_is_text(VR vr);
// Text VRs whose repertoire is affected by (0008,0005) Specific Character Set.
bool vr_uses_charset(VR vr);
// Text VRs that hold a single value (no backslash splitting): LT, ST, UT, UR.
bool vr_is_single_valued_text(VR vr);
// The byte that pads an odd-length value: space for text VRs, NUL for UI and binary VRs.
std::uint8_t vr_padding(VR vr);
// Size of one binary value (2 for US, 8 for FD, 1 for OB, ...); 0 for text VRs and SQ.
int vr_binary_width(VR vr);

}  // namespace morva::codec
