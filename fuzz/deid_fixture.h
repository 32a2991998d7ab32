// Shared by the de-identification fuzz targets: a small file that every action has something to
// act on (names, dates, date-times, UIDs, numbers, a sequence with items, private blocks at two
// depths), and the profile that exercises every action on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dataset.h"
#include "codec/meta.h"
#include "codec/part10.h"

namespace morva::fuzz {

// Builds an element with tag (g,e), the given VR, and a Strings value holding the one text.
inline codec::Element text_element(std::uint16_t g, std::uint16_t e, codec::VR vr, std::string text) {
  codec::Element el;
  el.tag = codec::Tag(g, e);
  el.vr = vr;
  el.value = codec::Strings{{std::move(text)}};
  return el;
}

// Builds one sequence item with a name, an ID and a birth date. with_private adds the creator
// (0009,0010) and (0009,10EE), which falls in the block that creator reserves, so private data
// then sits one level below the top.
inline std::shared_ptr<codec::DataSet> patient_item(std::string id, bool with_private) {
  auto ds = std::make_shared<codec::DataSet>();
  ds->put(text_element(0x0010, 0x0010, codec::VR::PN, "Inner^" + id));
  ds->put(text_element(0x0010, 0x0020, codec::VR::LO, id));
  ds->put(text_element(0x0010, 0x0030, codec::VR::DA, "20000101"));
  if (with_private) {
    ds->put(text_element(0x0009, 0x0010, codec::VR::LO, "LOCAL PRIVATE 1.0"));
    ds->put(text_element(0x0009, 0x10EE, codec::VR::LO, "nested"));
  }
  return ds;
}

// The fixed input file, explicit VR little endian.
inline const std::vector<std::uint8_t>& deid_fixture_file() {
  // Built once, on the first call, and shared by every later call; the language runs that first
  // initialization once, even across threads.
  static const std::vector<std::uint8_t> bytes = [] {
    using codec::VR;
    codec::DataSet ds;
    // The SOP class and instance UIDs equal the values given to the meta builder below.
    ds.put(text_element(0x0008, 0x0016, VR::UI, "1.2.840.10008.5.1.4.1.1.7"));
    ds.put(text_element(0x0008, 0x0018, VR::UI, "1.2.3.4.5"));
    ds.put(text_element(0x0008, 0x0020, VR::DA, "20240301"));
    ds.put(text_element(0x0008, 0x0021, VR::DA, "20240302"));
    // A date-time with a fractional second and a UTC offset, for the increment-datetime rules.
    ds.put(text_element(0x0008, 0x002A, VR::DT, "20240301120000.5+0100"));
    ds.put(text_element(0x0008, 0x0030, VR::TM, "101010"));
    // A top-level private block with the same creator as the one in the items; the profile's keep
    // rule addresses it by creator text and element byte EE.
    ds.put(text_element(0x0009, 0x0010, VR::LO, "LOCAL PRIVATE 1.0"));
    ds.put(text_element(0x0009, 0x10EE, VR::LO, "private"));
    ds.put(text_element(0x0010, 0x0010, VR::PN, "Doe^John"));
    ds.put(text_element(0x0010, 0x0020, VR::LO, "ID123"));
    ds.put(text_element(0x0010, 0x0030, VR::DA, "19800615"));
    // An age text next to the birth date, for patient-age-from-birthdate.
    ds.put(text_element(0x0010, 0x1010, VR::AS, "043Y"));
    ds.put(text_element(0x0010, 0x1030, VR::DS, "70.5"));
    codec::Element ids;
    ids.tag = codec::Tag(0x0010, 0x1002);
    ids.vr = VR::SQ;
    // Three items, A0, A1 and A2, in a sequence of undefined length. Only A1 carries the private
    // block, which puts private data at the second depth.
    codec::Sequence seq;
    seq.undefined_length = true;
    for (char digit : {'0', '1', '2'})
      seq.items.push_back({patient_item(std::string("A") + digit, digit == '1'), true});
    ids.value = std::move(seq);
    ds.put(std::move(ids));
    codec::Element instance;
    instance.tag = codec::Tag(0x0020, 0x0013);
    instance.vr = VR::IS;
    // Numeric values go in Ints; this element and Rows are the targets of the profiles' integer
    // jitter rules.
    instance.value = codec::Ints{{7}};
    ds.put(std::move(instance));
    codec::Element rows;
    rows.tag = codec::Tag(0x0028, 0x0010);
    rows.vr = VR::US;
    rows.value = codec::Ints{{4}};
    ds.put(std::move(rows));
    ds.put(text_element(0x0020, 0x000D, VR::UI, "1.2.840.99.1.2.3"));
    // ProtocolName holds only digits; the profile's rule for it reads it with date-format:
    // timestamp.
    ds.put(text_element(0x0018, 0x1030, VR::LO, "1704067200"));
    // One text holding two UIDs joined by a backslash, the multi-value separator.
    ds.put(text_element(0x0008, 0x1197, VR::UI, "1.2.840.1.2.3\\1.2.840.4.5.6"));
    // The meta names the same SOP class and instance, with transfer syntax 1.2.840.10008.1.2.1,
    // explicit VR little endian.
    auto meta = codec::FileMetaTableBuilder()
                    .media_storage_sop_class_uid("1.2.840.10008.5.1.4.1.1.7")
                    .media_storage_sop_instance_uid("1.2.3.4.5")
                    .transfer_syntax("1.2.840.10008.1.2.1")
                    .implementation_class_uid("1.2.3.4")
                    .build();
    // If building the meta or writing the file fails, the cached fixture is an empty vector rather
    // than an exception.
    if (!meta) return std::vector<std::uint8_t>{};
    auto out = codec::write_part10(*meta, ds);
    return out ? std::move(*out) : std::vector<std::uint8_t>{};
  }();
  return bytes;
}

// Every action, deterministic (no jitter): the plain and the reporting run must agree byte for byte.
inline constexpr std::string_view DETERMINISTIC_PROFILE = R"(version: 1
dicom:
  remove-private-tags: true
  patient-age-from-birthdate: true
  date-increment: -3.5
  salt: pepper
  fields:
    - name: PatientName
      replace-with: ANON
    - name: '(0009,"LOCAL PRIVATE 1.0",EE)'
      keep: true
    - name: '(0011,"FUZZ CREATOR",10)'
      replace-with: inserted
    - name: PatientID
      hash: true
    - regex: 'UID$'
      hashuid: true
    - name: StudyDate
      increment-date: true
      datetime-max: "20200101"
    - name: AcquisitionDateTime
      increment-datetime: true
    - name: ProtocolName
      increment-date: true
      date-format: timestamp
    - name: OtherPatientIDsSequence.*.PatientBirthDate
      increment-date: true
    - name: OtherPatientIDsSequence.1.PatientID
      remove: true
    - name: PatientWeight
    - name: StudyTime
      replace-with: "1230"
)";

// Random draws, recursion and the undefined-field cleanup.
inline constexpr std::string_view RANDOM_PROFILE = R"(version: 1
dicom:
  recurse-sequence: true
  remove-undefined: true
  jitter-range: 3
  jitter-date: true
  jitter-unit: hours
  fields:
    - name: PatientBirthDate
      increment-date: true
      datetime-min: "-200years"
      datetime-max: "+1days"
    - name: AcquisitionDateTime
      increment-datetime: true
    - name: PatientWeight
      jitter: true
      jitter-min: 1
      jitter-max: 300
    - name: InstanceNumber
      jitter: true
      jitter-type: int
    - name: Rows
      jitter: true
      jitter-type: int
      jitter-range: 100
    - name: PatientID
      hash: true
    - name: SOPInstanceUID
      hashuid: true
    - name: PatientName
)";

}  // namespace morva::fuzz
