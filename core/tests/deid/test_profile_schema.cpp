// The profile format's JSON schema: structure, key order, exact texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcm/deid/section.h"
#include "deid/profile.h"

namespace {

using json = nlohmann::ordered_json;
using morva::deid::DeidProfile;

// Key order is only meaningful because ordered_json keeps insertion order. With nlohmann::json the
// keys would come back sorted, and these order checks would be moot.
std::vector<std::string> keys_of(const json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// at() throws when the definition is missing, and gtest reports the exception as a failure of that
// test.
const json& def(const json& s, const char* name) {
  return s.at("definitions").at(name);
}

// Both the root keys and the sixteen definitions are checked in their exact order. Each helper
// type, JitterUnit, JitterType or AgeUnit, follows the first action that uses it.
TEST(ProfileSchema, Root) {
  json s = DeidProfile::schema();
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"$schema", "title", "anyOf", "definitions"}));
  EXPECT_EQ(s["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(s["title"], "DeidProfile");
  EXPECT_EQ(s["anyOf"].dump(), R"([{"$ref":"#/definitions/DeidProfileV1"}])");
  EXPECT_EQ(
      keys_of(s["definitions"]),
      (std::vector<std::string>{"DeidProfileV1", "DicomSectionV1", "FieldAction", "RemoveAction",
                                "KeepAction", "ReplaceWithAction", "IncrementDateAction", "JitterUnit",
                                "IncrementDatetimeAction", "HashAction", "HashUidAction", "JitterAction",
                                "JitterType", "AllowlistEntry", "FilenameRule", "AgeUnit"}));
}

TEST(ProfileSchema, Document) {
  json s = DeidProfile::schema();
  // dump() is compact and keeps insertion order, so this string fixes both the content and the
  // property order of the document record.
  EXPECT_EQ(def(s, "DeidProfileV1").dump(),
            R"({"type":"object","properties":{"version":{"default":1,"type":"integer","const":1},)"
            R"("name":{"type":["string","null"]},"description":{"type":["string","null"]},)"
            R"("dicom":{"anyOf":[{"$ref":"#/definitions/DicomSectionV1"},{"type":"null"}]}},)"
            R"("additionalProperties":false})");
}

TEST(ProfileSchema, DicomSection) {
  json s = DeidProfile::schema();
  const json& d = def(s, "DicomSectionV1");
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"type", "properties", "additionalProperties"}));
  std::vector<std::string> expected(morva::dcm::deid::DICOM_SECTION_KEYS.begin(),
                                    morva::dcm::deid::DICOM_SECTION_KEYS.end());
  // The section's properties must follow DICOM_SECTION_KEYS. A setting added to that list without
  // a matching property, or out of place, fails here.
  EXPECT_EQ(keys_of(d["properties"]), expected);
  const json& p = d["properties"];
  EXPECT_EQ(p["fields"].dump(), R"({"type":["array","null"],"items":{"$ref":"#/definitions/FieldAction"}})");
  EXPECT_EQ(p["filenames"].dump(),
            R"({"type":["array","null"],"items":{"$ref":"#/definitions/FilenameRule"}})");
  // Optional settings are nullable: plain types use a ["type","null"] pair and references use
  // anyOf with null. Only file-filter also carries a null default, and uid-prefix-fields states
  // its minimum as the float 0.0.
  EXPECT_EQ(p["file-filter"].dump(), R"({"default":null,"type":["array","null"],"items":{"type":"string"}})");
  EXPECT_EQ(p["date-increment"].dump(), R"({"type":["number","null"],"format":"double"})");
  EXPECT_EQ(p["jitter-unit"].dump(), R"({"anyOf":[{"$ref":"#/definitions/JitterUnit"},{"type":"null"}]})");
  EXPECT_EQ(p["jitter-type"].dump(), R"({"anyOf":[{"$ref":"#/definitions/JitterType"},{"type":"null"}]})");
  EXPECT_EQ(p["patient-age-units"].dump(), R"({"anyOf":[{"$ref":"#/definitions/AgeUnit"},{"type":"null"}]})");
  EXPECT_EQ(p["uid-prefix-fields"].dump(), R"({"type":["integer","null"],"format":"uint","minimum":0.0})");
  EXPECT_EQ(p["remove-undefined"].dump(), R"({"type":["boolean","null"]})");
  EXPECT_EQ(p["salt"].dump(), R"({"type":["string","null"]})");
}

TEST(ProfileSchema, FieldAction) {
  json s = DeidProfile::schema();
  const json& f = def(s, "FieldAction");
  EXPECT_EQ(keys_of(f), (std::vector<std::string>{"description", "anyOf"}));
  // There are nine alternatives: eight references in FIELD_ACTION_KEYS order, then the allowlist
  // entry. The allowlist entry is wrapped in allOf so that it can carry its own description.
  ASSERT_EQ(f["anyOf"].size(), 9u);
  const char* refs[] = {
      "RemoveAction", "KeepAction",    "ReplaceWithAction", "IncrementDateAction", "IncrementDatetimeAction",
      "HashAction",   "HashUidAction", "JitterAction"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f["anyOf"][i]["$ref"], std::string("#/definitions/") + refs[i]);
  EXPECT_EQ(
      f["anyOf"][8].dump(),
      "{\"description\":\"Field with no action recognized by this engine — used as an allowlist entry "
      "alongside `remove-undefined`, or as the tolerant fallback for an action key belonging to another tool "
      "sharing this profile format.\",\"allOf\":[{\"$ref\":\"#/definitions/AllowlistEntry\"}]}");
  EXPECT_EQ(
      f["description"],
      "A single field de-identification action. Exactly one action key must be present, or the entry may "
      "have no action (allowlist-only, useful with `remove-undefined`).\n\nThis profile format is shared "
      "with "
      "other tools that support actions this engine doesn't (e.g. `encrypt`/`decrypt` — see "
      "[`KNOWN_FOREIGN_ACTION_KEYS`]). A *documented* foreign action is tolerated as an allowlist-equivalent "
      "no-op, warned via [`DicomSectionV1::validate`]. Anything else unrecognized (a typo like `remvoe`, or "
      "multiple of this engine's own keys at once) is still a parse error — almost certainly a mistake, not "
      "a cross-tool field.");
}

// Every action record shares this one description of the selector keys.
const char* const D1 = "Shared field selector: either a literal DICOM field `name` or a `regex` pattern.";

// Two records are compared as whole strings. Each of the rest must have the same five top-level
// keys, and only its action key, the first property, is required.
TEST(ProfileSchema, ActionRecords) {
  json s = DeidProfile::schema();
  EXPECT_EQ(
      def(s, "RemoveAction").dump(),
      std::string(R"({"description":")") + D1 +
          R"(","type":"object","required":["remove"],"properties":{"remove":{"type":"boolean"},)"
          R"("name":{"type":["string","null"]},"regex":{"type":["string","null"]}},"additionalProperties":false})");
  EXPECT_EQ(
      def(s, "ReplaceWithAction").dump(),
      std::string(R"({"description":")") + D1 +
          R"(","type":"object","required":["replace-with"],"properties":{"replace-with":{"type":"string"},)"
          R"("replace-with-insert":{"type":["boolean","null"]},"name":{"type":["string","null"]},)"
          R"("regex":{"type":["string","null"]}},"additionalProperties":false})");
  struct Props {
    const char* def;
    std::vector<std::string> keys;
  };
  const Props cases[] = {
      {"KeepAction", {"keep", "name", "regex"}},
      {"IncrementDateAction",
       {"increment-date", "date-format", "date-increment-override", "jitter-date", "jitter-unit",
        "jitter-range", "datetime-min", "datetime-max", "name", "regex"}},
      {"IncrementDatetimeAction",
       {"increment-datetime", "datetime-format", "date-increment-override", "jitter-date", "jitter-unit",
        "jitter-range", "datetime-min", "datetime-max", "name", "regex"}},
      {"HashAction", {"hash", "name", "regex"}},
      {"HashUidAction", {"hashuid", "name", "regex"}},
      {"JitterAction",
       {"jitter", "jitter-type", "jitter-range", "jitter-min", "jitter-max", "name", "regex"}},
  };
  for (const auto& c : cases) {
    const json& d = def(s, c.def);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"description", "type", "required", "properties",
                                                    "additionalProperties"}))
        << c.def;
    EXPECT_EQ(d["description"], D1);
    EXPECT_EQ(keys_of(d["properties"]), c.keys) << c.def;
    EXPECT_EQ(d["required"], json::array({c.keys[0]})) << c.def;
    EXPECT_EQ(d["additionalProperties"], false);
  }
}

// Each action's record lists the action key, then exactly the options the loader declares, each
// typed by its declaration, then the selector.
TEST(ProfileSchema, ActionRecordsFollowTheDeclaredOptions) {
  using namespace morva::dcm::deid;
  // schema() returns a reference to one object, as SchemaIsBuiltOnce shows, so binding a reference
  // avoids a copy.
  const json& s = DeidProfile::schema();
  // This list must keep FIELD_ACTION_KEYS order, because defs[i] is paired with key i.
  const char* defs[] = {
      "RemoveAction", "KeepAction",    "ReplaceWithAction", "IncrementDateAction", "IncrementDatetimeAction",
      "HashAction",   "HashUidAction", "JitterAction"};
  for (std::size_t i = 0; i < FIELD_ACTION_KEYS.size(); ++i) {
    const json& props = def(s, defs[i])["properties"];
    std::vector<std::string> want{std::string(FIELD_ACTION_KEYS[i])};
    for (const ActionOption& o : action_options(FIELD_ACTION_KEYS[i])) {
      want.emplace_back(o.key);
      const json& p = props[std::string(o.key)];
      // Options are never required, so each type's schema is the nullable form matching its
      // OptionType. A new OptionType needs a case here as well.
      switch (o.type) {
        case OptionType::Bool:
          EXPECT_EQ(p.dump(), R"({"type":["boolean","null"]})") << o.key;
          break;
        case OptionType::Number:
          EXPECT_EQ(p.dump(), R"({"type":["number","null"],"format":"double"})") << o.key;
          break;
        case OptionType::Text:
          EXPECT_EQ(p.dump(), R"({"type":["string","null"]})") << o.key;
          break;
        case OptionType::JitterUnit:
          EXPECT_EQ(p.dump(), R"({"anyOf":[{"$ref":"#/definitions/JitterUnit"},{"type":"null"}]})") << o.key;
          break;
        case OptionType::JitterType:
          EXPECT_EQ(p.dump(), R"({"anyOf":[{"$ref":"#/definitions/JitterType"},{"type":"null"}]})") << o.key;
          break;
      }
    }
    // The selector keys name and regex always come last, after the options.
    want.insert(want.end(), {"name", "regex"});
    EXPECT_EQ(keys_of(props), want) << defs[i];
  }
  json units = json::array();
  // The AgeUnit enum must list AGE_UNIT_NAMES in order. It names only "Y", "M" and "D", although
  // the loader also accepts lowercase letters.
  for (std::string_view u : AGE_UNIT_NAMES) units.push_back(std::string(u));
  EXPECT_EQ(def(s, "AgeUnit")["enum"], units);
}

TEST(ProfileSchema, SchemaIsBuiltOnce) {
  // The same address on two calls shows that the schema is built once and then reused.
  // schema_text() must equal the compact dump of that object.
  EXPECT_EQ(&DeidProfile::schema(), &DeidProfile::schema());
  EXPECT_EQ(DeidProfile::schema_text(), DeidProfile::schema().dump());
}

TEST(ProfileSchema, SmallDefinitions) {
  json s = DeidProfile::schema();
  EXPECT_EQ(def(s, "JitterUnit").dump(),
            R"({"type":"string","enum":["weeks","days","hours","minutes","seconds"]})");
  EXPECT_EQ(def(s, "JitterType").dump(), R"({"type":"string","enum":["int","float"]})");
  EXPECT_EQ(def(s, "AgeUnit").dump(), R"({"type":"string","enum":["Y","M","D"]})");
  EXPECT_EQ(
      def(s, "AllowlistEntry").dump(),
      "{\"description\":\"A field entry with no action recognized by this engine — used with "
      "`remove-undefined` to allowlist a field, or as the fallback for an action key belonging to another "
      "tool (see [`FieldAction`]'s doc comment).\",\"type\":\"object\",\"properties\":{\"name\":{\"type\":["
      "\"string\",\"null\"]},\"regex\":{\"type\":[\"string\",\"null\"]}},\"additionalProperties\":false}");
  EXPECT_EQ(
      def(s, "FilenameRule").dump(),
      "{\"description\":\"A filename rewrite rule: match the source name with `input-regex`, build the new "
      "name from `output`. `output` may reference named capture groups from the regex, and — for sections "
      "that can read them — file metadata fields, both as `{name}`.\",\"type\":\"object\",\"required\":["
      "\"input-regex\",\"output\"],\"properties\":{\"input-regex\":{\"type\":\"string\"},\"output\":{"
      "\"type\":\"string\"}},\"additionalProperties\":false}");
}

TEST(ProfileSchema, CompactTextIsStable) {
  std::string a = DeidProfile::schema().dump();
  std::string b = DeidProfile::schema().dump();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.find('\n'), std::string::npos);
  EXPECT_NE(a.find("`remove-undefined`).\\n\\nThis profile format"), std::string::npos);
  EXPECT_NE(a.find("engine — used"), std::string::npos);  // the em dash is written as it is
  EXPECT_EQ(a.find("\\u2014"), std::string::npos);
}

}  // namespace
