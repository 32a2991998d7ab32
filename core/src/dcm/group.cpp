/*
 * Splits files into series. Each file's values for the grouping tags (DEFAULT_GROUP_TAGS when none
 * are given) become one byte-ordered key, files with equal keys share a bucket, and buckets come
 * out in key order with their files in input order. With split_localizer set, a bucket whose files
 * all carry InstanceNumber is sorted by that number and scored by three tests: orientation jumps,
 * position jumps between neighbouring files, and a minority matrix size. Files that score at least
 * half the total weight form a second group marked is_localizer.
 */
#include "dcm/group.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>

namespace morva::dcm {

namespace {

constexpr double SQRT_2 = 1.4142135623730951;
// A distance whose two-sided tail probability is below this is a jump.
constexpr double JUMP_PROBABILITY = 0.01;

// Appends `text` so that the concatenated parts order byte-wise as the list of parts does: a NUL
// byte is written as NUL 0x01 and every part ends in NUL NUL, which sorts before any continuation.
void append_key_part(std::string& out, std::string_view text) {
  // For example, "a\0b" is written as "a\0\1b\0\0". Parts ["a","b"] give "a\0\0b\0\0" and ["ab"]
  // gives "ab\0\0"; these first differ at NUL versus 'b', so ["a","b"] sorts first, just as it
  // does as a list.
  for (std::size_t nul; (nul = text.find('\0')) != std::string_view::npos; text.remove_prefix(nul + 1)) {
    out.append(text.substr(0, nul + 1));
    out.push_back('\1');
  }
  out.append(text);
  out.append(2, '\0');
}

// tag_key as one ordered text (see append_key_part): equal keys give equal texts, and the texts
// compare as the keys do.
std::string ordered_key(const HeaderMap& header, std::span<const std::string_view> tags) {
  std::string out;
  out.reserve(64);
  std::string display;
  for (std::string_view tag : tags) {
    const DicomValue* v = find_value(header, tag);
    // A missing tag writes an empty part, so it groups with a tag whose value is the empty string;
    // string values go in raw, and other values go in through their display text.
    if (v == nullptr) {
      append_key_part(out, {});
    } else if (v->is(DicomValue::Kind::Str)) {
      append_key_part(out, v->as_str());
    } else {
      display.clear();
      v->append_display(display);
      append_key_part(out, display);
    }
  }
  return out;
}

std::int64_t instance_number(const HeaderMap& h) {
  const DicomValue* v = find_value(h, "InstanceNumber");
  // A missing or non-integer InstanceNumber counts as 0.
  return v != nullptr && v->is(DicomValue::Kind::Int) ? v->as_int() : 0;
}

void split_localizers(std::span<const PathHeader> pairs, const std::vector<std::size_t>& members,
                      std::vector<DCMGroup>& out) {
  std::vector<std::pair<std::int64_t, std::size_t>> numbered;
  numbered.reserve(members.size());
  for (std::size_t i : members) numbered.emplace_back(instance_number(pairs[i].header), i);
  // The sort is stable, so files with equal instance numbers keep their input order.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> sorted;
  sorted.reserve(numbered.size());
  for (const auto& [number, i] : numbered) sorted.push_back(i);

  std::vector<const HeaderMap*> headers;
  headers.reserve(sorted.size());
  for (std::size_t i : sorted) headers.push_back(&pairs[i].header);

  const TestScores tests[] = {score_by_euclidean(headers, "ImageOrientationPatient"),
                              score_by_euclidean(headers, "ImagePositionPatient"),
                              score_by_matrix_size(headers)};
  double total = 0;
  for (const auto& t : tests) total += t.weight;

  DCMGroup main_group;
  DCMGroup localizers;
  localizers.is_localizer = true;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    double score = 0;
    for (const auto& t : tests) score += t.scores[k];
    // With zero total weight no file is a localizer; otherwise the summed test scores must reach
    // half the total.
    bool is_localizer = total != 0 && score / total >= 0.5;
    (is_localizer ? localizers : main_group).paths.push_back(pairs[sorted[k]].path);
  }
  // The main group is appended even when every file was a localizer, so it may hold no paths; an
  // empty localizer group is dropped.
  out.push_back(std::move(main_group));
  if (!localizers.paths.empty()) out.push_back(std::move(localizers));
}

}  // namespace

double erfc_approx(double z) {
  // Approximates erfc for z >= 0; callers here pass an absolute, scaled distance.
  double t = 1.0 / (1.0 + 0.5 * z);
  return t *
         std::exp(-z * z - 1.26551223 +
                  t * (1.00002368 +
                       t * (0.37409196 +
                            t * (0.09678418 +
                                 t * (-0.18628806 +
                                      t * (0.27886807 +
                                           t * (-1.13520398 +
                                                t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
}

std::optional<std::vector<double>> parse_f64_list(const DicomValue& value) {
  // Float lists come back unchanged, integer lists are widened to double, and anything else gives
  // nullopt.
  if (value.is(DicomValue::Kind::FloatList)) return value.as_float_list();
  if (value.is(DicomValue::Kind::IntList)) {
    const auto& ints = value.as_int_list();
    return std::vector<double>(ints.begin(), ints.end());
  }
  return std::nullopt;
}

std::vector<std::string> tag_key(const HeaderMap& header, std::span<const std::string_view> tags) {
  std::vector<std::string> key;
  key.reserve(tags.size());
  for (std::string_view tag : tags) {
    const DicomValue* v = find_value(header, tag);
    key.push_back(v != nullptr ? v->display() : std::string());
  }
  return key;
}

TestScores score_by_euclidean(std::span<const HeaderMap* const> headers, std::string_view tag) {
  const std::size_t n = headers.size();
  TestScores result;
  result.scores.assign(n, 0);

  // Float lists are read in place; integer lists are converted into `converted` (reserved, so the
  // pointers stay valid).
  std::vector<const std::vector<double>*> vectors;
  std::vector<std::vector<double>> converted;
  vectors.reserve(n);
  for (const HeaderMap* h : headers) {
    const DicomValue* v = find_value(*h, tag);
    // A missing tag, or a value that is not a number list, stops the loop with fewer than n
    // vectors, and then the test scores every file 0.
    if (v == nullptr) break;
    if (v->is(DicomValue::Kind::FloatList)) {
      vectors.push_back(&v->as_float_list());
    } else if (v->is(DicomValue::Kind::IntList)) {
      if (converted.capacity() == 0) converted.reserve(n);
      converted.push_back(*parse_f64_list(*v));
      vectors.push_back(&converted.back());
    } else {
      break;
    }
  }
  if (vectors.size() != n || n < 2) return result;

  std::vector<double> d(n, 0.0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::vector<double>& a = *vectors[i];
    const std::vector<double>& b = *vectors[i + 1];
    std::size_t m = std::min(a.size(), b.size());
    double sum = 0;
    for (std::size_t c = 0; c < m; ++c) {
      double diff = a[c] - b[c];
      sum += diff * diff;
    }
    // d[i] is the distance from file i to file i+1, over the components both files have; d[n-1]
    // stays 0 and is counted in the mean and variance.
    d[i] = std::sqrt(sum);
  }
  double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(n);
  double variance = 0;
  for (double x : d) variance += (x - mean) * (x - mean);
  variance /= static_cast<double>(n);

  // Count the jumps before each file: the parity says on which side of the jumps it lies.
  std::vector<int> jumps(n, 0);
  if (variance != 0) {
    double s = std::sqrt(variance) * SQRT_2;
    for (std::size_t o = 0; o < n; ++o) {
      // Dividing by sigma*sqrt(2) makes erfc(z), which is p below, the two-sided normal tail
      // probability of the distance.
      double z = std::abs(d[o] - mean) / s;
      double erf = 1.0 - erfc_approx(z);
      double p = 1.0 - erf;
      // A jump after file o raises the count of every later file. For example, with n = 5 and
      // jumps at o = 0 and o = 1, jumps = [0,1,2,2,2] with parities [0,1,0,0,0], so only file 1,
      // which sits between the two jumps, is flagged.
      if (p < JUMP_PROBABILITY && o + 1 < n)
        for (std::size_t k = o + 1; k < n; ++k) ++jumps[k];
    }
  }
  std::size_t odd = 0;
  for (int c : jumps) odd += static_cast<std::size_t>(c % 2);
  // The majority parity is kept, and on a tie odd wins. With zero variance all counts are 0, so no
  // file is flagged.
  int majority = odd >= n - odd ? 1 : 0;
  for (std::size_t k = 0; k < n; ++k)
    if (jumps[k] % 2 != majority) result.scores[k] = LOCALIZER_SCORE;
  return result;
}

TestScores score_by_matrix_size(std::span<const HeaderMap* const> headers) {
  static constexpr std::string_view MATRIX_TAGS[] = {"Rows", "Columns"};
  TestScores result;
  result.scores.assign(headers.size(), 0);
  std::vector<std::string> keys;
  keys.reserve(headers.size());
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const HeaderMap* h : headers) keys.push_back(ordered_key(*h, MATRIX_TAGS));
  // counts holds views into keys, which is complete and no longer grows.
  for (const auto& k : keys) ++counts[k];
  // On equal counts the smallest pair (in key order) is the reference.
  std::string_view reference;
  std::size_t best = 0;
  for (const auto& [key, count] : counts) {
    // The most frequent Rows/Columns pair is the reference, and on a tie the smaller key wins; the
    // first entry always replaces the empty start because its count is at least 1.
    if (count > best || (count == best && key < reference)) {
      best = count;
      reference = key;
    }
  }
  for (std::size_t k = 0; k < headers.size(); ++k)
    if (keys[k] != reference) result.scores[k] = LOCALIZER_SCORE;
  return result;
}

// Returns the grouping tags (the defaults when none are given), with LOCALIZER_TAGS appended when
// split_localizer is set.
std::vector<std::string_view> group_series_keys(std::span<const std::string> group_by_tags,
                                                bool split_localizer) {
  std::vector<std::string_view> keys;
  if (group_by_tags.empty())
    keys.assign(std::begin(DEFAULT_GROUP_TAGS), std::end(DEFAULT_GROUP_TAGS));
  else
    keys.assign(group_by_tags.begin(), group_by_tags.end());
  if (split_localizer) keys.insert(keys.end(), std::begin(LOCALIZER_TAGS), std::end(LOCALIZER_TAGS));
  return keys;
}

std::vector<DCMGroup> group_series(std::span<const PathHeader> pairs,
                                   std::span<const std::string> group_by_tags, bool split_localizer) {
  std::vector<std::string_view> tags;
  if (group_by_tags.empty())
    tags.assign(std::begin(DEFAULT_GROUP_TAGS), std::end(DEFAULT_GROUP_TAGS));
  else
    tags.assign(group_by_tags.begin(), group_by_tags.end());

  // Bucket by key text, then visit the buckets in key order; members stay in input order.
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  // All keys are built before bucket_of takes views into them, so those views stay valid.
  for (const auto& p : pairs) keys.push_back(ordered_key(p.header, tags));
  std::unordered_map<std::string_view, std::size_t> bucket_of;
  std::vector<std::vector<std::size_t>> members_of;
  std::vector<std::string_view> bucket_key;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Buckets are numbered in first-seen order, and a repeated key only adds its file index to the
    // existing bucket.
    auto [it, fresh] = bucket_of.try_emplace(keys[i], members_of.size());
    if (fresh) {
      members_of.emplace_back();
      bucket_key.push_back(keys[i]);
    }
    members_of[it->second].push_back(i);
  }
  std::vector<std::size_t> order(members_of.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // string_view compares through char_traits<char>, which orders bytes as unsigned values.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return bucket_key[a] < bucket_key[b]; });

  std::vector<DCMGroup> out;
  out.reserve(order.size());
  for (std::size_t b : order) {
    const std::vector<std::size_t>& members = members_of[b];
    // Only presence is checked here, so a non-integer InstanceNumber still enters the split and
    // sorts as 0.
    bool all_numbered = std::all_of(members.begin(), members.end(), [&](std::size_t i) {
      return find_value(pairs[i].header, "InstanceNumber") != nullptr;
    });
    if (split_localizer && all_numbered) {
      split_localizers(pairs, members, out);
      continue;
    }
    DCMGroup g;
    g.paths.reserve(members.size());
    for (std::size_t i : members) g.paths.push_back(pairs[i].path);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace morva::dcm
