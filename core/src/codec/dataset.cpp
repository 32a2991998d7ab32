/*
 * Keeps a data set's elements in one vector sorted by tag and finds them by binary search. put()
 * inserts or replaces in place. Readers instead append with append_unordered and call
 * restore_order once, which sorts and drops duplicate tags. Private blocks are found by scanning a
 * group's low LO elements for a creator text; the matching element number becomes the high byte of
 * the block's element numbers.
 */
#include "codec/dataset.h"

#include <algorithm>

namespace morva::codec {

// The vector moves into a shared holder before data and size are taken, so the view stays valid
// for as long as any copy of the RawBytes keeps owner.
RawBytes RawBytes::own(std::vector<std::uint8_t> bytes) {
  auto holder = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  RawBytes r;
  r.data = holder->data();
  r.size = holder->size();
  r.owner = std::move(holder);
  return r;
}

namespace {
// Both overloads find the first element whose tag is not less than t, and they rely on elems_
// being sorted; while unordered_ is set their answer does not hold.
auto lower(std::vector<Element>& v, Tag t) {
  return std::lower_bound(v.begin(), v.end(), t, [](const Element& e, Tag k) { return e.tag < k; });
}
auto lower(const std::vector<Element>& v, Tag t) {
  return std::lower_bound(v.begin(), v.end(), t, [](const Element& e, Tag k) { return e.tag < k; });
}

// A creator's text is read either from raw bytes or from the single string of a Strings value; any
// other value gives an empty view. Trailing spaces and NULs are dropped, so "MY CREATOR " matches
// "MY CREATOR".
std::string_view creator_text(const Element& e) {
  std::string_view s;
  if (const RawBytes* r = e.raw())
    s = r->text();
  else if (const auto* st = std::get_if<Strings>(&e.value); st && st->values.size() == 1)
    s = st->values[0];
  else
    return {};
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}
}  // namespace

const Element* DataSet::get(Tag t) const {
  auto it = lower(elems_, t);
  return (it != elems_.end() && it->tag == t) ? &*it : nullptr;
}

Element* DataSet::get(Tag t) {
  auto it = lower(elems_, t);
  return (it != elems_.end() && it->tag == t) ? &*it : nullptr;
}

void DataSet::put(Element e) {
  // A single search serves both cases: an equal tag is overwritten in place, and any other element
  // goes in before the first larger tag. The insert shifts the tail.
  auto it = lower(elems_, e.tag);
  if (it != elems_.end() && it->tag == e.tag)
    *it = std::move(e);
  else
    elems_.insert(it, std::move(e));
}

void DataSet::put_back(Element e) {
  // Appending keeps the order only when the new tag is strictly greater than the last one; an
  // equal or smaller tag falls back to put().
  if (elems_.empty() || elems_.back().tag < e.tag)
    elems_.push_back(std::move(e));
  else
    put(std::move(e));
}

void DataSet::append_unordered(Element e) {
  // An equal tag also marks the set unordered, since restore_order must then drop one of the two.
  if (!elems_.empty() && !(elems_.back().tag < e.tag)) unordered_ = true;
  elems_.push_back(std::move(e));
}

void DataSet::restore_order() {
  if (!unordered_) return;
  unordered_ = false;
  // The stable sort keeps equal tags in append order, which lets the loop below treat the last of
  // each run as the latest.
  std::stable_sort(elems_.begin(), elems_.end(),
                   [](const Element& a, const Element& b) { return a.tag < b.tag; });
  // Of a run of equal tags keep the last one (the one a put() sequence would have left).
  std::vector<Element> out;
  out.reserve(elems_.size());
  for (std::size_t i = 0; i < elems_.size(); ++i) {
    // An element is skipped when the next one has the same tag; for example, A, B, B', C keeps A,
    // B', C.
    if (i + 1 < elems_.size() && elems_[i + 1].tag == elems_[i].tag) continue;
    out.push_back(std::move(elems_[i]));
  }
  elems_ = std::move(out);
}

bool DataSet::remove(Tag t) {
  auto it = lower(elems_, t);
  if (it == elems_.end() || it->tag != t) return false;
  elems_.erase(it);
  return true;
}

std::optional<std::uint8_t> DataSet::find_private_creator(std::uint16_t group,
                                                          std::string_view creator) const {
  auto it = lower(elems_, Tag(group, 0x0000));
  // The scan starts at (group,0000) and stops past element 00FE or at the group's end. Non-LO
  // elements are skipped, and the first match wins.
  for (; it != elems_.end() && it->tag.group == group && it->tag.element <= 0x00FE; ++it) {
    if (it->vr != VR::LO) continue;
    if (creator_text(*it) == creator) return static_cast<std::uint8_t>(it->tag.element);
  }
  return std::nullopt;
}

const Element* DataSet::get_private(std::uint16_t group, std::string_view creator,
                                    std::uint8_t element_byte) const {
  auto block = find_private_creator(group, creator);
  if (!block) return nullptr;
  // For example, block 0x10 with element_byte 0x05 gives element 0x1005.
  return get(Tag(group, static_cast<std::uint16_t>((*block << 8) | element_byte)));
}

std::optional<std::uint8_t> DataSet::reserve_private_block(std::uint16_t group, std::string_view creator) {
  if ((group & 1) == 0) return std::nullopt;  // even groups hold no private blocks
  // An existing reservation is reused, so a repeated call returns the same byte.
  if (auto b = find_private_creator(group, creator)) return b;
  // Blocks are tried upward from 0x10; the first empty slot is claimed, and slots held by other
  // creators are passed over.
  for (int bb = 0x10; bb <= 0xFF; ++bb) {
    Tag t(group, static_cast<std::uint16_t>(bb));
    if (const Element* e = get(t)) {
      // The lookup stops before (gggg,00FF); a creator reserved there is found here.
      if (e->vr == VR::LO && creator_text(*e) == creator) return static_cast<std::uint8_t>(bb);
      continue;
    }
    Element e;
    e.tag = t;
    e.vr = VR::LO;
    e.value = Strings{{std::string(creator)}};
    put(std::move(e));
    return static_cast<std::uint8_t>(bb);
  }
  // Every slot from 0x10 to 0xFF holds some element that is not this creator.
  return std::nullopt;
}

}  // namespace morva::codec
