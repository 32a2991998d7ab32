/*
 * Maps VRs to their two-letter names and back through the header's tables, and gives each VR's
 * padding byte and binary value width. Name lookup accepts only two-byte strings.
 */
#include "codec/vr.h"

#include <array>

namespace morva::codec {

std::string_view vr_name(VR vr) {
  return detail::VR_NAMES[static_cast<int>(vr)];
}

std::optional<VR> vr_from_name(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  return vr_from_bytes(static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]));
}

std::uint8_t vr_padding(VR vr) {
  // UI is a text VR but pads with NUL rather than space.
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
