/*
 * Holds a fixed table of transfer syntaxes and looks them up by UID. Each entry gives, in order,
 * the UID, its name, whether the VR is explicit, the byte order, whether the data set is deflated
 * and whether the pixel data is encapsulated. Only the first entry is implicit VR, and only the
 * two deflate entries set deflated. find_transfer_syntax returns pointers into the constexpr
 * table, which lives for the whole program. The two accessors return entries by position.
 */
#include "codec/transfer_syntax.h"

#include <array>

namespace morva::codec {

namespace {
// Shorthand for the little endian entries, which are every entry but one.
constexpr ByteOrder LE = ByteOrder::Little;
// Every syntax of the standard whose data set this codec can read: the native ones, deflate, and
// the encapsulated (compressed pixel data) ones, whose data set is explicit VR little endian.
constexpr std::array<TransferSyntax, 38> REGISTRY = {{
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", false, LE, false, false},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", true, LE, false, false},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian", true, LE, false, true},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", true, LE, true, false},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", true, ByteOrder::Big, false, false},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 and 4)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.52", "JPEG Extended (Processes 3 and 5)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-Hierarchical (6 and 8)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-Hierarchical (10 and 12)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical, First-Order Prediction", true, LE, false,
     true},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression", true, LE, false, true},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression", true, LE, false, true},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", true, LE, false, true},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Image Compression (Lossless Only)", true, LE,
     false, true},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component Image Compression", true, LE, false, true},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced", true, LE, false, false},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate", true, LE, true, false},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level", true, LE, false, true},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level", true, LE, false, true},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1", true, LE, false, true},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1", true, LE, false,
     true},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video", true, LE, false,
     true},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video", true, LE, false,
     true},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2", true, LE, false, true},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1", true, LE, false, true},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1", true, LE, false, true},
    {"1.2.840.10008.1.2.4.110", "JPEG XL Lossless", true, LE, false, true},
    {"1.2.840.10008.1.2.4.111", "JPEG XL JPEG Recompression", true, LE, false, true},
    {"1.2.840.10008.1.2.4.112", "JPEG XL", true, LE, false, true},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)", true, LE,
     false, true},
    {"1.2.840.10008.1.2.4.202",
     "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)", true, LE, false, true},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression", true, LE, false, true},
    {"1.2.840.10008.1.2.5", "RLE Lossless", true, LE, false, true},
    {"1.2.840.10008.1.2.6.1", "RFC 2557 MIME encapsulation", true, LE, false, false},
    {"1.2.840.10008.1.2.8.1", "SMPTE ST 2110-20 Uncompressed Progressive Active Video", true, LE, false,
     false},
}};
}  // namespace

// Drops the padding before comparing, so 1.2.840.10008.1.2.1 followed by a NUL finds Explicit VR
// Little Endian.
const TransferSyntax* find_transfer_syntax(std::string_view uid) {
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.remove_suffix(1);
  // A linear search using exact equality. A UID that is only a prefix of a registered one, such as
  // 1.2.840.10008.1.2.4, matches nothing.
  for (const auto& ts : REGISTRY)
    if (ts.uid == uid) return &ts;
  // A UID that is not in the table gives null, and the strict Part 10 reader treats that as an
  // error.
  return nullptr;
}

// Depends on implicit VR little endian being the first entry. Reordering the table changes what
// this returns.
const TransferSyntax& implicit_vr_little_endian() {
  return REGISTRY[0];
}
// Likewise depends on explicit VR little endian staying the second entry.
const TransferSyntax& explicit_vr_little_endian() {
  return REGISTRY[1];
}

}  // namespace morva::codec
