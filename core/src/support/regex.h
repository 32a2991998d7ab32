// Regex: a compiled PCRE2 pattern (UTF + UCP), shared read-only after compile().
//
//   auto re = Regex::compile(R"(^(\d+)-(\d+)$)");
//   if (!re) return Error{re.error()};          // "missing closing parenthesis at offset 7"
//   if (auto m = re->find("12-34")) m->group(text, 1);   // "12"
//
// Matching is const and thread-safe: each call uses its own match data. A pattern that runs into the
// backtracking budget (Options::match_limit) counts as not matching instead of running away.
// LazyRegex is for process-wide constant patterns: built once on first use, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace morva::support {

class Regex {
 public:
  // Defaults: case-sensitive; JIT on; match_limit 1,000,000; depth_limit 100,000.
  struct Options {
    bool caseless = false;
    bool jit = true;
    std::uint32_t match_limit = 1'000'000;
    std::uint32_t depth_limit = 100'000;
  };

  // One match: for each group (0 = whole match) its [begin, end) in the subject, or nullopt when
  // the group did not take part.
  struct Match {
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    // The text of group `i` in `subject`, or empty when absent.
    std::string_view group(std::string_view subject, std::size_t i) const;
    bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
  };

  // Compiles `pattern`. Error text: PCRE2's message followed by " at offset N".
  static Result<Regex> compile(std::string_view pattern, Options options);
  static Result<Regex> compile(std::string_view pattern) { return compile(pattern, Options{}); }

  // True iff the pattern matches somewhere in `subject`.
  bool is_match(std::string_view subject) const;
  // The first match when it covers the whole of `subject`, or nullopt. PCRE's "$" also matches
  // before a final line break, so an anchored pattern alone does not say "the whole text".
  std::optional<Match> match_whole(std::string_view subject) const;
  bool is_whole_match(std::string_view subject) const;
  // The first match at or after byte `start`, or nullopt.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Number of capturing groups.
  std::size_t capture_count() const;
  // Index of a named group, or -1.
  int group_index(const char* name) const;
  // The named groups as (name, index), in index order.
  std::vector<std::pair<std::string, std::size_t>> named_groups() const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  Regex(std::shared_ptr<const Code> code, std::string pattern, Options opts)
      : code_(std::move(code)), pattern_(std::move(pattern)), opts_(opts) {}
  std::shared_ptr<const Code> code_;
  std::string pattern_;
  Options opts_;
};

// A constant pattern compiled once per process on first use. The pattern must compile (a
// programming error otherwise; std::abort).
class LazyRegex {
 public:
  constexpr explicit LazyRegex(const char* pattern, bool caseless = false)
      : pattern_(pattern), caseless_(caseless) {}
  LazyRegex(const LazyRegex&) = delete;  // one instance per constant; copies would compile again
  LazyRegex& operator=(const LazyRegex&) = delete;
  const Regex& get() const;
  const Regex* operator->() const { return &get(); }

 private:
  const char* pattern_;
  bool caseless_;
  mutable std::once_flag once_;
  mutable std::optional<Regex> re_;
};

}  // namespace morva::support
