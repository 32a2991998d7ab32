#include "codec/vr.h"

#include <array>

namespace morva::codec {

namespace {
constexpr std::array<std::string_view, VR_COUNT> NAMES = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
    "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV",
};
}  // namespace

std::string_view vr_name(VR vr) {
  return NAMES[static_cast<int>(vr)];
}

namespace {
// Letter pair -> VR index + 1 (0: not a VR); every element header of an explicit VR file asks.
constexpr std::array<std::array<std::uint8_t, 26>, 26> make_vr_table() {
  std::array<std::array<std::uint8_t, 26>, 26> t{};
  for (int i = 0; i < VR_COUNT; ++i)
    t[NAMES[i][0] - 'A'][NAMES[i][1] - 'A'] = static_cast<std::uint8_t>(i + 1);
  return t;
}
constexpr auto VR_TABLE = make_vr_table();
}  // namespace

std::optional<VR> vr_from_bytes(std::uint8_t a, std::uint8_t b) {
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return std::nullopt;
  std::uint8_t v = VR_TABLE[a - 'A'][b - 'A'];
  if (v == 0) return std::nullopt;
  return static_cast<VR>(v - 1);
}

std::optional<VR> vr_from_name(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  return vr_from_bytes(static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]));
}

bool vr_has_long_length(VR vr) {
  switch (vr) {
    case VR::OB:
    case VR::OD:
    case VR::OF:
    case VR::OL:
    case VR::OV:
    case VR::OW:
    case VR::SQ:
    case VR::SV:
    case VR::UC:
    case VR::UN:
    case VR::UR:
    case VR::UT:
    case VR::UV:
      return true;
    default:
      return false;
  }
}

bool vr_is_text(VR vr) {
  switch (vr) {
    case VR::AE:
    case VR::AS:
    case VR::CS:
    case VR::DA:
    case VR::DS:
    case VR::DT:
    case VR::IS:
    case VR::LO:
    case VR::LT:
    case VR::PN:
    case VR::SH:
    case VR::ST:
    case VR::TM:
    case VR::UC:
    case VR::UI:
    case VR::UR:
    case VR::UT:
      return true;
    default:
      return false;
  }
}

bool vr_uses_charset(VR vr) {
  switch (vr) {
    case VR::LO:
    case VR::LT:
    case VR::PN:
    case VR::SH:
    case VR::ST:
    case VR::UC:
    case VR::UT:
      return true;
    default:
      return false;
  }
}

bool vr_is_single_valued_text(VR vr) {
  return vr == VR::LT || vr == VR::ST || vr == VR::UT || vr == VR::UR;
}

std::uint8_t vr_padding(VR vr) {
  return (vr_is_text(vr) && vr != VR::UI) ? ' ' : 0;
}

int vr_binary_width(VR vr) {
  switch (vr) {
    case VR::OB:
    case VR::UN:
      return 1;
    case VR::OW:
    case VR::US:
    case VR::SS:
      return 2;
    case VR::OF:
    case VR::OL:
    case VR::UL:
    case VR::SL:
    case VR::FL:
    case VR::AT:
      return 4;
    case VR::OD:
    case VR::OV:
    case VR::FD:
    case VR::SV:
    case VR::UV:
      return 8;
    default:
      return 0;
  }
}

}  // namespace morva::codec
