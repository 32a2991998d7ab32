/*
 * Builds the path lists of a data set by recursive walks over its elements and the item data sets
 * of their sequences, appending each path to one output vector as it is built. The hex walk
 * follows the data set's element order, while the keyword walk sorts each level by keyword before
 * descending. The combined list is the keyword walk's output followed by the hex walk's. The
 * private search descends every sequence item and asks each item for the creator's block.
 */
#include "dcm/paths.h"

#include <algorithm>
#include <utility>

#include "codec/dictionary.h"

namespace morva::dcm {

using codec::DataSet;
using codec::Element;
using codec::Tag;

namespace {

// Nested paths are written with their full prefix passed down, so each path is built once. The
// recursion is as deep as the data set's sequences, which the readers cap.

void hex_paths(const DataSet& ds, const std::string& prefix, std::vector<std::string>& out) {
  for (const Element& e : ds.elements()) {
    // The path is pushed as a copy because it is reused as the items' prefix, e.g. "00081140"
    // gives "00081140.0." for item 0, and that item's tag then yields "00081140.0.00081155".
    std::string path = prefix + codec::tag_hex_lower(e.tag);
    out.push_back(path);
    if (const codec::Sequence* seq = e.sequence())
      for (std::size_t i = 0; i < seq->items.size(); ++i)
        hex_paths(*seq->items[i].data, path + "." + std::to_string(i) + ".", out);
  }
}

void keyword_paths(const DataSet& ds, const std::string& prefix, std::vector<std::string>& out) {
  // Pairs keep a pointer to each element so sorting moves only keywords and pointers; tags the
  // dictionary gives no keyword for are dropped here.
  std::vector<std::pair<std::string_view, const Element*>> named;
  named.reserve(ds.size());
  for (const Element& e : ds.elements()) {
    std::string_view kw = codec::keyword_of(e.tag);
    if (!kw.empty()) named.emplace_back(kw, &e);
  }
  // A stable sort keeps data-set order among equal keywords, and it compares byte by byte, so
  // upper-case letters sort before lower-case ones.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [kw, e] : named) {
    std::string path = prefix;
    path += kw;
    if (e->vr != codec::VR::SQ) {
      // A non-SQ path is never needed again, so it is moved rather than copied.
      out.push_back(std::move(path));
      continue;
    }
    const codec::Sequence* seq = e->sequence();
    if (seq == nullptr) continue;  // an SQ element without an item list
    // An SQ path is copied, not moved, because each item's prefix is built from it.
    out.push_back(path);
    for (std::size_t i = 0; i < seq->items.size(); ++i)
      keyword_paths(*seq->items[i].data, path + "." + std::to_string(i) + ".", out);
  }
}

void private_paths(const DataSet& ds, std::uint16_t group, std::uint8_t element, std::string_view creator,
                   const std::string& prefix, std::vector<std::string>& out) {
  for (const Element& e : ds.elements()) {
    const codec::Sequence* seq = e.sequence();
    if (seq == nullptr) continue;
    const std::string seq_path = prefix + codec::tag_hex_upper(e.tag) + ".";
    for (std::size_t i = 0; i < seq->items.size(); ++i) {
      const DataSet& item = *seq->items[i].data;
      const std::string item_path = seq_path + std::to_string(i) + ".";
      if (auto block = item.find_private_creator(group, creator)) {
        // The element number is the creator's block byte followed by the element byte, e.g. block
        // 0x10 and element 0x10 give (group,1010).
        Tag t(group, static_cast<std::uint16_t>((*block << 8) | element));
        if (item.get(t) != nullptr) out.push_back(item_path + codec::tag_hex_upper(t));
      }
      // The search continues below each item whether or not that item held the tag.
      private_paths(item, group, element, creator, item_path, out);
    }
  }
}

}  // namespace

std::vector<std::string> get_dicom_data_elements_hex_path(const DataSet& ds) {
  std::vector<std::string> out;
  hex_paths(ds, "", out);
  return out;
}

std::vector<std::string> get_dicom_data_elements_keyword_path(const DataSet& ds) {
  std::vector<std::string> out;
  keyword_paths(ds, "", out);
  return out;
}

std::vector<std::string> get_all_field_paths(const DataSet& ds) {
  std::vector<std::string> out = get_dicom_data_elements_keyword_path(ds);
  std::vector<std::string> hex = get_dicom_data_elements_hex_path(ds);
  // The hex strings are moved after the keyword strings, so no path is copied twice.
  out.insert(out.end(), std::make_move_iterator(hex.begin()), std::make_move_iterator(hex.end()));
  return out;
}

std::vector<std::string> get_private_tag_in_sequences(const DataSet& ds, std::uint16_t group,
                                                      std::uint8_t element, std::string_view creator) {
  std::vector<std::string> out;
  private_paths(ds, group, element, creator, "", out);
  return out;
}

}  // namespace morva::dcm
