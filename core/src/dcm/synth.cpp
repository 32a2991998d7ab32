#include "dcm/synth.h"

#include "codec/dictionary.h"
#include "codec/meta.h"
#include "codec/part10.h"
#include "codec/tag.h"
#include "codec/transfer_syntax.h"

namespace morva::dcm {

using codec::Tag;
using codec::VR;

namespace {

std::optional<Tag> resolve_name(const std::string& name) {
  if (auto t = codec::parse_tag_text(name)) return t;
  if (const codec::DictEntry* e = codec::lookup_keyword(name)) return codec::entry_tag(*e);
  return std::nullopt;
}

VR vr_for(Tag t) {
  const codec::DictEntry* e = codec::lookup_tag(t);
  if (e == nullptr || codec::entry_vr_ambiguous(*e)) return VR::UN;
  return codec::entry_vr(*e).value_or(VR::UN);
}

}  // namespace

std::optional<CreateDicomValue> CreateDicomValue::from_dicom_value(const DicomValue& v) {
  using K = DicomValue::Kind;
  switch (v.kind()) {
    case K::Int: return integer(v.as_int());
    case K::Float: return floating(v.as_float());
    case K::Str: return str(v.as_str());
    case K::StrList: return strs(v.as_str_list());
    case K::IntList: return ints(v.as_int_list());
    case K::FloatList: return floats(v.as_float_list());
    case K::None: return str(std::string());
    case K::Unsupported: return std::nullopt;
  }
  return std::nullopt;
}

codec::Value CreateDicomValue::to_codec_value() const {
  return std::visit(
      [](const auto& v) -> codec::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) return codec::Ints{{v}};
        else if constexpr (std::is_same_v<T, double>) return codec::Floats{{v}};
        else if constexpr (std::is_same_v<T, std::string>) return codec::Strings{{v}};
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) return codec::Strings{v};
        else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) return codec::Ints{v};
        else return codec::Floats{v};
      },
      v_);
}

Status insert_tags(codec::DataSet& ds, const CreateTagMap& tags) {
  for (const auto& [name, value] : tags) {
    auto tag = resolve_name(name);
    // Group 0002 is the file meta group (fixed here) and group FFFE holds items and delimiters:
    // neither can be an element of the data set; written there they would make the file unreadable.
    if (!tag || tag->group == 0x0002 || tag->group == 0xFFFE) return Error{"Invalid tag: " + name};
    ds.append_unordered(codec::Element{*tag, vr_for(*tag), 0, value.to_codec_value()});
  }
  ds.restore_order();
  return {};
}

Result<std::vector<std::uint8_t>> create_dcm_as_bytes(const CreateTagMap& tags) {
  codec::DataSet ds(codec::ByteOrder::Little, codec::DEFAULT_CHARSET);
  MORVA_TRY(insert_tags(ds, tags));
  codec::FileMetaTableBuilder builder;
  builder.media_storage_sop_class_uid(SYNTH_SOP_CLASS_UID)
      .media_storage_sop_instance_uid(SYNTH_SOP_INSTANCE_UID)
      .transfer_syntax(std::string(codec::EXPLICIT_VR_LE_UID))
      .implementation_class_uid(SYNTH_IMPLEMENTATION_CLASS_UID);
  MORVA_ASSIGN_OR_RETURN(codec::FileMetaTable meta, builder.build());
  std::vector<std::uint8_t> out(128, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  auto group = codec::write_file_meta(meta);
  out.insert(out.end(), group.begin(), group.end());
  auto body = codec::write_dataset(ds, codec::explicit_vr_little_endian());
  if (!body) return Error{"Write error: " + body.error()};
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

}  // namespace morva::dcm
