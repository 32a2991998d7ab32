// VR: the 34 value representations of DICOM and their encoding properties.
#pragma once

#include <array>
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
namespace detail {
inline constexpr std::array<std::string_view, VR_COUNT> VR_NAMES = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
    "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV",
};
constexpr std::uint64_t vr_bit(VR vr) {
  return std::uint64_t(1) << static_cast<int>(vr);
}
inline constexpr std::uint64_t LONG_LENGTH_VRS =
    vr_bit(VR::OB) | vr_bit(VR::OD) | vr_bit(VR::OF) | vr_bit(VR::OL) | vr_bit(VR::OV) | vr_bit(VR::OW) |
    vr_bit(VR::SQ) | vr_bit(VR::SV) | vr_bit(VR::UC) | vr_bit(VR::UN) | vr_bit(VR::UR) | vr_bit(VR::UT) |
    vr_bit(VR::UV);
// Letter pair, at (a - 'A') * 32 + (b - 'A'), -> VR index + 1 (0: not a VR), with
// VR_CODE_LONG_LENGTH set for VRs whose explicit header has a 32-bit length. Every element header
// of an explicit VR file asks: one range check of both letters at once and one load.
inline constexpr std::uint8_t VR_CODE_INDEX = 0x3F;
inline constexpr std::uint8_t VR_CODE_LONG_LENGTH = 0x40;
constexpr std::array<std::uint8_t, 32 * 32> make_vr_codes() {
  std::array<std::uint8_t, 32 * 32> t{};
  for (int i = 0; i < VR_COUNT; ++i) {
    const bool long_length = (LONG_LENGTH_VRS >> i) & 1;
    t[(VR_NAMES[i][0] - 'A') * 32 + (VR_NAMES[i][1] - 'A')] =
        static_cast<std::uint8_t>((i + 1) | (long_length ? VR_CODE_LONG_LENGTH : 0));
  }
  return t;
}
inline constexpr auto VR_CODES = make_vr_codes();
static_assert(VR_COUNT < VR_CODE_INDEX, "a VR index + 1 fits below the flags");
inline constexpr std::uint64_t TEXT_VRS =
    vr_bit(VR::AE) | vr_bit(VR::AS) | vr_bit(VR::CS) | vr_bit(VR::DA) | vr_bit(VR::DS) | vr_bit(VR::DT) |
    vr_bit(VR::IS) | vr_bit(VR::LO) | vr_bit(VR::LT) | vr_bit(VR::PN) | vr_bit(VR::SH) | vr_bit(VR::ST) |
    vr_bit(VR::TM) | vr_bit(VR::UC) | vr_bit(VR::UI) | vr_bit(VR::UR) | vr_bit(VR::UT);
inline constexpr std::uint64_t CHARSET_VRS = vr_bit(VR::LO) | vr_bit(VR::LT) | vr_bit(VR::PN) |
                                             vr_bit(VR::SH) | vr_bit(VR::ST) | vr_bit(VR::UC) |
                                             vr_bit(VR::UT);
inline constexpr std::uint64_t SINGLE_VALUED_TEXT_VRS =
    vr_bit(VR::LT) | vr_bit(VR::ST) | vr_bit(VR::UT) | vr_bit(VR::UR);
}  // namespace detail

// The code (detail::VR_CODES) of the VR whose name is these two bytes; 0 when they name none.
inline std::uint8_t vr_code_from_bytes(std::uint8_t a, std::uint8_t b) {
  const unsigned i = static_cast<unsigned>(a) - 'A', j = static_cast<unsigned>(b) - 'A';
  // A letter below 'A' wraps to a large number: both checked by one comparison.
  if ((i | j) >= 32) return 0;
  return detail::VR_CODES[i * 32 + j];
}
inline VR vr_of_code(std::uint8_t code) {
  return static_cast<VR>((code & detail::VR_CODE_INDEX) - 1);
}

// The VR whose name is these two bytes, or nullopt.
inline std::optional<VR> vr_from_bytes(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t code = vr_code_from_bytes(a, b);
  if (code == 0) return std::nullopt;
  return vr_of_code(code);
}
std::optional<VR> vr_from_name(std::string_view s);
// Explicit VR encoding uses a 32-bit length (after two reserved bytes) for these VRs.
inline bool vr_has_long_length(VR vr) {
  return (detail::LONG_LENGTH_VRS & detail::vr_bit(vr)) != 0;
}
// Values are character strings (backslash-separated multi-values).
inline bool vr_is_text(VR vr) {
  return (detail::TEXT_VRS & detail::vr_bit(vr)) != 0;
}
// Text VRs whose repertoire is affected by (0008,0005) Specific Character Set.
inline bool vr_uses_charset(VR vr) {
  return (detail::CHARSET_VRS & detail::vr_bit(vr)) != 0;
}
// Text VRs that hold a single value (no backslash splitting): LT, ST, UT, UR.
inline bool vr_is_single_valued_text(VR vr) {
  return (detail::SINGLE_VALUED_TEXT_VRS & detail::vr_bit(vr)) != 0;
}
// The byte that pads an odd-length value: space for text VRs, NUL for UI and binary VRs.
std::uint8_t vr_padding(VR vr);
// Size of one binary value (2 for US, 8 for FD, 1 for OB, ...); 0 for text VRs and SQ.
int vr_binary_width(VR vr);

}  // namespace morva::codec
