/*
 * Builds and queries a two-level private dictionary, mapping creator text to a map from tag value
 * to the entry of the static PRIVATE_CREATOR_BLOCKS table. The shared copy is built once, on the
 * first call to LazyPrivateDict::get. Inner maps hold pointers into the blocks they were built
 * from, so those blocks must outlive the dictionary.
 */
#include "dcm/private_dict.h"

namespace morva::dcm {

namespace {
using codec::VR;
#include "dcm/private_dict_data.inc"
}  // namespace

std::span<const PrivateCreatorBlock> private_dict_source() {
  return PRIVATE_CREATOR_BLOCKS;
}
std::size_t private_dict_expected_creators() {
  return PRIVATE_DICT_EXPECTED_CREATORS;
}
std::size_t private_dict_expected_entries() {
  return PRIVATE_DICT_EXPECTED_ENTRIES;
}

PrivateDict build_private_dictionary(std::span<const PrivateCreatorBlock> blocks) {
  PrivateDict dict;
  dict.reserve(blocks.size());
  for (const PrivateCreatorBlock& block : blocks) {
    std::unordered_map<std::uint32_t, const PrivateTagEntry*> inner;
    inner.reserve(block.entries.size());
    // With a tag repeated within a block, the later entry replaces the earlier one, and the same
    // holds for a repeated creator at the next line.
    for (const PrivateTagEntry& e : block.entries) inner.insert_or_assign(e.tag, &e);
    dict.insert_or_assign(block.creator, std::move(inner));
  }
  return dict;
}

PrivateDict init_private_dictionary() {
  return build_private_dictionary(PRIVATE_CREATOR_BLOCKS);
}

const PrivateDict& LazyPrivateDict::get() const {
  // A function-local static is initialised once, on first use, and the language makes that
  // initialisation thread-safe.
  static const PrivateDict dict = init_private_dictionary();
  return dict;
}

const PrivateTagEntry* lookup_private(const PrivateDict& dict, std::string_view creator, std::uint16_t group,
                                      std::uint8_t element_byte) {
  auto block = dict.find(creator);
  if (block == dict.end()) return nullptr;
  return lookup_private_entry(block->second, group, element_byte);
}

const PrivateDict::mapped_type* private_creator_entries(std::string_view creator) {
  const PrivateDict& dict = PRIVATE_DICT.get();
  auto block = dict.find(creator);
  return block == dict.end() ? nullptr : &block->second;
}

const PrivateTagEntry* lookup_private_entry(const PrivateDict::mapped_type& entries, std::uint16_t group,
                                            std::uint8_t element_byte) {
  // The key fixes the block at 0x10, e.g. group 0x0029 and byte 0x20 look up 0x00291020, so an
  // entry is found only if its table tag uses that block.
  auto entry = entries.find((std::uint32_t(group) << 16) | 0x1000u | element_byte);
  return entry == entries.end() ? nullptr : entry->second;
}

const PrivateTagEntry* lookup_private(std::string_view creator, std::uint16_t group,
                                      std::uint8_t element_byte) {
  return lookup_private(PRIVATE_DICT.get(), creator, group, element_byte);
}

std::optional<codec::VR> get_private_tag_vr(std::uint16_t group, std::uint8_t element_byte,
                                            std::string_view creator) {
  // An unknown creator or an element byte it does not define yields no VR.
  const PrivateTagEntry* e = lookup_private(creator, group, element_byte);
  if (!e) return std::nullopt;
  return e->vr;
}

}  // namespace morva::dcm
