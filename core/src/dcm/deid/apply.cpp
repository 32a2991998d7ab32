// The de-identification pipeline: compile once, then read, clean, resolve, apply, clean, write.
#include "dcm/deid/apply.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "codec/tag.h"
#include "dcm/deid/cleanup.h"
#include "dcm/deid/datetime.h"
#include "dcm/deid/hash.h"
#include "dcm/header.h"
#include "dcm/paths.h"
#include "dcm/reader.h"

namespace morva::dcm::deid {

using codec::DataSet;
using codec::Element;
using codec::Tag;

namespace {

// The name a report row carries for this entry: hashuid entries appear as "hash-uid", allowlist
// entries (which hold no action) as "allowlist", and every other entry under its own action key.
std::string_view report_action_name(const FieldAction& f) {
  if (std::holds_alternative<HashUidAction>(f.action)) return "hash-uid";
  if (std::holds_alternative<AllowlistEntry>(f.action)) return "allowlist";
  return f.action_key();
}

// Keep and allowlist entries only mark their paths as defined and get a report row with equal
// before and after values; deid_file never hands them to the dispatch.
bool is_keep_or_allowlist(const FieldAction& f) {
  return std::holds_alternative<KeepAction>(f.action) || std::holds_alternative<AllowlistEntry>(f.action);
}

// The text a name selector is parsed from: the digits of its first (gggg,eeee) tag when it holds
// one, else the name itself.
std::string name_to_parse(const std::string& name) {
  // Only a name containing '(' is tried against the tag-tuple pattern, so plain keyword names skip
  // the regex; a name with '(' that the pattern does not match is parsed unchanged.
  if (name.find('(') != std::string::npos) {
    if (auto m = DICOM_TAG_TUPLE_RE->find(name)) {
      std::string t(m->group(name, 1));
      t += m->group(name, 2);
      return t;
    }
  }
  return name;
}

// "Tag(0x0008, 0x1115)".
std::string tag_debug_text(Tag t) {
  // The format yields at most 19 characters plus the terminator for any two 16-bit values, so the
  // buffer always holds the whole text.
  char buf[32];
  std::snprintf(buf, sizeof buf, "Tag(0x%04X, 0x%04X)", t.group, t.element);
  return buf;
}

// One report row: the path's text, the entry's report action name and selector text, and the
// values read before and after.
void add_entry(DeidReport* report, std::span<const NestedItem> path, const CompiledEntry& e,
               std::optional<std::string> before, std::optional<std::string> after) {
  report->push_back(
      {path_text(path), std::string(e.action_name), e.selector_text, std::move(before), std::move(after)});
}

// Applies `entries` at `rest` below `level`; with a report, each entry on its own between two reads.
Status apply_recorded(DataSet& level, std::span<const NestedItem> rest,
                      std::span<const CompiledEntry* const> entries, const SectionDefaults& defaults,
                      DeidReport* report, std::span<const NestedItem> whole) {
  // With a report, each entry runs on its own so the values read around it belong to that entry
  // alone. `whole` is the full path shown in the row, while `rest` is what remains below `level`.
  // An error stops the loop, and rows already added stay in the report.
  if (report == nullptr) return apply_to_path(level, rest, entries, defaults);
  for (const CompiledEntry* e : entries) {
    auto before = read_nested_value(level, rest);
    MORVA_TRY(apply_to_path(level, rest, std::span<const CompiledEntry* const>(&e, 1), defaults));
    add_entry(report, whole, *e, std::move(before), read_nested_value(level, rest));
  }
  return {};
}

// Callers check is_sequence() first. The sequence is forced to undefined length with explicit
// items and the element to VR SQ, because its items may have changed.
void mark_rewritten(Element& e) {
  codec::Sequence* seq = e.sequence();
  seq->undefined_length = true;
  seq->implicit_items = false;
  e.vr = codec::VR::SQ;
}

// nullopt both when the element is absent and when its value cannot be read, so deid_file treats
// either case as "no UID".
std::optional<std::string> top_level_text(const DataSet& ds, Tag t) {
  if (ds.get(t) == nullptr) return std::nullopt;
  auto v = get_dcm_value(ds, t.group, t.element);
  if (!v) return std::nullopt;
  return v->display();
}

}  // namespace

// The section is copied into the result before any entry is built, so each CompiledEntry::entry
// points into out->section_.fields and stays valid as long as the returned object does. Entries
// keep profile order, and a section without fields yields none.
std::shared_ptr<const CompiledSection> CompiledSection::compile(const DicomSectionV1& section) {
  auto out = std::make_shared<CompiledSection>();
  out->section_ = section;
  if (!out->section_.fields) return out;
  out->entries_.reserve(out->section_.fields->size());
  for (const FieldAction& f : *out->section_.fields) {
    CompiledEntry c;
    c.entry = &f;
    c.action_name = report_action_name(f);
    const FieldSelector& sel = f.selector;
    // When a selector has both a name and a regex, the report shows the name, while
    // resolve_field_paths resolves by the regex.
    if (sel.name)
      c.selector_text = *sel.name;
    else if (sel.regex)
      c.selector_text = "/" + *sel.regex + "/";
    // An invalid regex is stored with its error instead of failing here; the error surfaces only
    // when a run resolves this entry.
    if (sel.regex) c.regex = support::Regex::compile(*sel.regex);
    if (sel.name) {
      if (auto top = build_repeater_pattern(*sel.name, false)) {
        // Patterns built from a repeating-group name always compile.
        c.repeater_top = *support::Regex::compile(*top);
        c.repeater_any = *support::Regex::compile(*build_repeater_pattern(*sel.name, true));
      } else {
        // Parse errors are kept the same way and returned by every run that reaches this entry.
        c.parsed = parse_nested_field(name_to_parse(*sel.name));
      }
    }
    out->entries_.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<NestedPath>> execute_regex_search(const support::Regex& re,
                                                     std::span<const std::string> texts) {
  // A text that matches but fails to parse ends the search with that error, and earlier matches
  // are dropped.
  std::vector<NestedPath> out;
  for (const std::string& t : texts) {
    if (!re.is_match(t)) continue;
    MORVA_ASSIGN_OR_RETURN(NestedPath p, parse_nested_field(t));
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<NestedPath>> CompiledSection::resolve_field_paths(const DataSet& ds,
                                                                     const CompiledEntry& c, bool recurse,
                                                                     std::vector<std::string>* texts) const {
  std::vector<std::string> own;
  // Produces the data set's path texts lazily: into the local `own` when the caller keeps no
  // cache, otherwise into `*texts` on first use so later entries of the run reuse them. An empty
  // cache counts as not yet computed.
  auto field_texts = [&]() -> std::span<const std::string> {
    if (texts == nullptr) {
      own = get_all_field_paths(ds);
      return own;
    }
    if (texts->empty()) *texts = get_all_field_paths(ds);
    return *texts;
  };
  const FieldSelector& sel = c.entry->selector;
  if (sel.regex) {
    // The recursion check comes before the regex check, so a recursing run refuses even a valid
    // regex.
    if (recurse) return Error{"Sequence recursion is not supported when an explicit regex is specified."};
    if (!c.regex->ok()) return Error{"Invalid regex '" + *sel.regex + "': " + c.regex->error()};
    return execute_regex_search(c.regex->value(), field_texts());
  }
  // A selector with neither a name nor a regex resolves to no paths.
  if (!sel.name) return std::vector<NestedPath>{};
  // For a repeating-group name, recursion selects the pattern matching paths at any depth instead
  // of only top-level ones.
  if (c.repeater_top) return execute_regex_search(recurse ? *c.repeater_any : *c.repeater_top, field_texts());
  if (!c.parsed->ok()) return Error{c.parsed->error()};
  const NestedPath& path = c.parsed->value();
  // A pre-nested name of two or more steps cannot be combined with recursion; a single-step name
  // becomes the first path and is extended below.
  if (recurse && path.size() >= 2) return Error{"Sequence recursion not supported for pre-nested fields"};
  std::vector<NestedPath> out{path};
  if (!recurse) return out;
  const std::string& name = *sel.name;
  // For a private tag, its occurrences inside sequences come from get_private_tag_in_sequences;
  // the general texts are searched as well, so the same path can be found more than once, and
  // deid_file removes the repeats.
  if (const PrivateTag* p = path.front().private_tag()) {
    for (const std::string& t : get_private_tag_in_sequences(ds, p->group, p->element, p->creator)) {
      if (!t.ends_with(name)) continue;
      MORVA_ASSIGN_OR_RETURN(NestedPath q, parse_nested_field(t));
      out.push_back(std::move(q));
    }
  }
  for (const std::string& t : field_texts()) {
    // A text is taken when it ends with the name exactly as written; a top-level text equal to the
    // name matches too, repeating the first path.
    if (!t.ends_with(name)) continue;
    MORVA_ASSIGN_OR_RETURN(NestedPath q, parse_nested_field(t));
    out.push_back(std::move(q));
  }
  return out;
}

Status apply_field_actions(DataSet& ds, const NestedItem& item, std::span<const CompiledEntry* const> entries,
                           const SectionDefaults& d) {
  // Entries run in the given order, and the first failure stops the ones after it.
  for (const CompiledEntry* c : entries) {
    // Adds the action's name to an error; the date increments are not wrapped here because
    // apply_date_like_increment receives its action name itself.
    auto wrap = [](std::string_view action, Status st) -> Status {
      if (st) return st;
      return Error{"Failed to apply " + std::string(action) + " action: " + st.error()};
    };
    Status st = std::visit(
        [&](const auto& a) -> Status {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, RemoveAction>) {
            // An entry whose flag is false is skipped without error, as in the branches below.
            if (!a.remove) return {};
            return wrap("remove", remove_element(ds, item));
          } else if constexpr (std::is_same_v<A, ReplaceWithAction>) {
            // Insert precedence: the entry's own setting, then the section's, then true.
            bool insert = a.replace_with_insert.value_or(d.replace_with_insert.value_or(true));
            return wrap("replace-with", apply_replace_with(ds, item, a.replace_with, insert));
          } else if constexpr (std::is_same_v<A, IncrementDateAction>) {
            if (!a.increment_date) return {};
            return apply_date_like_increment(ds, item, "increment-date", DateEntryOptions::of(a), d);
          } else if constexpr (std::is_same_v<A, IncrementDatetimeAction>) {
            if (!a.increment_datetime) return {};
            return apply_date_like_increment(ds, item, "increment-datetime", DateEntryOptions::of(a), d);
          } else if constexpr (std::is_same_v<A, HashAction>) {
            if (!a.hash) return {};
            return wrap("hash", apply_hash(ds, item, d.salt));
          } else if constexpr (std::is_same_v<A, HashUidAction>) {
            if (!a.hashuid) return {};
            return wrap("hashuid", apply_hash_uid(ds, item, d.uid_prefix_fields, d.uid_suffix_fields,
                                                  d.uid_numeric_name, d.salt));
          } else if constexpr (std::is_same_v<A, JitterAction>) {
            if (!a.jitter) return {};
            // The type falls back to the section's, then Float; the range to the section's, then
            // 2.0. The min and max come only from the entry.
            JitterType type = a.jitter_type.value_or(d.jitter_type.value_or(JitterType::Float));
            double range = a.jitter_range.value_or(d.jitter_range.value_or(2.0));
            return wrap("jitter", apply_jitter(ds, item, type, a.jitter_min, a.jitter_max, range));
          } else {
            return {};  // keep and allowlist entries are never applied
          }
        },
        c->entry->action);
    MORVA_TRY(std::move(st));
  }
  return {};
}

Status apply_to_path(DataSet& ds, std::span<const NestedItem> path,
                     std::span<const CompiledEntry* const> entries, const SectionDefaults& defaults) {
  if (path.empty()) return {};
  const NestedItem& first = path.front();
  // A single step naming a tag or private tag is applied at this level. Any other path must start
  // with a standard tag naming a sequence, so path[1] exists below: a one-step path of an index or
  // wildcard already failed at the tag check.
  if (path.size() == 1 && (first.tag() || first.private_tag()))
    return apply_field_actions(ds, first, entries, defaults);
  const Tag* t = first.tag();
  if (t == nullptr) return Error{"Path must start with a tag"};
  Element* e = ds.get(*t);
  // An absent element or one that is no sequence is left alone without error.
  if (e == nullptr || !e->is_sequence()) return {};
  const NestedItem& second = path[1];
  if (second.private_tag()) return Error{"Expected sequence index but found private tag"};
  if (second.tag()) return Error{"Expected sequence index but found tag"};
  auto& items = e->sequence()->items;
  const auto rest = path.subspan(2);
  // An index past the last item is skipped silently; any other second step applies to every item.
  if (const std::uint64_t* i = second.item_index()) {
    if (*i < items.size())
      MORVA_TRY(apply_to_path(*items[static_cast<std::size_t>(*i)].data, rest, entries, defaults));
  } else {
    for (auto& item : items) MORVA_TRY(apply_to_path(*item.data, rest, entries, defaults));
  }
  // The sequence is marked even when no item was reached, for example with an index out of range.
  mark_rewritten(*e);
  return {};
}

Status apply_actions(DataSet& ds, std::span<const PathActions> actions, const SectionDefaults& defaults,
                     DeidReport* report) {
  // Paths inside sequences are grouped by their first tag. Groups keep the order in which each tag
  // first appears, and paths keep their order within a group.
  std::vector<const PathActions*> direct;
  std::vector<std::pair<Tag, std::vector<const PathActions*>>> groups;
  for (const PathActions& pa : actions) {
    const Tag* t = pa.path.front().tag();
    if (pa.path.size() == 1 || t == nullptr) {
      direct.push_back(&pa);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *t; });
    if (it == groups.end())
      groups.push_back({*t, {&pa}});
    else
      it->second.push_back(&pa);
  }
  // Direct paths run first, so a direct entry that removes a sequence element makes every grouped
  // path under that tag fail below with "not found".
  for (const PathActions* pa : direct)
    MORVA_TRY(apply_recorded(ds, pa->path, pa->entries, defaults, report, pa->path));
  for (const auto& [tag, paths] : groups) {
    Element* e = ds.get(tag);
    // Unlike apply_to_path, a missing sequence element is an error here, while an element that is
    // no sequence is skipped.
    if (e == nullptr)
      return Error{"Tag " + tag_debug_text(tag) + " not found: No such data element with tag " +
                   codec::tag_text(tag)};
    if (!e->is_sequence()) continue;
    auto& items = e->sequence()->items;
    for (const PathActions* pa : paths) {
      const NestedItem& second = pa->path[1];
      const auto rest = std::span<const NestedItem>(pa->path).subspan(2);
      // An index past the last item is skipped; a second step that is neither an index nor a
      // wildcard applies to nothing here.
      if (const std::uint64_t* i = second.item_index()) {
        if (*i < items.size())
          MORVA_TRY(apply_recorded(*items[static_cast<std::size_t>(*i)].data, rest, pa->entries, defaults,
                                   report, pa->path));
      } else if (second.is_wildcard()) {
        for (auto& item : items)
          MORVA_TRY(apply_recorded(*item.data, rest, pa->entries, defaults, report, pa->path));
      }
    }
    mark_rewritten(*e);
  }
  return {};
}

Result<codec::FileObject> CompiledSection::deid_file(std::span<const std::uint8_t> bytes,
                                                     DeidReport* report) const {
  MORVA_ASSIGN_OR_RETURN(codec::FileObject file, from_reader_flexible(bytes));
  DataSet& ds = file.dataset;
  const DicomSectionV1& s = section_;
  constexpr Tag SOP_CLASS_UID(0x0008, 0x0016), SOP_INSTANCE_UID(0x0008, 0x0018);
  // Both UIDs are read before anything changes, so they can be compared after the field actions.
  const auto class_before = top_level_text(ds, SOP_CLASS_UID);
  const auto instance_before = top_level_text(ds, SOP_INSTANCE_UID);

  // PatientAge is computed first, so entries resolved later see and can act on its new value.
  if (s.patient_age_from_birthdate.value_or(false)) set_patient_age_from_birth_date(ds, s.patient_age_units);

  std::vector<RemovalRecord> records;
  // Only a name selector that parses to a path starting with a private tag protects a private
  // element; regex and repeating-group selectors protect none. A parse error ends the run here
  // already.
  if (s.remove_private_tags.value_or(false)) {
    std::vector<PrivateTag> keep;
    for (const CompiledEntry& c : entries_) {
      if (!c.parsed) continue;  // no name, or a repeating-group name (never a private path)
      if (!c.parsed->ok()) return Error{c.parsed->error()};
      if (const PrivateTag* p = c.parsed->value().front().private_tag()) keep.push_back(*p);
    }
    remove_private_tags_inner(ds, keep, "", report ? &records : nullptr);
    if (report)
      for (RemovalRecord& r : records)
        report->push_back({std::move(r.path), "remove-private-tags", "remove-private-tags",
                           std::move(r.value_before), std::nullopt});
  }

  // `defined` collects every resolved path, including keep and allowlist ones, for the
  // remove-undefined cleanup.
  const bool remove_undefined = s.remove_undefined.value_or(false);
  std::vector<NestedPath> defined;
  if (s.fields) {
    const bool recurse = s.recurse_sequence.value_or(false);
    std::vector<std::string> texts;
    // With recursion the texts are computed once up front; otherwise resolve_field_paths fills
    // them on first need. Either way, every entry is resolved against the data set after the
    // private removal and before any action runs.
    if (recurse) texts = get_all_field_paths(ds);
    std::vector<PathActions> actions;
    // Maps each path to its slot in `actions`, so all entries at one path share one PathActions,
    // in profile order.
    std::unordered_map<NestedPath, std::size_t, NestedPathHash> index;
    for (const CompiledEntry& c : entries_) {
      MORVA_ASSIGN_OR_RETURN(std::vector<NestedPath> paths, resolve_field_paths(ds, c, recurse, &texts));
      // Each distinct path once per entry: shifting a date twice or hashing a hash is a wrong result.
      if (paths.size() > 1) {
        std::unordered_set<NestedPath, NestedPathHash> seen;
        std::erase_if(paths, [&](const NestedPath& p) { return !seen.insert(p).second; });
      }
      const bool passive = is_keep_or_allowlist(*c.entry);
      for (NestedPath& p : paths) {
        if (remove_undefined) defined.push_back(p);
        if (passive) {
          if (report) {
            // A passive entry's row holds the value read now, before any action runs, as both
            // before and after.
            auto v = read_nested_value(ds, p);
            add_entry(report, p, c, v, v);
          }
          continue;
        }
        // The key is copied into the map before `p` is moved, and the move happens only for a new
        // path.
        auto [it, fresh] = index.try_emplace(p, actions.size());
        if (fresh) actions.push_back({std::move(p), {}});
        actions[it->second].entries.push_back(&c);
      }
    }
    // The defaults borrow texts from `s`, that is, section_, which outlives the call.
    MORVA_TRY(apply_actions(ds, actions, SectionDefaults::from_section(s), report));
    // The meta follows the field actions: a new SOP instance (class) UID must not leave the
    // original in the meta group. The cleanups below never move it (a file emptied by
    // remove-undefined keeps its meta as read).
    if (auto after = top_level_text(ds, SOP_CLASS_UID); after != class_before)
      file.meta.media_storage_sop_class_uid = after.value_or("");
    // A removed UID reads as nullopt and gives an empty meta value; an unchanged one leaves the
    // meta as read.
    if (auto after = top_level_text(ds, SOP_INSTANCE_UID); after != instance_before)
      file.meta.media_storage_sop_instance_uid = after.value_or("");
  }

  if (remove_undefined) {
    records.clear();
    // Only top-level elements whose tag starts some defined path survive; with no fields,
    // `defined` is empty and every top-level element is removed.
    remove_undefined_fields_inner(ds, defined, report ? &records : nullptr);
    if (report)
      for (RemovalRecord& r : records)
        report->push_back({std::move(r.path), "remove-undefined", "remove-undefined",
                           std::move(r.value_before), std::nullopt});
  }

  return file;
}

Result<std::vector<std::uint8_t>> write_deid_file(const codec::FileObject& file) {
  auto out = codec::write_part10(file.meta, file.dataset);
  // The writer's error is prefixed, so callers see "Failed to write DICOM: " followed by the
  // codec's message.
  if (!out) return Error{"Failed to write DICOM: " + out.error()};
  return out;
}

Result<std::vector<std::uint8_t>> CompiledSection::deid(std::span<const std::uint8_t> bytes,
                                                        DeidReport* report) const {
  // The file object's values may view `bytes`, which stay alive because reading and writing both
  // happen within this call.
  MORVA_ASSIGN_OR_RETURN(codec::FileObject file, deid_file(bytes, report));
  return write_deid_file(file);
}

}  // namespace morva::dcm::deid
