/*
 * Reads the current display text of one element, possibly nested inside sequence items, to fill a
 * report entry's value before or after an action. The walk goes one level down for each (sequence
 * tag, item index) pair and reads the final step at the level it reached. For example,
 * [ReferencedSeriesSequence, 0, SeriesInstanceUID] enters item 0 of that sequence and reads
 * SeriesInstanceUID from there.
 */
#include "dcm/deid/report.h"

#include "dcm/header.h"

namespace morva::dcm::deid {

std::optional<std::string> read_nested_value(const codec::DataSet& ds, std::span<const NestedItem> path) {
  const codec::DataSet* level = &ds;
  // Walks down (sequence tag, index) pairs; the last step names the element.
  while (!path.empty()) {
    const NestedItem& first = path.front();
    // Only the last step is read as an element. An empty path never enters the loop and reads as
    // absent.
    if (path.size() == 1) {
      if (const codec::Tag* t = first.tag()) {
        auto v = get_dcm_value(*level, t->group, t->element);
        if (!v) return std::nullopt;
        return v->display();
      }
      if (const PrivateTag* p = first.private_tag()) {
        const codec::Element* e = level->get_private(p->group, p->creator, p->element);
        if (e == nullptr) return std::nullopt;
        return element_value(*e, *level).display();
      }
      return std::nullopt;
    }
    const codec::Tag* t = first.tag();
    const std::uint64_t* index = path[1].item_index();
    // A non-sequence step needs a standard tag followed by an index, so a wildcard or a private
    // tag in this position ends the walk as absent.
    if (t == nullptr || index == nullptr) return std::nullopt;
    const codec::Element* e = level->get(*t);
    const codec::Sequence* seq = e ? e->sequence() : nullptr;
    if (seq == nullptr || *index >= seq->items.size()) return std::nullopt;
    // Each pass consumes two steps. A path that ends on an index, such as [Seq, 0], empties here
    // and falls through to the absent result below.
    level = seq->items[static_cast<std::size_t>(*index)].data.get();
    path = path.subspan(2);
  }
  return std::nullopt;
}

}  // namespace morva::dcm::deid
