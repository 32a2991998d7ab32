// The transfer syntax registry: how a data set is encoded (VR explicit or implicit, byte order,
// deflate, encapsulated pixel data).
#pragma once

#include <string_view>

namespace morva::codec {

enum class ByteOrder : unsigned char { Little, Big };

struct TransferSyntax {
  std::string_view uid;
  std::string_view name;
  bool explicit_vr;
  ByteOrder byte_order;
  bool deflated;
  bool encapsulated;  // pixel data in fragments; the data set itself is explicit VR little endian
};

inline constexpr std::string_view IMPLICIT_VR_LE_UID = "1.2.840.10008.1.2";
inline constexpr std::string_view EXPLICIT_VR_LE_UID = "1.2.840.10008.1.2.1";
inline constexpr std::string_view DEFLATED_EXPLICIT_VR_LE_UID = "1.2.840.10008.1.2.1.99";
inline constexpr std::string_view EXPLICIT_VR_BE_UID = "1.2.840.10008.1.2.2";

// The registered transfer syntax with this UID (trailing NULs and spaces ignored), or nullptr.
const TransferSyntax* find_transfer_syntax(std::string_view uid);
const TransferSyntax& implicit_vr_little_endian();
const TransferSyntax& explicit_vr_little_endian();

}  // namespace morva::codec
