// DICOM synthesis: a small, complete Part 10 file built in memory from element names and values.
//
//   std::vector<std::pair<std::string, CreateDicomValue>> tags = {
//       {"PatientName", CreateDicomValue::str("Doe^Jane")}, {"00280010", CreateDicomValue::integer(512)}};
//   auto bytes = create_dcm_as_bytes(tags);   // preamble, "DICM", fixed meta group, the two elements
//
// Each name is a tag text (GGGGEEEE, GGGG,EEEE or (GGGG,EEEE)) or a standard keyword. The VR is the
// dictionary's, or UN for tags it does not know and for ambiguous ones (US or SS, OB or OW). Values
// keep their own type whatever the VR; the codec's writer encodes them for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/dataset.h"
#include "codec/part10.h"
#include "dcm/value.h"
#include "support/result.h"

namespace morva::dcm {

// Fixed file meta values of every synthesized file (the rest are the codec's defaults).
inline constexpr const char* SYNTH_SOP_CLASS_UID = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* SYNTH_SOP_INSTANCE_UID = "1.2.3.4.5.6.7.8.9";
inline constexpr const char* SYNTH_IMPLEMENTATION_CLASS_UID = "1.2.3.4.5.6.7.8.9.10";

// The value of one element to create.
// Bytes of a value, viewed; equal when their contents are.
struct ByteView {
  std::span<const std::uint8_t> bytes;
  bool operator==(const ByteView& o) const { return std::ranges::equal(bytes, o.bytes); }
};

class CreateDicomValue {
 public:
  using Variant = std::variant<std::int64_t, double, std::string, std::vector<std::string>,
                               std::vector<std::int64_t>, std::vector<double>, ByteView>;

  static CreateDicomValue integer(std::int64_t v) {
    return CreateDicomValue(Variant(std::in_place_index<0>, v));
  }
  static CreateDicomValue floating(double v) { return CreateDicomValue(Variant(std::in_place_index<1>, v)); }
  static CreateDicomValue str(std::string v) {
    return CreateDicomValue(Variant(std::in_place_index<2>, std::move(v)));
  }
  static CreateDicomValue strs(std::vector<std::string> v) {
    return CreateDicomValue(Variant(std::in_place_index<3>, std::move(v)));
  }
  static CreateDicomValue ints(std::vector<std::int64_t> v) {
    return CreateDicomValue(Variant(std::in_place_index<4>, std::move(v)));
  }
  static CreateDicomValue floats(std::vector<double> v) {
    return CreateDicomValue(Variant(std::in_place_index<5>, std::move(v)));
  }
  // Bytes, viewed (the caller keeps them alive until the file is written): under a byte VR (OB, OW,
  // UN, ...) they are the value's bytes, copied once into the file; under any other VR one number
  // per byte.
  static CreateDicomValue bytes(std::span<const std::uint8_t> v) {
    return CreateDicomValue(Variant(std::in_place_index<6>, ByteView{v}));
  }
  // From a header value: None becomes one empty text; Unsupported has no such value (nullopt).
  static std::optional<CreateDicomValue> from_dicom_value(const DicomValue& v);

  const Variant& variant() const { return v_; }
  // The codec value the element holds (Ints, Floats or Strings).
  codec::Value to_codec_value() const;

 private:
  explicit CreateDicomValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// Element names with their values, in the caller's order; a later name for the same tag wins.
using CreateTagMap = std::vector<std::pair<std::string, CreateDicomValue>>;

// create_dcm_as_bytes as an EncodedFile: large byte values are views of the callers' buffers,
// which must outlive it, so that they are copied once, into the final output.
Result<codec::EncodedFile> create_dcm_encoded(const CreateTagMap& tags);

// Puts every element of `tags` into `ds`, replacing elements with the same tag. Fails with
// "Invalid tag: {}" (the name as written) for a name that is neither a tag text nor a keyword;
// elements of earlier names are then already in `ds`.
Status insert_tags(codec::DataSet& ds, const CreateTagMap& tags);

// Preamble, "DICM", the fixed meta group (explicit VR little endian) and the data set holding
// exactly the given elements. Errors: "Invalid tag: {}", the codec's meta builder text, or
// "Write error: {}".
Result<std::vector<std::uint8_t>> create_dcm_as_bytes(const CreateTagMap& tags);

}  // namespace morva::dcm
