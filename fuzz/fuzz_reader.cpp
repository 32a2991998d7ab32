// Fuzz target: the flexible reader, header extraction, path enumeration and the writer on arbitrary bytes.
// Read → write → read again must succeed and give the same data set: every element with its tag, VR
// and value, items and fragments included, down to the deepest item.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codec/dictionary.h"
#include "codec/part10.h"
#include "dcm/field_path.h"
#include "dcm/header.h"
#include "dcm/paths.h"
#include "dcm/reader.h"

namespace {

using morva::codec::DataSet;
using morva::codec::Element;
using morva::codec::RawBytes;

// Value bytes come back as written: the same, or with the one pad byte an odd length gains.
bool same_bytes(const RawBytes& a, const RawBytes& b) {
  auto x = a.span(), y = b.span();
  if (y.size() == x.size() + 1 && x.size() % 2 == 1) y = y.first(x.size());
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

bool same_dataset(const DataSet& a, const DataSet& b, bool top = false);

// The signed-pixel rule types an ambiguous US/SS element by the Pixel Representation read before
// it: in a file whose elements are out of order, one that came before (0028,0103) is US, and SS
// once written in order. The bytes are the same; only that VR may change.
bool same_vr(const Element& a, const Element& b) {
  using morva::codec::VR;
  if (a.vr == b.vr) return true;
  const bool us_ss = (a.vr == VR::US && b.vr == VR::SS) || (a.vr == VR::SS && b.vr == VR::US);
  return us_ss && morva::codec::tag_vr_is_us_or_ss(a.tag);
}

bool same_element(const Element& a, const Element& b) {
  if (a.tag != b.tag || !same_vr(a, b) || a.value.index() != b.value.index()) return false;
  if (const auto* r = std::get_if<RawBytes>(&a.value)) return same_bytes(*r, std::get<RawBytes>(b.value));
  if (const auto* s = a.sequence()) {
    const auto& t = *b.sequence();
    if (s->items.size() != t.items.size()) return false;
    for (std::size_t i = 0; i < s->items.size(); ++i)
      if (!same_dataset(*s->items[i].data, *t.items[i].data)) return false;
    return true;
  }
  if (const auto* f = std::get_if<morva::codec::Fragments>(&a.value)) {
    const auto& g = std::get<morva::codec::Fragments>(b.value);
    if (f->items.size() != g.items.size()) return false;
    for (std::size_t i = 0; i < f->items.size(); ++i)
      if (!same_bytes(f->items[i], g.items[i])) return false;
    return true;
  }
  return true;  // typed values are made by programs, never read
}

// Misplaced meta elements (group 0002) of the top level are never written into the data set (the
// meta group is written from its table); inside items they are elements like any other. All else
// comes back.
bool same_dataset(const DataSet& a, const DataSet& b, bool top) {
  auto x = a.elements().begin(), y = b.elements().begin();
  for (; x != a.elements().end(); ++x) {
    if (top && x->tag.group == 0x0002) continue;
    if (y == b.elements().end() || !same_element(*x, *y)) return false;
    ++y;
  }
  return y == b.elements().end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto fo = morva::dcm::from_reader_flexible(bytes);
  if (!fo) return 0;
  std::vector<std::string> ids = {"PatientName", "(0029,\"SIEMENS CSA HEADER\",10)", "00081140.0.00081155"};
  (void)morva::dcm::extract_header(fo->dataset, ids);
  // parse_header reads sequences without keeping their items: it must give exactly what the header
  // of a read that keeps them gives (texts compared, so that NaN equals NaN).
  {
    morva::codec::ReadOptions kept_options;
    kept_options.deflated_stop_tags = morva::codec::PIXEL_DATA_TAGS;
    auto kept = morva::dcm::from_reader_flexible(bytes, kept_options);
    // With the identifiers above (a private one: every element kept), and with none (only the
    // default keys' elements kept).
    for (const auto& asked : {ids, std::vector<std::string>{}}) {
      auto quick = morva::dcm::parse_header(bytes, asked);
      if (kept.ok() != quick.ok()) std::abort();
      if (!quick) continue;
      auto full = morva::dcm::extract_header(kept->dataset, asked);
      if (full.size() != quick->size()) std::abort();
      for (std::size_t i = 0; i < full.size(); ++i) {
        const auto& [k1, v1] = full[i];
        const auto& [k2, v2] = (*quick)[i];
        if (k1 != k2 || v1.kind() != v2.kind() || v1.display() != v2.display()) std::abort();
      }
    }
    // The strict read checks items it does not keep as it checks those it keeps.
    morva::codec::ReadOptions lean_options = kept_options;
    lean_options.sequence_items = false;
    auto strict_kept = morva::codec::read_part10(bytes, kept_options);
    auto strict_lean = morva::codec::read_part10(bytes, lean_options);
    if (strict_kept.ok() != strict_lean.ok()) std::abort();
    if (!strict_kept && strict_kept.error() != strict_lean.error()) std::abort();
    if (strict_kept && strict_kept->dataset.size() != strict_lean->dataset.size()) std::abort();
  }
  morva::dcm::HeaderRows rows;
  morva::dcm::walk_dataset(fo->dataset, {}, 0, rows);
  for (const auto& r : rows.rows)  // every text lies inside the buffer
    if (r.path.size == 0 || rows.view(r.path).size() != r.path.size ||
        (r.path.fixed == nullptr && r.path.offset + r.path.size > rows.text.size()) ||
        (r.value.fixed == nullptr && r.value.offset + r.value.size > rows.text.size()))
      std::abort();
  // A top-level row shows its element's value as element_value does: the walk's shortcuts (plain
  // texts and numbers, binary values) must agree with it. UN rows show their bytes, by design.
  {
    std::size_t next = 0;
    for (const auto& r : rows.rows) {
      if (r.depth != 0 || r.is_sq) continue;
      auto is_sequence_row = [](const morva::codec::Element& e) {
        return e.vr == morva::codec::VR::SQ || e.is_sequence();
      };
      while (next < fo->dataset.size() && is_sequence_row(fo->dataset.elements()[next])) ++next;
      if (next >= fo->dataset.size()) std::abort();
      const auto& e = fo->dataset.elements()[next++];
      if (e.vr != morva::codec::VR::UN &&
          rows.view(r.value) != morva::dcm::element_value(e, fo->dataset).display())
        std::abort();
    }
  }
  (void)morva::dcm::get_all_field_paths(fo->dataset);
  // Private paths found in items are valid field paths.
  for (const auto& p :
       morva::dcm::get_private_tag_in_sequences(fo->dataset, 0x0029, 0x10, "SIEMENS CSA HEADER"))
    if (!morva::dcm::parse_nested_field(p)) std::abort();
  auto out = morva::codec::write_part10(fo->meta, fo->dataset);
  if (!out) return 0;  // e.g. an unregistered transfer syntax kept from a damaged meta group
  auto again = morva::dcm::from_reader_flexible(*out);
  if (!again) std::abort();
  if (!same_dataset(fo->dataset, again->dataset, true)) std::abort();
  return 0;
}
