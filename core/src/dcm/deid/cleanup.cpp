/*
 * Removes elements for two cleanups: private elements not on a keep list, at every depth of
 * sequence items, and top-level elements whose tag starts no defined path. When given a record
 * list, each removal adds a record with a path text and the value before; the wrapper at the end
 * supplies one. Private removal reads each level's creator texts first, recurses into sequence
 * items, then erases the level's removed elements in one pass and reports whether anything
 * changed.
 */
#include "dcm/deid/cleanup.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "dcm/header.h"
#include "support/number_text.h"

namespace morva::dcm::deid {

using codec::DataSet;
using codec::Element;
using codec::Tag;

namespace {

// The creator text a creator element holds (its single text value), or empty.
std::string creator_value(const Element& e, const DataSet& owner) {
  // A creator element whose value is not a string gives an empty creator text, which no kept tag's
  // creator can match unless that creator is empty too.
  DicomValue v = element_value(e, owner);
  return v.is(DicomValue::Kind::Str) ? v.as_str() : std::string();
}

std::optional<std::string> display_of(const Element& e, const DataSet& owner) {
  return element_value(e, owner).display();
}

char hex_digit(unsigned v) {
  return "0123456789ABCDEF"[v & 15];
}

// The group's four hex digits, the creator in quotes, then the element's low byte as two hex
// digits; (0019,1023) with creator "X" gives (0019,"X",23).
std::string private_record_path(Tag t, const std::string& creator) {
  std::string out = "(";
  for (int s = 12; s >= 0; s -= 4) out += hex_digit(t.group >> s);
  out += ",\"" + creator + "\",";
  out += hex_digit(t.element >> 4);
  out += hex_digit(t.element);
  out += ')';
  return out;
}

}  // namespace

bool remove_private_tags_inner(DataSet& ds, std::span<const PrivateTag> keep, const std::string& prefix,
                               std::vector<RemovalRecord>* records) {
  // Creator texts of this level, by (group, block), read once.
  struct Creator {
    std::uint16_t group;
    std::uint8_t block;
    std::string text;
  };
  // A creator element (gggg,00xx) is stored under block xx; a data element (gggg,xxyy) finds its
  // creator through element >> 8 = xx.
  std::vector<Creator> creators;
  for (const Element& e : ds.elements())
    if (e.tag.is_private_creator())
      creators.push_back({e.tag.group, static_cast<std::uint8_t>(e.tag.element), creator_value(e, ds)});
  auto creator_of = [&](std::uint16_t group, std::uint8_t block) -> const std::string* {
    for (const Creator& c : creators)
      if (c.group == group && c.block == block) return &c.text;
    return nullptr;
  };

  bool changed = false;
  std::vector<Tag> removed;
  for (Element& e : ds.elements()) {
    // Items are cleaned before the sequence element itself is judged, so a private sequence that
    // is not kept is still removed whole.
    if (codec::Sequence* seq = e.sequence()) {
      // Paths are only for the report: without one, no text is built per item.
      const std::string item_prefix =
          records ? prefix + tag_keyword_or_hex(e.tag.group, e.tag.element) + "." : std::string();
      bool items_changed = false;
      for (std::size_t i = 0; i < seq->items.size(); ++i)
        items_changed |= remove_private_tags_inner(
            *seq->items[i].data, keep, records ? item_prefix + std::to_string(i) + "." : std::string(),
            records);
      if (items_changed) {
        // A changed sequence is written back whole, with undefined lengths.
        seq->undefined_length = true;
        seq->implicit_items = false;
        e.vr = codec::VR::SQ;
        changed = true;
      }
    }
    const Tag t = e.tag;
    if (!t.is_private()) continue;
    bool kept = false;
    // A creator element is kept when any kept tag in its group names its creator text; a block
    // data element (element 0x1000 or above) when group, creator text and low byte all match. Any
    // other private element is removed.
    if (t.is_private_creator()) {
      const std::string* text = creator_of(t.group, static_cast<std::uint8_t>(t.element));
      for (const PrivateTag& k : keep) kept = kept || (k.group == t.group && text && k.creator == *text);
    } else if (t.element >= 0x1000) {
      const std::string* text = creator_of(t.group, static_cast<std::uint8_t>(t.element >> 8));
      for (const PrivateTag& k : keep)
        kept = kept || (k.group == t.group && text && k.creator == *text && k.element == (t.element & 0xFF));
    }
    if (kept) continue;
    removed.push_back(t);
    if (records) {
      std::string path = prefix;
      const std::string* text =
          t.is_private_creator() ? nullptr : creator_of(t.group, static_cast<std::uint8_t>(t.element >> 8));
      // The report path uses the trimmed creator text; a creator element, a missing creator or a
      // blank one gives the plain tag text.
      std::string_view trimmed = text ? support::trim_ascii(*text) : std::string_view();
      if (!trimmed.empty())
        path += private_record_path(t, std::string(trimmed));
      else
        path += codec::tag_text(t);
      records->push_back({std::move(path), display_of(e, ds)});
    }
  }
  // One pass for all removals (the walk met them in tag order), so many private elements cost
  // linear time.
  if (!removed.empty()) {
    std::erase_if(ds.elements(), [&](const Element& e) {
      return std::binary_search(removed.begin(), removed.end(), e.tag);
    });
  }
  // True when this level or any item below it changed, so the caller marks its own sequence as
  // rewritten.
  return changed || !removed.empty();
}

void remove_undefined_fields_inner(DataSet& ds, std::span<const NestedPath> defined,
                                   std::vector<RemovalRecord>* records) {
  // Only each path's first step counts, and only when it is a standard tag: a path starting with a
  // private tag protects nothing, and a nested path keeps its whole top-level sequence.
  std::unordered_set<std::uint32_t> tags;
  for (const NestedPath& p : defined)
    if (!p.empty())
      if (const Tag* t = p.front().tag()) tags.insert(t->value());
  auto& elems = ds.elements();
  // Records are gathered with the same test as the erase that follows, before any element is
  // removed.
  if (records)
    for (const Element& e : elems)
      if (!tags.contains(e.tag.value()))
        records->push_back({tag_keyword_or_hex(e.tag.group, e.tag.element), display_of(e, ds)});
  std::erase_if(elems, [&](const Element& e) { return !tags.contains(e.tag.value()); });
}

std::vector<RemovalRecord> remove_undefined_fields_with_report(DataSet& ds,
                                                               std::span<const NestedPath> defined) {
  std::vector<RemovalRecord> records;
  remove_undefined_fields_inner(ds, defined, &records);
  return records;
}

}  // namespace morva::dcm::deid
