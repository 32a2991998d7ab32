// Applying a profile's `dicom` section to one file: the pipeline and the dispatch of field entries.
//
//   auto engine = CompiledSection::compile(section);     // once per loaded profile
//   auto out = engine->deid(bytes);                     // any number of runs, from any thread
//   DeidReport report;
//   auto out2 = engine->deid(bytes, &report);           // the same run, recording its changes
//
// A run, in order: read the bytes; compute PatientAge if asked; remove private elements except those
// the entries name; resolve every entry's selector to element paths (against the data set as it is
// then); apply the entries, top-level paths first, paths inside sequences second; remove top-level
// elements no entry names; write a complete Part 10 file. The first error ends the run; nothing is
// written then.
//
// Each entry reaches each distinct path once (a selector that finds an element twice applies to it
// once). Paths are applied in profile order, then in the order their selector found them.
//
// The meta follows the field actions: when they change (or remove) the top-level SOPInstanceUID or
// SOPClassUID, the written meta's media storage UID takes the new value (empty when removed). The
// cleanups never move it, and a file no action touched keeps its meta exactly as read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/part10.h"
#include "dcm/deid/actions.h"
#include "dcm/deid/report.h"
#include "dcm/deid/section.h"
#include "dcm/field_path.h"
#include "support/regex.h"
#include "support/result.h"

namespace morva::dcm::deid {

// One field entry with its selector compiled.
struct CompiledEntry {
  const FieldAction* entry = nullptr;
  std::string selector_text;  // report form: the name, "/{regex}/", or ""
  std::string_view
      action_name;  // report form: "hash-uid" for hashuid, "allowlist" for an entry without action
  // A regex selector, compiled (or the compiler's error, reported when a run resolves the entry).
  std::optional<Result<support::Regex>> regex;
  // A repeating-group name: its patterns over top-level paths and over paths at any depth.
  std::optional<support::Regex> repeater_top, repeater_any;
  // Any other name: its path (after the tag-tuple rewrite) or the parser's error.
  std::optional<Result<NestedPath>> parsed;
};

// The entries at one path, in profile order.
struct PathActions {
  NestedPath path;
  std::vector<const CompiledEntry*> entries;
};

class CompiledSection {
 public:
  // Compiles the entries' selectors; keeps its own copy of the section.
  static std::shared_ptr<const CompiledSection> compile(const DicomSectionV1& section);

  // The de-identified file, or the first error. With `report`, the run's changes are appended to it.
  Result<std::vector<std::uint8_t>> deid(std::span<const std::uint8_t> bytes,
                                         DeidReport* report = nullptr) const;
  // The run up to writing: the changed file object, whose values may view `bytes` (keep them alive).
  Result<codec::FileObject> deid_file(std::span<const std::uint8_t> bytes, DeidReport* report) const;

  // A selector's paths in `ds` (repeats possible), as the pipeline resolves them. `texts` are the
  // data set's field path texts, computed on first need when null.
  Result<std::vector<NestedPath>> resolve_field_paths(const codec::DataSet& ds, const CompiledEntry& entry,
                                                      bool recurse, std::vector<std::string>* texts) const;

  const DicomSectionV1& section() const { return section_; }
  std::span<const CompiledEntry> entries() const { return entries_; }

 private:
  DicomSectionV1 section_;
  std::vector<CompiledEntry> entries_;
};

// The parsed paths of the texts in which `re` finds a match (a match that gives up counts as none),
// in text order; the first parse error ends the search.
Result<std::vector<NestedPath>> execute_regex_search(const support::Regex& re,
                                                     std::span<const std::string> texts);

// Applies the entries of every path: paths of one step (or not starting with a standard tag) first,
// then the paths inside each sequence. With `report`, each (path, entry) pair is applied on its own
// and recorded with the values before and after.
Status apply_actions(codec::DataSet& ds, std::span<const PathActions> actions,
                     const SectionDefaults& defaults, DeidReport* report);
// The entries applied to the element at `path` below `ds` ("Path must start with a tag", "Expected
// sequence index but found tag", "Expected sequence index but found private tag").
Status apply_to_path(codec::DataSet& ds, std::span<const NestedItem> path,
                     std::span<const CompiledEntry* const> entries, const SectionDefaults& defaults);
// The entries applied, in order, to the element a last path step names at this level.
Status apply_field_actions(codec::DataSet& ds, const NestedItem& item,
                           std::span<const CompiledEntry* const> entries, const SectionDefaults& defaults);

// "Failed to write DICOM: {}" around the codec's writer; a meta text value longer than its 16-bit
// length can state is refused before writing.
Result<std::vector<std::uint8_t>> write_deid_file(const codec::FileObject& file);

}  // namespace morva::dcm::deid
