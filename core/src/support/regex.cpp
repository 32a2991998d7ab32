// Wraps PCRE2's 8-bit API (the width macro must precede pcre2.h) as the header's Regex and
// LazyRegex. compile() keeps the pcre2_code in a shared Code, so copies of one Regex share a
// single compiled pattern, freed with the last copy. Every matching call builds its own match data
// and match context through run(), so calls share nothing mutable. find() underlies match_whole()
// and find_all(), while is_match() and is_whole_match() read the ovector directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace morva::support {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Sized from the pattern: one ovector pair per capturing group plus the whole match. It cannot be
// copied, so it is freed once.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

struct MatchContext {
  pcre2_match_context* ctx;
  MatchContext(std::uint32_t match_limit, std::uint32_t depth_limit)
      : ctx(pcre2_match_context_create(nullptr)) {
    pcre2_set_match_limit(ctx, match_limit);
    pcre2_set_depth_limit(ctx, depth_limit);
  }
  ~MatchContext() { pcre2_match_context_free(ctx); }
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
};

// Runs one match; returns the number of pairs set, 0 for no match (errors count as no match).
int run(const pcre2_code* code, std::string_view subject, std::size_t start, const Regex::Options& o,
        pcre2_match_data* md) {
  // A fresh context per call carries this Regex's limits. Exceeding match_limit or depth_limit
  // makes pcre2_match return a negative code, which the return below turns into no match.
  MatchContext mc(o.match_limit, o.depth_limit);
  // Subjects come from files and profiles: check UTF validity rather than trusting it.
  int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md, mc.ctx);
  return rc > 0 ? rc : 0;
}

}  // namespace

std::string_view Regex::Match::group(std::string_view subject, std::size_t i) const {
  if (!has(i)) return {};
  const auto& [b, e] = *groups[i];
  return subject.substr(b, e - b);
}

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                   &errcode, &erroffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    return Error{std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(erroffset)};
  }
  if (options.jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // best effort; the interpreter remains
  auto c = std::make_shared<Code>();
  c->code = code;
  return Regex(std::move(c), std::string(pattern), options);
}

bool Regex::is_match(std::string_view subject) const {
  MatchData md(code_->code);
  return run(code_->code, subject, 0, opts_, md.md) > 0;
}

bool Regex::is_whole_match(std::string_view subject) const {
  MatchData md(code_->code);
  if (run(code_->code, subject, 0, opts_, md.md) <= 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
  return ov[0] == 0 && ov[1] == subject.size();
}

std::optional<Regex::Match> Regex::match_whole(std::string_view subject) const {
  auto m = find(subject);
  // Only the first match counts. For pattern a|ab on "ab" that match is "a", so the result is
  // nullopt.
  if (!m || !m->has(0) || m->groups[0]->first != 0 || m->groups[0]->second != subject.size())
    return std::nullopt;
  return m;
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t start) const {
  // A start equal to the size is allowed, so an empty match at the very end can be found.
  if (start > subject.size()) return std::nullopt;
  MatchData md(code_->code);
  int rc = run(code_->code, subject, start, opts_, md.md);
  if (rc <= 0) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
  std::uint32_t n = pcre2_get_ovector_count(md.md);
  Match m;
  // The vector is sized from the pattern, not from rc, so every Match has one slot per group.
  // Groups at or beyond rc, and pairs marked PCRE2_UNSET, stay nullopt.
  m.groups.resize(capture_count() + 1);
  for (std::uint32_t i = 0; i < n && i < m.groups.size(); ++i) {
    if (ov[2 * i] != PCRE2_UNSET && static_cast<int>(i) < rc)
      m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
  }
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = find(subject, pos);
    if (!m) break;
    auto [b, e] = *m->groups[0];
    out.push_back(std::move(*m));
    if (e == b) {
      // Empty match: step over one UTF-8 character so that the loop advances.
      if (e >= subject.size()) break;
      // A start inside a character fails PCRE2's UTF check and would end the loop early. For the
      // subject "é" (bytes C3 A9) with an empty match at 0, pos becomes 1. A9 is a continuation
      // byte (10xxxxxx), so pos moves on to 2.
      pos = e + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    } else {
      // After a non-empty match the search resumes at its end, so matches never overlap.
      pos = e;
    }
  }
  return out;
}

std::size_t Regex::capture_count() const {
  std::uint32_t n = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

int Regex::group_index(const char* name) const {
  int rc = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(name));
  // Any negative code, such as for a name the pattern lacks, becomes -1.
  return rc < 0 ? -1 : rc;
}

std::vector<std::pair<std::string, std::size_t>> Regex::named_groups() const {
  std::uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each entry: the group number in two bytes, then the NUL-terminated name.
    PCRE2_SPTR e = table + static_cast<std::size_t>(i) * entry_size;
    // High byte first: group 300 is stored as 0x01 0x2C.
    std::size_t index = (static_cast<std::size_t>(e[0]) << 8) | e[1];
    out.emplace_back(reinterpret_cast<const char*>(e + 2), index);
  }
  // Sorting gives index order, whatever order PCRE2's table holds.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

const Regex& LazyRegex::get() const {
  // call_once compiles exactly once even when threads call get() together. The others wait, and
  // completion publishes re_, so later reads need no lock.
  std::call_once(once_, [this] {
    Regex::Options o;
    o.caseless = caseless_;
    auto r = Regex::compile(pattern_, o);
    if (!r) {
      std::fprintf(stderr, "morva: constant pattern does not compile: %s: %s\n", pattern_, r.error().c_str());
      std::abort();
    }
    re_.emplace(std::move(*r));
  });
  return *re_;
}

}  // namespace morva::support
