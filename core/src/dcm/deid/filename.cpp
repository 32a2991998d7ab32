/*
 * Turns a profile's filename rules and file filter into tests on the base name of a path.
 * FilenameRules::compile compiles each rule's input regex and the filter globs once. rename_file
 * then tries the rules in order on the base name and reads the DICOM bytes only for the first rule
 * that finds a match. It fills that rule's output template through substitute_template, from the
 * regex's named groups or else from element values. Element text passes through file_name_safe
 * before it becomes part of a name. The free matches_file_filter compiles its globs on every call,
 * while the member function uses the globs compiled with the rules.
 */
#include "dcm/deid/filename.h"

#include <algorithm>

#include "dcm/header.h"
#include "dcm/reader.h"

namespace morva::dcm::deid {

// `\z`: the end of the text, not before a final newline.
const support::LazyRegex DCM_FILENAME_REGEX(
    R"((?i)^(\d+|([a-z]{2,8}\.)?(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*)){4,}|[^/]*\.(dcm|dicom|ima))\z)");

namespace {

// A placeholder is "{" followed by one or more characters other than "}" and then "}", so "{}" is
// not a placeholder and stays in the name as written.
const support::LazyRegex PLACEHOLDER_RE(R"(\{([^}]+)\})");

// Replaces every non-overlapping occurrence from left to right, so "{a}_{a}" with "x" becomes
// "x_x". `what` is always a whole placeholder and so is never empty. When there is no occurrence,
// start stays 0 and s is left as it was.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, start)) {
    out.append(s, start, at - start);
    out += with;
    start = at + what.size();
  }
  if (start == 0) return;
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

// Element text made safe for a file name: no separators, no control characters. The text is
// UTF-8; the C1 controls (U+0080 to U+009F, bytes C2 80 to C2 9F) are controls too and become one
// "_" each.
std::string file_name_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // Path separators and C0 controls become "_", so "a/b\c" becomes "a_b_c".
    if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F) {
      out += '_';
    } else if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool glob_list_matches(std::span<const std::optional<support::Glob>> globs, std::string_view name) {
  for (const auto& g : globs)
    if (g && g->matches(name)) return true;
  return false;
}

std::vector<std::optional<support::Glob>> compile_globs(std::span<const std::string> patterns) {
  std::vector<std::optional<support::Glob>> out;
  for (const std::string& p : patterns) {
    auto g = support::Glob::compile(p);
    out.push_back(g ? std::optional<support::Glob>(std::move(*g)) : std::nullopt);
  }
  return out;
}

}  // namespace

bool is_dcm_filename(std::string_view name) {
  return DCM_FILENAME_REGEX->is_match(name);
}

std::string_view base_name(std::string_view path) {
  std::string_view p = path;
  // Trailing "/" and "/." name the same directory.
  for (;;) {
    // Trace: "in/dir/./" becomes "in/dir/.", then "in/dir", whose last component is "dir". A bare
    // "." becomes empty.
    if (p.ends_with("/"))
      p.remove_suffix(1);
    else if (p.ends_with("/."))
      p.remove_suffix(2);
    else if (p == ".")
      p = {};
    else
      break;
  }
  std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // For "", "/" or "a/..", no usable component remains, so the path is returned exactly as given.
  if (last.empty() || last == "..") return path;
  return last;
}

Result<std::string> substitute_template(std::string_view tpl,
                                        std::span<const std::pair<std::string, std::string>> vars,
                                        const codec::DataSet& ds) {
  std::string result(tpl);
  std::vector<std::string> errors;
  // Placeholders are taken in template order. A repeated placeholder is already replaced by its
  // first pass, so its later passes find nothing to replace.
  for (const auto& m : PLACEHOLDER_RE->find_all(tpl)) {
    const std::string_view whole = m.group(tpl, 0);
    const std::string var(m.group(tpl, 1));
    // A named group wins over an element of the same name.
    auto found = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == var; });
    if (found != vars.end()) {
      replace_all(result, whole, found->second);
      continue;
    }
    auto resolved = resolve_tag_and_value(ds, var);
    if (!resolved) {
      // Errors are collected rather than returned at once, so a single message names every
      // placeholder that could not be filled.
      errors.push_back("Variable '" + var + "': " + resolved.error());
    } else if (resolved->second.is(DicomValue::Kind::None)) {
      errors.push_back("Variable '" + var + "': Tag " + var + " has no value");
    } else {
      replace_all(result, whole, file_name_safe(resolved->second.display()));
    }
  }
  // This check runs on the finished name, after all substitutions.
  if (result.empty() || result == "." || result == "..")
    errors.push_back("the new name '" + result + "' would not name a file in the directory");
  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    return Error{"Template substitution failed: " + joined};
  }
  return result;
}

bool matches_file_filter(const std::optional<std::vector<std::string>>& filter,
                         std::span<const std::string> defaults, std::string_view filename) {
  const std::string_view name = base_name(filename);
  // A filter that is present decides on its own, so an empty filter matches nothing, whatever the
  // defaults are.
  if (filter) return glob_list_matches(compile_globs(*filter), name);
  if (defaults.empty()) return true;
  return glob_list_matches(compile_globs(defaults), name);
}

FilenameRules FilenameRules::compile(const DicomSectionV1& section) {
  FilenameRules out;
  if (section.filenames)
    for (const FilenameRule& r : *section.filenames)
      out.rules_.push_back({r.input_regex, r.output, support::Regex::compile(r.input_regex)});
  out.filter_ = section.file_filter;
  if (out.filter_) out.globs_ = compile_globs(*out.filter_);
  return out;
}

Result<std::optional<std::string>> FilenameRules::rename_file(std::string_view filename,
                                                              std::span<const std::uint8_t> bytes) const {
  const std::string_view name = base_name(filename);
  for (const Rule& rule : rules_) {
    if (!rule.compiled)
      return Error{"Invalid input-regex '" + rule.input_regex + "': " + rule.compiled.error()};
    const support::Regex& re = rule.compiled.value();
    auto m = re.find(name);  // a search that gives up counts as no match
    if (!m) continue;
    // The file is parsed only after a match, so names that match no rule cost no read.
    MORVA_ASSIGN_OR_RETURN(codec::FileObject file, from_reader_flexible(bytes));
    std::vector<std::pair<std::string, std::string>> vars;
    for (const auto& [group, index] : re.named_groups())
      if (m->has(index)) vars.emplace_back(group, std::string(m->group(name, index)));
    MORVA_ASSIGN_OR_RETURN(std::string renamed, substitute_template(rule.output, vars, file.dataset));
    return std::optional<std::string>(std::move(renamed));
  }
  return std::optional<std::string>();
}

bool FilenameRules::matches_file_filter(std::string_view filename) const {
  // With no filter, every name passes.
  if (!filter_) return true;
  return glob_list_matches(globs_, base_name(filename));
}

}  // namespace morva::dcm::deid
