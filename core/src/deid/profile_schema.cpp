// The JSON Schema (draft 7) of the profile format. Each action's options, the enumeration texts and
// the section's key order come from the declarations the loader reads (dcm/deid/schema.h,
// dcm/deid/section.h); the records' descriptions and the section's value types are written here.
//
// Definitions appear in the order a depth-first walk of the model first meets them; keywords inside
// each schema object follow one fixed order (description, default, type, format, enum, const, allOf,
// anyOf, minimum, items, required, properties, additionalProperties, $ref). The schema is stricter
// than the loader: every object forbids keys it does not list.
#include <string>
#include <string_view>

#include "dcm/deid/section.h"
#include "deid/profile.h"

namespace morva::deid {

namespace {

using json = nlohmann::ordered_json;

// Description of every action record, whose selector keys (name, regex) are merged in by
// action_record.
constexpr const char* SELECTOR_DESCRIPTION =
    "Shared field selector: either a literal DICOM field `name` or a `regex` pattern.";
constexpr const char* ALLOWLIST_ALTERNATIVE_DESCRIPTION =
    "Field with no action recognized by this engine — used as an allowlist entry alongside "
    "`remove-undefined`, "
    "or as the tolerant fallback for an action key belonging to another tool sharing this profile format.";
constexpr const char* FIELD_ACTION_DESCRIPTION =
    "A single field de-identification action. Exactly one action key must be present, or the entry may have "
    "no "
    "action (allowlist-only, useful with `remove-undefined`).\n\n"
    "This profile format is shared with other tools that support actions this engine doesn't (e.g. "
    "`encrypt`/`decrypt` — see [`KNOWN_FOREIGN_ACTION_KEYS`]). A *documented* foreign action is tolerated as "
    "an "
    "allowlist-equivalent no-op, warned via [`DicomSectionV1::validate`]. Anything else unrecognized (a typo "
    "like "
    "`remvoe`, or multiple of this engine's own keys at once) is still a parse error — almost certainly a "
    "mistake, not a cross-tool field.";
constexpr const char* ALLOWLIST_DESCRIPTION =
    "A field entry with no action recognized by this engine — used with `remove-undefined` to allowlist a "
    "field, or as the fallback for an action key belonging to another tool (see [`FieldAction`]'s doc "
    "comment).";
constexpr const char* FILENAME_RULE_DESCRIPTION =
    "A filename rewrite rule: match the source name with `input-regex`, build the new name from `output`. "
    "`output` may reference named capture groups from the regex, and — for sections that can read them — "
    "file "
    "metadata fields, both as `{name}`.";

// Points into the root's definitions object, e.g. ref("JitterUnit") gives {"$ref":
// "#/definitions/JitterUnit"}.
json ref(std::string_view name) {
  return json{{"$ref", "#/definitions/" + std::string(name)}};
}

json req_bool() {
  return json{{"type", "boolean"}};
}
json req_text() {
  return json{{"type", "string"}};
}
// The opt_ helpers add "null" to the type list, so an explicit null is accepted; the req_ helpers
// accept only the base type.
json opt_text() {
  return json{{"type", json::array({"string", "null"})}};
}
json opt_bool() {
  return json{{"type", json::array({"boolean", "null"})}};
}
json opt_f64() {
  return json{{"type", json::array({"number", "null"})}, {"format", "double"}};
}
// The minimum is written as a double, so the dumped text is 0.0 rather than 0.
json opt_u64() {
  return json{{"type", json::array({"integer", "null"})}, {"format", "uint"}, {"minimum", 0.0}};
}
json opt_text_list() {
  return json{{"type", json::array({"array", "null"})}, {"items", req_text()}};
}
json opt_list_of(std::string_view name) {
  return json{{"type", json::array({"array", "null"})}, {"items", ref(name)}};
}
// A nullable reference is an anyOf of the reference and a null type, because draft 7 ignores
// keywords placed beside a $ref.
json opt_ref(std::string_view name) {
  return json{{"anyOf", json::array({ref(name), json{{"type", "null"}}})}};
}

template <std::size_t N>
json string_enum(const std::array<std::string_view, N>& names) {
  json e = json::array();
  for (std::string_view n : names) e.push_back(std::string(n));
  return json{{"type", "string"}, {"enum", std::move(e)}};
}

// A record: description (when given), type object, required (when any), properties, no other keys.
json record(const char* description, json required, json properties) {
  // Keys are inserted in the fixed keyword order, and ordered_json keeps insertion order in the
  // dump; an empty required array is left out rather than written as [].
  json r = json::object();
  if (description != nullptr) r["description"] = description;
  r["type"] = "object";
  if (!required.empty()) r["required"] = std::move(required);
  r["properties"] = std::move(properties);
  r["additionalProperties"] = false;
  return r;
}

// The selector's keys, merged after an action record's own.
void add_selector(json& properties) {
  // Both selector keys are nullable, so an entry may give either one; the schema does not require
  // either.
  properties["name"] = opt_text();
  properties["regex"] = opt_text();
}

json action_record(std::string_view key, json properties) {
  // The action key is the record's only required key; the selector keys come after the action's
  // options in the dump.
  add_selector(properties);
  return record(SELECTOR_DESCRIPTION, json::array({std::string(key)}), std::move(properties));
}

json option_schema(dcm::deid::OptionType t) {
  using dcm::deid::OptionType;
  switch (t) {
    case OptionType::Bool:
      return opt_bool();
    case OptionType::Number:
      return opt_f64();
    case OptionType::Text:
      return opt_text();
    case OptionType::JitterUnit:
      return opt_ref("JitterUnit");
    case OptionType::JitterType:
      return opt_ref("JitterType");
  }
  // Reached only for a value outside the enumerators; it falls back to nullable text.
  return opt_text();
}

// An action's record: the required action key, its options as declared, then the selector.
json action_with_options(std::string_view key) {
  json p = json::object();
  // "replace-with" takes its text as the action value; every other action key takes a non-null
  // boolean, e.g. "remove: true".
  p[std::string(key)] = key == "replace-with" ? req_text() : req_bool();
  // Options are added in the order action_options declares them, so the dump follows the loader's
  // declaration.
  for (const dcm::deid::ActionOption& o : dcm::deid::action_options(key))
    p[std::string(o.key)] = option_schema(o.type);
  return action_record(key, std::move(p));
}

json dicom_section() {
  json p = json::object();
  p["fields"] = opt_list_of("FieldAction");
  p["filenames"] = opt_list_of("FilenameRule");
  json filter = json::object();
  // "default": null is written first, so it precedes type and items in the fixed keyword order.
  filter["default"] = nullptr;
  const json list = opt_text_list();
  // Copies type and then items from the shared nullable text list after the default.
  for (const auto& [k, v] : list.items()) filter[k] = v;
  p["file-filter"] = std::move(filter);
  p["date-increment"] = opt_f64();
  p["date-format"] = opt_text();
  p["datetime-format"] = opt_text();
  p["jitter-date"] = opt_bool();
  p["jitter-unit"] = opt_ref("JitterUnit");
  p["datetime-min"] = opt_text();
  p["datetime-max"] = opt_text();
  p["jitter-type"] = opt_ref("JitterType");
  p["jitter-range"] = opt_f64();
  p["patient-age-from-birthdate"] = opt_bool();
  p["patient-age-units"] = opt_ref("AgeUnit");
  p["recurse-sequence"] = opt_bool();
  p["remove-private-tags"] = opt_bool();
  p["remove-undefined"] = opt_bool();
  p["uid-prefix-fields"] = opt_u64();
  p["uid-suffix-fields"] = opt_u64();
  p["uid-numeric-name"] = opt_text();
  p["replace-with-insert"] = opt_bool();
  p["salt"] = opt_text();
  // An empty required array is dropped, so every section key is optional.
  return record(nullptr, json::array(), std::move(p));
}

json field_action() {
  json alternatives = json::array();
  // Each action record requires its own key and forbids keys it does not list, so an entry
  // carrying two action keys matches none of these alternatives, nor the allowlist entry.
  for (const char* name : {"RemoveAction", "KeepAction", "ReplaceWithAction", "IncrementDateAction",
                           "IncrementDatetimeAction", "HashAction", "HashUidAction", "JitterAction"})
    alternatives.push_back(ref(name));
  json allowlist = json::object();
  allowlist["description"] = ALLOWLIST_ALTERNATIVE_DESCRIPTION;
  // Wrapping the reference in a one-item allOf lets a description sit beside it, which a bare $ref
  // would ignore.
  allowlist["allOf"] = json::array({ref("AllowlistEntry")});
  alternatives.push_back(std::move(allowlist));
  json f = json::object();
  f["description"] = FIELD_ACTION_DESCRIPTION;
  f["anyOf"] = std::move(alternatives);
  return f;
}

json build_schema() {
  json defs = json::object();

  json v1 = json::object();
  json version = json::object();
  // const 1 admits only version 1, and the default of 1 is listed ahead of the type as the keyword
  // order requires.
  version["default"] = 1;
  version["type"] = "integer";
  version["const"] = 1;
  v1["version"] = std::move(version);
  v1["name"] = opt_text();
  v1["description"] = opt_text();
  v1["dicom"] = opt_ref("DicomSectionV1");
  defs["DeidProfileV1"] = record(nullptr, json::array(), std::move(v1));

  defs["DicomSectionV1"] = dicom_section();
  defs["FieldAction"] = field_action();

  // defs is ordered_json, so the dump lists definitions in this insertion order rather than
  // alphabetically.
  defs["RemoveAction"] = action_with_options("remove");
  defs["KeepAction"] = action_with_options("keep");
  defs["ReplaceWithAction"] = action_with_options("replace-with");
  defs["IncrementDateAction"] = action_with_options("increment-date");
  defs["JitterUnit"] = string_enum(dcm::deid::JITTER_UNIT_NAMES);
  defs["IncrementDatetimeAction"] = action_with_options("increment-datetime");
  defs["HashAction"] = action_with_options("hash");
  defs["HashUidAction"] = action_with_options("hashuid");
  defs["JitterAction"] = action_with_options("jitter");
  defs["JitterType"] = string_enum(dcm::deid::JITTER_TYPE_NAMES);
  {
    json p = json::object();
    add_selector(p);
    defs["AllowlistEntry"] = record(ALLOWLIST_DESCRIPTION, json::array(), std::move(p));
  }
  {
    json p = json::object();
    p["input-regex"] = req_text();
    p["output"] = req_text();
    defs["FilenameRule"] =
        record(FILENAME_RULE_DESCRIPTION, json::array({"input-regex", "output"}), std::move(p));
  }
  defs["AgeUnit"] = string_enum(dcm::deid::AGE_UNIT_NAMES);

  json root = json::object();
  // The root offers a single alternative, the version-1 document, and every $ref resolves into the
  // definitions placed after it.
  root["$schema"] = "http://json-schema.org/draft-07/schema#";
  root["title"] = "DeidProfile";
  root["anyOf"] = json::array({ref("DeidProfileV1")});
  root["definitions"] = std::move(defs);
  return root;
}

}  // namespace

const nlohmann::ordered_json& DeidProfile::schema() {
  // A function-local static is initialized once, even when the first calls run concurrently, and
  // every call returns that same object.
  static const json schema = build_schema();
  return schema;
}

const std::string& DeidProfile::schema_text() {
  // dump() without an indent gives one line, and its default leaves non-ASCII characters
  // unescaped.
  static const std::string text = schema().dump();
  return text;
}

}  // namespace morva::deid
